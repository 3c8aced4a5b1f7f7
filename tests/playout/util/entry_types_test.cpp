// Classification of playlist lines: command codes, special entries, known
// extensions and the file type of an entry.
#include "core/settings/shared/settings_types.h"
#include "playout/playout_units.h"
#include "playout/util/entry_types.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace kelvoro;

namespace {

struct CommandCase {
    const char* text;
    int code;
};

TEST(EntryTypes, CommandCodesFollowTheFormsInTheirOrder)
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

TEST(EntryTypes, CommandFilesAndSpecialEntries)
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

TEST(EntryTypes, KnownExtensionsComeFromTheStartUp)
{
    InitPlayoutUnits();
    EXPECT_TRUE(IsKnownExtension(QStringLiteral(".MP3")));
    EXPECT_TRUE(IsKnownExtension(QStringLiteral(".cmd")));
    EXPECT_TRUE(IsKnownExtension(QStringLiteral(".mkv")));  // video files too
    EXPECT_FALSE(IsKnownExtension(QStringLiteral(".txt")));
    EXPECT_FALSE(IsKnownExtension(QString()));

    BuildKnownExtensions(false);
    EXPECT_FALSE(IsKnownExtension(QStringLiteral(".mkv")));
    EXPECT_TRUE(IsKnownExtension(QStringLiteral(".cmd")));

    FreePlayoutUnits();
    EXPECT_FALSE(IsKnownExtension(QStringLiteral(".mp3")));
    InitPlayoutUnits();
}

TEST(EntryTypes, AbsoluteFolderPaths)
{
    EXPECT_TRUE(IsAbsoluteFolderPath(QStringLiteral("/music")));
    EXPECT_TRUE(IsAbsoluteFolderPath(QStringLiteral("C:\\music")));
    EXPECT_TRUE(IsAbsoluteFolderPath(QStringLiteral("\\\\server\\share")));
    EXPECT_FALSE(IsAbsoluteFolderPath(QStringLiteral("/")));
    EXPECT_FALSE(IsAbsoluteFolderPath(QStringLiteral("music")));
    EXPECT_FALSE(IsAbsoluteFolderPath(QStringLiteral("C:")));
}

class FileTypes : public ::testing::Test {
protected:
    // Types 0 and 1 are the defaults; user types from 2.
    TPlFileType& AddType(const QString& name, const QString& id)
    {
        while (types.Count() < 2)
            types.Add();
        TPlFileType& t = types.Add();
        t.Name = name;
        t.Id = id;
        return t;
    }
    int Detect(const QString& file, const QString& title, const QString& ident = QString())
    {
        return DetectFileType(&types, file, title, ident, 1);
    }
    TFileTypesArray types;
};

TEST_F(FileTypes, TheLongestIdentifierWinsAndAFolderBeatsThemAll)
{
    AddType(QStringLiteral("News"), QStringLiteral("news"));
    AddType(QStringLiteral("Sport"), QStringLiteral("news sport"));
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("News Sport Today")), 3);
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Evening News")), 2);
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Song")), 1);

    QTemporaryDir dir;
    TPlFileType& jingles = AddType(QStringLiteral("Jingle"), QString());
    jingles.FileTypeFolders = dir.path();
    EXPECT_EQ(Detect(dir.path() + QStringLiteral("/x.mp3"), QStringLiteral("News Sport Today")), 4);
    // A folder whose name only starts with the type's folder is another folder.
    EXPECT_EQ(Detect(dir.path() + QStringLiteral("2/x.mp3"), QStringLiteral("Song")), 1);
}

TEST_F(FileTypes, IdentifierBeforeTitleAndStreamsByName)
{
    TPlFileType& ads = AddType(QStringLiteral("Ads"), QStringLiteral("ad"));
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Song"), QStringLiteral("AD-17")), 2);
    // The identifier, when there is one, is what is searched.
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Radio ad"), QStringLiteral("x")), 1);
    // A stream is known by its address, a file never by its name.
    EXPECT_EQ(Detect(QStringLiteral("http://ads.example/stream"), QStringLiteral("x")), 2);
    EXPECT_EQ(Detect(QStringLiteral("/m/ad.mp3"), QString()), 1);
    // Types that search identifiers only do not look at titles.
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Radio ad")), 2);
    ads.IdentSearch = 1;
    EXPECT_EQ(Detect(QStringLiteral("/m/a.mp3"), QStringLiteral("Radio ad")), 1);
}

} // namespace
