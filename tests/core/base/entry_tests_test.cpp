#include "core/base/entry_tests.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstring>
#include <functional>

using namespace kelvoro;

namespace {

TEST(EntryTests, SplitArtistTitleTable)
{
    struct Case {
        QString name;
        QString artist;
        QString title;
    } cases[] = {
        {QStringLiteral("C:\\Music\\Artist - Song.mp3"), QStringLiteral("Artist"), QStringLiteral("Song")},
        {QStringLiteral("/home/u/Music/Artist - Song.mp3"), QStringLiteral("Artist"), QStringLiteral("Song")},
        // "-" comes before "_" in the order, though "_" stands further left.
        {QStringLiteral("Some_Artist-Song_Title.mp3"), QStringLiteral("Some Artist"), QStringLiteral("Song Title")},
        {QStringLiteral("Artist_-_Song.mp3"), QStringLiteral("Artist"), QStringLiteral("Song")},
        {QStringLiteral("NoSeparators.flac"), QStringLiteral("NoSeparators"), QString()},
        {QStringLiteral("Mr. X - Song"), QStringLiteral("Mr"), QString()},  // the last dot starts the extension
        {QStringLiteral("A%20B - C%20%20%20%20D.ogg"), QStringLiteral("A B"), QStringLiteral("C D")},
        {QStringLiteral("Art \u2013 Work.mp3"), QStringLiteral("Art"), QStringLiteral("Work")},
        {QStringLiteral("Art\u2013Work.mp3"), QStringLiteral("Art"), QStringLiteral("Work")},
        {QStringLiteral("  Lead _ Trail\t.mp3"), QStringLiteral("Lead"), QStringLiteral("Trail")},
        {QStringLiteral("http://user:secret@radio.example.com:8000/live"), QString(),
         QStringLiteral("http://radio.example.com:8000/live")},
    };
    for (const Case& c : cases) {
        QString artist = QStringLiteral("x"), title = QStringLiteral("y");
        SplitArtistTitle(c.name, artist, title);
        EXPECT_EQ(artist, c.artist) << c.name.toStdString();
        EXPECT_EQ(title, c.title) << c.name.toStdString();
    }
}

TEST(EntryTests, PauseDurations)
{
    struct Case {
        const char* entry;
        int ms;
    } cases[] = {
        {"pause 5", 300000}, {"pause #30", 30000}, {"pause", 0},       {"pause abc", 0},
        {"pause #", 0},      {"pause 5 ", 0}, {"pause -5", 0},    {"pause 99999999999", 2147483647},
        {"C:\\x\\pause #2", 2000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPauseDurationMs(QString::fromUtf8(c.entry)), c.ms) << c.entry;
}

using Predicate = std::function<bool(const QString&)>;

TEST(EntryTests, EntryTestTable)
{
    struct Case {
        const char* name;
        Predicate test;
        const char* entry;
        bool expected;
    } cases[] = {
        {"IsURL", IsURL, "HTTP://host/x", true},
        {"IsURL", IsURL, "mms://host", true},
        {"IsURL", IsURL, "ftp://h", true},
        {"IsURL", IsURL, "file:///x", false},
        {"IsURL", IsURL, " http://host", false},
        {"IsLineIn", IsLineIn, "D:\\line2.in", true},
        {"IsLineIn", IsLineIn, "/shared/LINE3.IN", true},
        {"IsLineIn", IsLineIn, "myline.in", false},
        {"IsM3UFile", IsM3UFile, "/p/list.M3U8", true},
        {"IsM3UFile", IsM3UFile, "/p.m3u/list", false},
        {"IsCDTrack", IsCDTrack, "D:\\Track01.CDA", true},
        {"IsVideoFile", IsVideoFile, "/v/clip.MKV", true},
        {"IsVideoFile", IsVideoFile, "/v/clip.webm", true},
        {"IsVideoFile", IsVideoFile, "/v/clip.mp3", false},
        {"IsVideoFile", IsVideoFile, "/v.mp4/clip", false},
        {"IsBeepEntry", IsBeepEntry, "Beep.440", true},
        {"IsPauseEntry", IsPauseEntry, "PAUSE 5", true},
        {"IsPauseEntry", IsPauseEntry, "C:\\cmds\\pause #10", true},
        {"IsPauseEntry", IsPauseEntry, "pause", false},
        {"IsTeaserEntry", IsTeaserEntry, "Teaser=3", true},
        {"IsContainerEntry", IsContainerEntry, "CONTAINER=x", true},
        {"IsDtmfEntry", IsDtmfEntry, "DTMF=12#", true},
        {"IsTTSEntry", IsTTSEntry, "Tts=hi", true},
        {"IsTTSEntry", IsTTSEntry, "tts", false},
        {"IsSayTimeEntry", IsSayTimeEntry, "SayTime=1", true},
        {"IsCommentEntry", IsCommentEntry, "Note.COMMENT", true},
        {"IsHourMarkerEntry", IsHourMarkerEntry, "12.HourMarker", true},
        {"IsHourMarkerEntry", IsHourMarkerEntry, "12.hourmarker.mp3", false},
        {"IsPodcastEntry", IsPodcastEntry, "http://feed.example/rss podcast 3", true},
        {"IsPodcastEntry", IsPodcastEntry, "http://feed.example/rss PODCAST 3", true},
        {"IsPodcastEntry", IsPodcastEntry, "http://feed.example/rss podcast", false},
        {"IsPodcastEntry", IsPodcastEntry, "podcast 3", false},
        {"IsPodcastEntry", IsPodcastEntry, "http://feed.example/rss", false},
        {"IsFolderWildcardEntry", IsFolderWildcardEntry, "C:\\Jingles\\*1F", true},
        {"IsFolderWildcardEntry", IsFolderWildcardEntry, "C:\\Jingles\\*1f", false},
        {"IsFolderWildcardEntry", IsFolderWildcardEntry, "C:\\Jingles\\*1F|x", true},
        {"IsFolderWildcardEntry", IsFolderWildcardEntry, "C:\\Jingles\\*123", false},
        {"IsFolderWildcardEntry", IsFolderWildcardEntry, "/jingles/*A", true},
        {"IsFolderWildcardEntry", IsFolderWildcardEntry, "/jingles/*", false},
        {"IsFolderWildcardEntry", IsFolderWildcardEntry, "/jingles/AB", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(QString::fromUtf8(c.entry)), c.expected) << c.name << "(" << c.entry << ")";
}

struct CommandCase {
    const char* text;
    int code;
};

TEST(EntryTests, CommandCodesFollowTheFormsInTheirOrder)
{
    const CommandCase cases[] = {
        {"'Stop'", pcStop},          {"\"STOP\"", pcStop},        {"stop", pcStop},
        {"stop now", pcNone},        {"stopoverlays", pcStopOverlays},
        {"pause", pcPause},          {"pause 5", pcNone},          {"pause #30", pcNone},
        {"playlist news", pcPlaylist}, {"playnow", pcPlay},       {"playrequestedsong", pcPlayRequestedSong},
        {"set volume", pcSetClr},    {"clr flag", pcSetClr},       {"setvol 50", pcSetVol},
        {"setencodersource 2", pcSetEncoderSource},                {"disconnect", pcDisconnect},
        {"connect", pcConnect},      {"enablevo", pcEnableVO},     {"enableevent 3", pcEnableEvent},
        {"runevent 3", pcRunEvent},  {"run backup.sh", pcRun},     {"poweroff", pcPowerOff},
        {"reboot now", pcReboot},    {"resetplayedstate", pcResetPlayedState},
        {"resetplayedstate x", pcNone}, {"adsremote", pcAdsRemote}, {"renderplaylist a", pcRenderPlaylist},
        {"'mismatched\"", pcNone},   {"", pcNone},                 {"music/song.mp3", pcNone},
    };
    for (const CommandCase& c : cases)
        EXPECT_EQ(GetCommandType(QString::fromUtf8(c.text)), c.code) << c.text;
    EXPECT_TRUE(IsCommandText(QStringLiteral("Next")));
    EXPECT_FALSE(IsCommandText(QStringLiteral("nex")));
}

TEST(EntryTests, CommandFilesAndSpecialEntries)
{
    EXPECT_TRUE(IsCommandFile(QStringLiteral("/lists/x.COMMAND")));
    EXPECT_TRUE(IsSpecialEntry(QStringLiteral("/lists/x.command")));
    // A container whose name ends in .command is a container, not a command file.
    EXPECT_FALSE(IsCommandFile(QStringLiteral("container=<a>box.command")));
    EXPECT_TRUE(IsSpecialEntry(QStringLiteral("container=<a>box.command")));

    for (const char* special : {"http://radio/x", "stop", "tts=hello", "saytime=1", "pause 5", "dtmf=123",
                                "teaser=x", "news.comment", "x 10:00.hourmarker", "beep.1", "/lists/line2.in",
                                "/music/*5"})
        EXPECT_TRUE(IsSpecialEntry(QString::fromUtf8(special))) << special;
    EXPECT_FALSE(IsSpecialEntry(QStringLiteral("/music/Band - Song.mp3")));
}

TEST(EntryTests, LineInIndexTable)
{
    struct Case {
        const char* entry;
        int index;
    } cases[] = {
        {"D:\\line2.in", 2}, {"line.input", 1}, {"/srv/shared/Line3.in", 3}, {"line4.in", 0}, {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetLineInIndex(QString::fromUtf8(c.entry)), c.index) << c.entry;
}

TEST(EntryTests, TextToSpeechAndDateTimePlaceholders)
{
    const QDateTime at(QDate(2024, 5, 6), QTime(9, 5, 7));  // a Monday
    EXPECT_EQ(GetTTSText(QStringLiteral("tts=Hello"), false, at), QStringLiteral("Hello"));
    EXPECT_EQ(GetTTSText(QStringLiteral("tts=voice;Hello"), false, at), QStringLiteral("Hello"));
    EXPECT_EQ(GetTTSText(QStringLiteral("tts=Time is %h:%m"), true, at), QStringLiteral("Time is 9:5"));
    EXPECT_EQ(GetTTSText(QStringLiteral("tts=Time is %h:%m"), false, at), QStringLiteral("Time is %h:%m"));
    EXPECT_EQ(GetTTSPrefix(QStringLiteral("TTS=v;a;b")), QStringLiteral("TTS=v;"));

    const QLocale locale;
    struct Case {
        QString text;
        QDateTime at;
        QString expected;
    } cases[] = {
        {QStringLiteral("%D %M, %dw"), at,
         QStringLiteral("6 ") + locale.monthName(5, QLocale::LongFormat) + QStringLiteral(", ") +
             locale.dayName(1, QLocale::LongFormat)},
        {QStringLiteral("%hp|%h|%m|%s"), at, QStringLiteral("9|9|5|7")},
        {QStringLiteral("%hp %h"), QDateTime(QDate(2024, 5, 6), QTime(0, 0, 0)), QStringLiteral("12 0")},
        {QStringLiteral("%hp %h"), QDateTime(QDate(2024, 5, 6), QTime(12, 30, 0)), QStringLiteral("12 12")},
        {QStringLiteral("%hp %h"), QDateTime(QDate(2024, 5, 6), QTime(23, 0, 0)), QStringLiteral("11 23")},
        {QStringLiteral("%H %S stay"), at, QStringLiteral("%H %S stay")},
    };
    for (const Case& c : cases) {
        QString text = c.text;
        ExpandDateTimeVars(text, c.at);
        EXPECT_EQ(text, c.expected) << c.text.toStdString();
    }
}

TEST(EntryTests, SmallValueRoutines)
{
    EXPECT_EQ(GetDtmfDigits(QStringLiteral("dtmf=12ab#*")), QStringLiteral("12AB#*"));
    EXPECT_EQ(LastPos(QStringLiteral("ab"), QStringLiteral("xabyab")), 5);
    EXPECT_EQ(LastPos(QStringLiteral("zz"), QStringLiteral("xabyab")), 0);
    EXPECT_EQ(LastPos(QString(), QStringLiteral("xabyab")), 0);
    EXPECT_EQ(RemoveInvalidFileNameChars(QStringLiteral("C:\\a\"*<b>?|c:d")), QStringLiteral("C:\\abc:d"));

    EXPECT_EQ(GetFileTitle(QStringLiteral("/music/a.b/Song.mp3"), false), QStringLiteral("Song"));
    EXPECT_EQ(GetFileTitle(QStringLiteral("/music/a.b/Song.mp3"), true), QStringLiteral("/music/a.b/Song"));
    EXPECT_EQ(GetFileTitle(QStringLiteral("/music/a.b/Song"), true), QStringLiteral("/music/a.b/Song"));
    EXPECT_EQ(GetFileTitle(QStringLiteral("http://h/x.mp3"), false), QStringLiteral("http://h/x.mp3"));
}

TEST(EntryTests, CleanStreamURL)
{
    struct Case {
        const char* entry;
        bool strip;
        const char* expected;
    } cases[] = {
        {"http://host/feed.xml podcast 3", false, "http://host/feed.xml podcast"},
        {"http://host/live   extra", false, "http://host/live"},
        {"http://host/live", false, "http://host/live"},
        {"http://u:p@host:8000/live?x=1#b", true, "http://host:8000/live?x=1#b"},
        {"https://u:p@host/live word", true, "https://host/live"},
        {"http://u:p@host/live", false, "http://u:p@host/live"},
        {"http://host/live", true, "http://host/live"},
        {"not a url at all", true, "not a url at"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CleanStreamURL(QString::fromUtf8(c.entry), c.strip), QString::fromUtf8(c.expected)) << c.entry;
}

TEST(EntryTests, EntryArtistTitleForStreamsAndFiles)
{
    QString entry = QStringLiteral("http://u:p@radio.example/live");
    QString artist, title;
    GetEntryArtistTitle(entry, artist, title, QStringLiteral("Band - Hit"), false, QStringLiteral("Radio"));
    EXPECT_EQ(artist, QStringLiteral("Band"));
    EXPECT_EQ(title, QStringLiteral("Hit"));
    EXPECT_EQ(entry, QStringLiteral("http://u:p@radio.example/live"));

    GetEntryArtistTitle(entry, artist, title, QString(), false, QStringLiteral("Radio"));
    EXPECT_EQ(artist, QString());
    EXPECT_EQ(title, QStringLiteral("http://radio.example/live"));  // never the password

    GetEntryArtistTitle(entry, artist, title, QString(), true, QStringLiteral("Radio"));
    EXPECT_EQ(title, QStringLiteral("Radio"));
    EXPECT_EQ(entry, QStringLiteral("Radio"));

    QString file = QStringLiteral("/m/Band - Hit.mp3");
    GetEntryArtistTitle(file, artist, title, QStringLiteral("ignored - x"), true, QStringLiteral("Radio"));
    EXPECT_EQ(artist, QStringLiteral("Band"));
    EXPECT_EQ(title, QStringLiteral("Hit"));
    EXPECT_EQ(file, QStringLiteral("/m/Band - Hit.mp3"));
}

TEST(EntryTests, StrToAnsiBufferFillsTheFieldAndTerminatesOnlyWhenThereIsRoom)
{
    struct Case {
        QString text;
        int64_t maxLen;
        QByteArray expected;  // the bytes written, terminator included
    } cases[] = {
        {QString(40, QLatin1Char('t')), 29, QByteArray(30, 't')},  // full field, no terminator
        {QStringLiteral("abc"), 29, QByteArray("abc", 4)},
        {QStringLiteral("2024"), 3, QByteArray("2024")},
        {QStringLiteral("99"), 3, QByteArray("99", 3)},
        {QStringLiteral("Caf\u00e9 \u4e2d\U0001F3B5"), 29, QByteArray("Caf\xe9 ??", 8)},
        {QString(), 3, QByteArray("", 1)},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::memset(buf, 0x55, sizeof buf);
        StrToAnsiBuffer(c.text, buf, c.maxLen);
        EXPECT_EQ(QByteArray(buf, int(c.expected.size())), c.expected) << c.text.toStdString();
        EXPECT_EQ(buf[c.expected.size()], char(0x55)) << "wrote past the field: " << c.text.toStdString();
    }
}

} // namespace
