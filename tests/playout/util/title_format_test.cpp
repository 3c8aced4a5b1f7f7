// Title templates: the track and time variables, their order, encoding,
// the display title of every kind of entry, and stream credentials.
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/shared_settings.h"
#include "playout/util/title_format.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace kelvoro;

namespace {

const QDateTime kAfternoon(QDate(2026, 3, 1), QTime(15, 7, 9));

TPlaylistEntry Track(const QString& artist, const QString& title, const QString& file = QStringLiteral("/m/a.mp3"))
{
    TPlaylistEntry e;
    e.Artist = artist;
    e.Title = title;
    e.Filename = file;
    return e;
}

struct TitleCase {
    const char* name;
    QString tmpl;
    TPlaylistEntry entry;
    int flags;
    QString expected;
};

TEST(TitleFormat, TemplateTable)
{
    const TTestClock clock(kAfternoon);
    TPlaylistEntry full = Track(QStringLiteral("Band"), QStringLiteral("Song"));
    full.AlbumArtist = QStringLiteral("AA");
    full.Album = QStringLiteral(" Alb\t");
    full.Year = QStringLiteral("1999");
    full.Rating = 4;
    full.PlayCount = 12;
    full.Duration = 65000;
    full.PMField = {QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("u3"), QStringLiteral("u4"),
                    QStringLiteral("u5")};
    TPlaylistEntry dotted = full;
    dotted.Filename = QStringLiteral("/m/a.b.mp3");
    TPlaylistEntry longOne = full;
    longOne.Duration = 3725000;
    TPlaylistEntry noLength = full;
    noLength.Duration = 0;
    TPlaylistEntry untagged = Track(QString(), QString(), QStringLiteral("D:\\x\\Band - Song.mp3"));
    TPlaylistEntry amp = Track(QString(), QStringLiteral("Rock & Roll \u00e9"));
    TPlaylistEntry percent = Track(QStringLiteral("%title"), QStringLiteral("100%mix"));

    const TitleCase cases[] = {
        {"name split", QStringLiteral("%artist - %title"), untagged, 0, QStringLiteral("Band - Song")},
        {"no name split", QStringLiteral("%artist - %title"), untagged, tfNoNameSplit, QStringLiteral(" - ")},
        {"prefixes", QStringLiteral("%albumartist|%album|%year"), full, 0, QStringLiteral("AA|Alb|1999")},
        {"file names", QStringLiteral("%filename_ext|%filename|%path"), dotted, 0,
         QStringLiteral("a.b.mp3|a.b|/m/a.b.mp3")},
        {"short length", QStringLiteral("%len %seconds"), full, 0, QStringLiteral("01:05 65")},
        {"long length", QStringLiteral("%len"), longOne, 0, QStringLiteral("1:02:05")},
        {"no length", QStringLiteral("%len"), noLength, 0, QStringLiteral("\u2013\u2013:\u2013\u2013")},
        {"numbers", QStringLiteral("%rating/%playcount"), full, 0, QStringLiteral("4/12")},
        {"user fields", QStringLiteral("%user1%user5"), full, 0, QStringLiteral("u1u5")},
        {"date", QStringLiteral("%yyyy|%yy|%mm|%m|%dd|%d"), full, 0, QStringLiteral("2026|26|03|3|01|1")},
        {"24 hours", QStringLiteral("%hh:%nn:%ss %h"), full, 0, QStringLiteral("15:07:09 15")},
        {"12 hours", QStringLiteral("%hh:%nn %ampm %hp %h"), full, 0, QStringLiteral("03:07 PM 3 3")},
        {"encoded", QStringLiteral("%title"), amp, tfEncodeValues, QStringLiteral("Rock+%26+Roll+%C3%A9")},
        {"values stay values", QStringLiteral("%artist|%title|%d"), percent, 0, QStringLiteral("%title|100%mix|1")},
        {"unknown variables stay", QStringLiteral("%foo 100%"), full, 0, QStringLiteral("%foo 100%")},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(FormatTrackTitle(c.tmpl, c.entry, c.flags, clock), c.expected) << c.name;
}

TEST(TitleFormat, MidnightOnTheTwelveHourClock)
{
    const TTestClock clock(QDateTime(QDate(2026, 3, 1), QTime(0, 30)));
    const TPlaylistEntry e = Track(QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_EQ(FormatTrackTitle(QStringLiteral("%hh %ampm"), e, 0, clock), QStringLiteral("12 AM"));
    EXPECT_EQ(FormatTrackTitle(QStringLiteral("%hh"), e, 0, clock), QStringLiteral("00"));
}

TEST(TitleFormat, StreamCredentialsNeverReachATitle)
{
    const QString url = QStringLiteral("http://user:secret@radio.example/live.mp3");
    const TPlaylistEntry tagged = Track(QStringLiteral("Band"), QStringLiteral("Song"), url);
    const TPlaylistEntry untagged = Track(QString(), QString(), url);
    const QString all = QStringLiteral("%artist %title %path %filename %filename_ext");
    for (const TPlaylistEntry& e : {tagged, untagged}) {
        for (int flags : {0, int(tfEncodeValues)}) {
            const QString title = FormatTrackTitle(all, e, flags);
            EXPECT_FALSE(title.contains(QLatin1String("secret"))) << title.toStdString();
            EXPECT_FALSE(title.contains(QLatin1String("user"))) << title.toStdString();
            EXPECT_TRUE(title.contains(QLatin1String("radio.example"))) << title.toStdString();
        }
        EXPECT_EQ(GetEntryTitle(e, QStringLiteral("%path"), false), QStringLiteral("http://radio.example/live.mp3"));
    }
}

TEST(TitleFormat, ShowNameListenersAndTheHook)
{
    const TPlaylistEntry e = Track(QStringLiteral("a"), QStringLiteral("b %custom"));
    SetShowName(QStringLiteral("Morning Show"));
    SetListenerCountSource([] { return 1234; });
    TitleVariableHook = [](const QString& text, TTitleValueEncoder enc) {
        QString r = text;
        return r.replace(QLatin1String("%custom"), enc(QStringLiteral("x y")));
    };
    EXPECT_EQ(FormatTrackTitle(QStringLiteral("%showname|%listeners|%custom|%title"), e, tfEncodeValues),
              QStringLiteral("Morning+Show|1234|x+y|b+%25custom"));
    TitleVariableHook = nullptr;
    SetListenerCountSource(nullptr);
    SetShowName(QString());
    EXPECT_EQ(FormatTrackTitle(QStringLiteral("%showname|%listeners"), e, 0), QStringLiteral("|0"));
}

class EntryTitles : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldPlayerIni = PlayerIni;
        PlayerIni = &playerIni;
        oldDataFolder = SharedDataFolder;
        SharedDataFolder = dir.path() + QLatin1Char('/');
    }
    void TearDown() override
    {
        PlayerIni = oldPlayerIni;
        SharedDataFolder = oldDataFolder;
    }
    static QString Title(const QString& file, const QString& tmpl = QString(), bool plain = false)
    {
        TPlaylistEntry e;
        e.Filename = file;
        return GetEntryTitle(e, tmpl, plain);
    }

    TPlayerIni playerIni;
    TPlayerIni* oldPlayerIni = nullptr;
    QString oldDataFolder;
    QTemporaryDir dir;
};

TEST_F(EntryTitles, PseudoEntriesAndStreams)
{
    playerIni.StrTimeAnnouncement = QStringLiteral("(Time)");
    playerIni.StrTeaser = QStringLiteral("(Teaser!)");
    EXPECT_EQ(Title(QStringLiteral("saytime=1")), QStringLiteral("(Time)"));
    EXPECT_EQ(Title(QStringLiteral("teaser=/x.mp3")), QStringLiteral("(Teaser!)"));
    EXPECT_EQ(Title(QStringLiteral("tts=hello there")), QStringLiteral("(TTS) hello there"));
    EXPECT_EQ(Title(QStringLiteral("container=<a>Box")), QStringLiteral("(Container)"));
    EXPECT_EQ(Title(QStringLiteral("/lists/news.comment")), QStringLiteral("/lists/news"));
    EXPECT_EQ(Title(QStringLiteral("/lists/Hour Marker 23:00.hourmarker")), QStringLiteral("/lists/Hour Marker 23:00"));
    EXPECT_EQ(Title(QStringLiteral("http://u:p@host/x")), QStringLiteral("http://host/x"));
    // Sent out (plain), a stream without a title is hidden behind its name.
    EXPECT_EQ(Title(QStringLiteral("http://u:p@host/x"), QStringLiteral("%title"), true),
              QStringLiteral("(Network stream)"));
    // A file: artist and title from its name, blanks and hyphens trimmed.
    EXPECT_EQ(Title(QStringLiteral("/m/Song.mp3"), QStringLiteral("%title - %artist -")), QStringLiteral("Song"));
}

TEST_F(EntryTitles, WeatherValuesInPlainTitles)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Temp")));
    QFile ini(dir.path() + QStringLiteral("/Temp/weather.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("?temp=21\r\n?temp_tom=18\r\n?wind_name=NW %d\r\n");
    ini.close();
    TPlaylistEntry e = Track(QStringLiteral("a"), QStringLiteral("Song"));
    EXPECT_EQ(GetEntryTitle(e, QStringLiteral("%title %temp/%temp_tom %wind_name"), true),
              QStringLiteral("Song 21/18 NW %d"));
    // Display titles leave the weather variables alone.
    EXPECT_EQ(GetEntryTitle(e, QStringLiteral("%title %temp"), false), QStringLiteral("Song %temp"));
}

} // namespace
