// The shared settings' start-up: the shared data folder and what is copied
// into it, player.ini and system.ini, the shared strings, the tag-list
// windows' sizes and the stream user agent.
#include "core/settings/shared/shared_settings.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/pm_style.h"
#include "core/settings/shared/system_ini.h"
#include "core/settings/shared/tag_list_forms.h"
#include "platform/audio/config.h"
#include "tests/support/build_paths.h"

#include "tests/core/settings/shared/shared_settings_fixture.h"

#include <QFile>
#include <QObject>
#include <QVariant>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

// Tests describe an installation with Put() and Uid(), run it through Start(), then look at what
// arrived with Read(). The folders live as long as the test, so a second Start() meets whatever
// the first one left behind, as a real second launch would.
class SharedStartTest : public SharedSettingsTest {
protected:
    void SetUp() override
    {
        // The base class has to run first: it creates the program folder and sets the path that
        // Put() writes below.
        SharedSettingsTest::SetUp();
        // The program folder's files that the shared folder is filled from.
        Put(QStringLiteral("Presets/Cart/a.txt"), "preset");
        Put(QStringLiteral("line.in"), "line 1");
        Put(QStringLiteral("line2.in"), "line 2");
        // Extra is the odd one out. Later starts refresh the other four styles from the program
        // folder but leave a changed Extra alone.
        for (const char* style : {"Light", "Dark", "Flat", "Black", "Extra"})
            Put(QStringLiteral("Style/%1.pmstyle").arg(QLatin1String(style)), QByteArray(style) + " v1");
        Put(QStringLiteral("Templates/t.txt"), "template v1");
        Put(QStringLiteral("textconversion-example.txt"), "example v1");
    }
    void TearDown() override
    {
        // Cleared before the base class frees the settings, so the user agent set by this test's
        // Start() does not carry over into the next test.
        audio::SetConfigPtr(audio::CONFIG_NET_AGENT, nullptr);
        SharedSettingsTest::TearDown();
    }
    // Creates the parent folders and replaces a file that is already there, which is how tests
    // supply a second version of a source. A failed write ends only this helper: the test is
    // marked as failed but keeps running.
    void Put(const QString& relative, const QByteArray& data)
    {
        QDir().mkpath(FolderPart(program + relative));
        ASSERT_TRUE(WriteFileBytes(program + relative, data));
    }
    // Replaces the whole uid.ini, so a key from an earlier case cannot linger. The caller ends
    // each line with CR LF itself.
    void Uid(const QByteArray& lines) { Put(QStringLiteral("uid.ini"), "[Settings]\r\n" + lines); }
    // Frees the previous settings first, so one test can start several times and each start reads
    // the ini files afresh. The arguments stand for the command line without the program's name.
    void Start(const QStringList& arguments = {})
    {
        FreeSharedSettings();
        InitProgramFolder(program);
        SharedSettingsStartup startup;
        startup.arguments = arguments;
        InitSharedSettings(startup);
    }
    // Ends in "/" because SharedDataFolder does too and the tests append file names directly.
    QString UserShared(const QString& uid) const
    {
        return root.filePath(QStringLiteral("xdgdata/Kelvoro/Pelomar_") + uid) + QLatin1Char('/');
    }
    // Follows the current SharedDataFolder, so the same call reads another folder once a later
    // Start() has chosen one.
    QByteArray Read(const QString& relative) const { return ReadFileBytes(SharedDataFolder + relative); }
};

} // namespace

TEST_F(SharedStartTest, WithoutUidTheProgramFolderIsTheSharedFolderAndNothingIsCopied)
{
    // With no uid.ini the settings are read straight from the program folder, so the 7000 expected
    // below can only come from this file.
    Put(QStringLiteral("player.ini"), Crlf("object TPlayerIni\n  NetBuffer = 7000\nend\n"));
    // #13#10 is a CR LF inside the stored string. Removing just those two characters joins
    // 'Agent/1 ' and 'X-Injected: 1' into one line, with the space before the break kept, so the
    // value cannot add a header line to a request.
    Put(QStringLiteral("system.ini"), Crlf("object TSystemIni\n  StreamUserAgent = 'Agent/1 '#13#10'X-Injected: 1'\nend\n"));
    Start();
    EXPECT_EQ(SharedProgramFolder, program);
    EXPECT_EQ(SharedDataFolder, program);
    EXPECT_TRUE(SharedUID.isEmpty());
    // Profile and VoiceTracks are the telling folders here: preparing a shared folder would create
    // them, while Style and Templates already exist because SetUp() put files there.
    EXPECT_FALSE(QDir(program + QStringLiteral("Profile")).exists());
    EXPECT_FALSE(QDir(program + QStringLiteral("VoiceTracks")).exists());
    ASSERT_NE(PlayerIni, nullptr);
    ASSERT_NE(SystemIni, nullptr);
    EXPECT_EQ(PlayerIni->NetBuffer, 7000);
    EXPECT_EQ(CurrentProfile, nullptr);
    // The paths are set even though the Profile folder itself was not created.
    EXPECT_EQ(RunIniFile, program + QStringLiteral("Profile/run.ini"));
    EXPECT_EQ(LastProfileIniFile, program + QStringLiteral("Profile/lastprofile.ini"));
    EXPECT_EQ(ResumePlaybackIniFile, program + QStringLiteral("Profile/resumeplayback.ini"));
    EXPECT_EQ(TPMTagForms::WindowPosFile(), program + QStringLiteral("windowpos.ini"));

    // The user agent reaches the audio layer without its line break.
    EXPECT_EQ(audio::GetConfigText(audio::CONFIG_NET_AGENT), "Agent/1 X-Injected: 1");
    EXPECT_EQ(StreamUserAgentAnsi, QByteArray("Agent/1 X-Injected: 1"));

    // Freeing has to reset the globals as well as the objects, because code such as the
    // window-position functions takes an empty path as "no settings loaded".
    FreeSharedSettings();
    EXPECT_EQ(PlayerIni, nullptr);
    EXPECT_EQ(SystemIni, nullptr);
    EXPECT_TRUE(SharedDataFolder.isEmpty());
    EXPECT_TRUE(TPMTagForms::WindowPosFile().isEmpty());
}

TEST_F(SharedStartTest, DefaultUserAgentIsHandedToTheAudioLayer)
{
    // No system.ini has been written, so the agent checked here is the built-in default.
    Start();
    EXPECT_EQ(audio::GetConfigText(audio::CONFIG_NET_AGENT), "Pelomar");
}

TEST_F(SharedStartTest, UidAndAllusersChooseTheFolderWhichIsPreparedOnFirstStart)
{
    struct Case {
        const char* allUsers;
        bool common;
    };
    // Only an exact capital "A" selects the common folder; lower case, an empty value and "AA" all
    // lead to the user's own. The second case is the first start for the user's folder, and the
    // two after it find that folder already filled.
    for (const Case c : {Case{"A", true}, Case{"a", false}, Case{"", false}, Case{"AA", false}}) {
        Uid(QByteArray("UID=7\r\nAllusers=") + c.allUsers + "\r\n");
        Start();
        const QString expected = c.common ? root.filePath(QStringLiteral("varlib/Kelvoro/Pelomar_7/")) : UserShared("7");
        EXPECT_EQ(SharedUID, QStringLiteral("7"));
        EXPECT_EQ(SharedDataFolder, expected) << c.allUsers;
        for (const char* sub : {"Profile", "Log", "VoiceTracks", "Style", "Templates"})
            EXPECT_TRUE(QDir(expected + QLatin1String(sub)).exists()) << sub;
        EXPECT_EQ(Read(QStringLiteral("Presets/Cart/a.txt")), QByteArray("preset"));
        EXPECT_EQ(Read(QStringLiteral("line.in")), QByteArray("line 1"));
        EXPECT_EQ(Read(QStringLiteral("line2.in")), QByteArray("line 2"));
        EXPECT_EQ(Read(QStringLiteral("Style/Extra.pmstyle")), QByteArray("Extra v1"));
        EXPECT_EQ(Read(QStringLiteral("Templates/t.txt")), QByteArray("template v1"));
        EXPECT_EQ(Read(QStringLiteral("textconversion-example.txt")), QByteArray("example v1"));
        EXPECT_EQ(GetVoiceTracksFolder(), expected + QStringLiteral("VoiceTracks"));
        EXPECT_EQ(TPMTagForms::WindowPosFile(), expected + QStringLiteral("windowpos.ini"));
    }
}

TEST_F(SharedStartTest, ACommonFolderThatCannotBeCreatedFallsBackToTheUsersWithALogLine)
{
    // A plain file where the folder should be makes creation fail whatever rights the test runs
    // with, which changed permissions would not do for root.
    ASSERT_TRUE(WriteFileBytes(root.filePath(QStringLiteral("notafolder")), "x"));
    SetCommonDataFolderForTesting(root.filePath(QStringLiteral("notafolder")));
    Uid("UID=9\r\nAllusers=A\r\n");
    Start();
    EXPECT_EQ(SharedDataFolder, UserShared("9"));
    EXPECT_TRUE(QDir(UserShared("9") + QStringLiteral("Profile")).exists());
    EXPECT_TRUE(LogHas(QStringLiteral("cannot be created or written")));
}

TEST_F(SharedStartTest, LaterStartsRefreshOnlyTheBuiltInFiles)
{
    Uid("UID=7\r\n");
    Start();
    ASSERT_EQ(SharedDataFolder, UserShared("7"));
    const QString shared = SharedDataFolder;
    // Each change up to the second start stands for one kind of file: presets copied only once,
    // line files copied when missing, built-in styles and the example overwritten, and other
    // styles and templates left to the user.
    ASSERT_TRUE(QFile::remove(shared + QStringLiteral("Presets/Cart/a.txt")));
    ASSERT_TRUE(WriteFileBytes(shared + QStringLiteral("line.in"), "my line"));
    ASSERT_TRUE(QFile::remove(shared + QStringLiteral("line2.in")));
    ASSERT_TRUE(WriteFileBytes(shared + QStringLiteral("Style/Dark.pmstyle"), "changed"));
    ASSERT_TRUE(WriteFileBytes(shared + QStringLiteral("Style/Extra.pmstyle"), "changed"));
    ASSERT_TRUE(WriteFileBytes(shared + QStringLiteral("Style/Mine.pmstyle"), "mine"));
    ASSERT_TRUE(WriteFileBytes(shared + QStringLiteral("Templates/t.txt"), "my template"));
    ASSERT_TRUE(WriteFileBytes(shared + QStringLiteral("textconversion-example.txt"), "changed"));
    Put(QStringLiteral("Style/Dark.pmstyle"), "Dark v2");
    Put(QStringLiteral("textconversion-example.txt"), "example v2");
    // With its source gone, Black is a built-in style that the refresh has nothing to copy from,
    // so the user's version must survive.
    ASSERT_TRUE(QFile::remove(program + QStringLiteral("Style/Black.pmstyle")));
    ASSERT_TRUE(WriteFileBytes(shared + QStringLiteral("Style/Black.pmstyle"), "my black"));

    Start();
    EXPECT_FALSE(QFile::exists(shared + QStringLiteral("Presets/Cart/a.txt")));  // not copied again
    EXPECT_EQ(Read(QStringLiteral("line.in")), QByteArray("my line"));
    // The deleted line2.in comes back while the edited line.in stays: these files are filled in
    // when missing and never overwritten.
    EXPECT_EQ(Read(QStringLiteral("line2.in")), QByteArray("line 2"));
    EXPECT_EQ(Read(QStringLiteral("Style/Dark.pmstyle")), QByteArray("Dark v2"));
    EXPECT_EQ(Read(QStringLiteral("Style/Black.pmstyle")), QByteArray("my black"));  // no source: kept
    EXPECT_EQ(Read(QStringLiteral("Style/Extra.pmstyle")), QByteArray("changed"));
    EXPECT_EQ(Read(QStringLiteral("Style/Mine.pmstyle")), QByteArray("mine"));
    EXPECT_EQ(Read(QStringLiteral("Templates/t.txt")), QByteArray("my template"));
    EXPECT_EQ(Read(QStringLiteral("textconversion-example.txt")), QByteArray("example v2"));
}

TEST_F(SharedStartTest, UidsThatAreNotPlainFolderNamesAreRefused)
{
    // Besides names that climb out of the parent folder or nest below it, this covers a backslash,
    // which Linux would accept as an ordinary character in a name.
    for (const char* bad : {"../x", "a/b", "a\\b", "..", "."}) {
        Uid(QByteArray("UID=") + bad + "\r\nAllusers=A\r\n");
        // Without this, the warning from an earlier name would satisfy the check for the next one.
        log.Clear();
        Start();
        EXPECT_TRUE(SharedUID.isEmpty()) << bad;
        EXPECT_EQ(SharedDataFolder, program) << bad;
        EXPECT_TRUE(LogHas(QStringLiteral("UID is not a plain folder name"))) << bad;
    }
    // A refused UID must not leave even the parent of the user's shared folders behind.
    EXPECT_FALSE(QDir(root.filePath(QStringLiteral("xdgdata/Kelvoro"))).exists());
}

TEST_F(SharedStartTest, TheSiblingSwitchOnlyCreatesItsOwnFolder)
{
    Uid("UID=7\r\n");
    // The switch counts because it is the first argument; the one after it makes no difference.
    Start({QString::fromLatin1(kSiblingFolderSwitch), QStringLiteral("more")});
    const QString folder = root.filePath(QStringLiteral("xdgdata/Kelvoro/PelomarAlt_7/"));
    EXPECT_EQ(SharedDataFolder, folder);
    EXPECT_TRUE(QDir(folder).exists());
    // The folder is created empty: neither the subfolders nor the program's files that an ordinary
    // first start supplies appear in it.
    EXPECT_FALSE(QDir(folder + QStringLiteral("Profile")).exists());
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("line.in")));
    // The switch anywhere but first changes nothing.
    Start({QStringLiteral("x"), QString::fromLatin1(kSiblingFolderSwitch)});
    EXPECT_EQ(SharedDataFolder, UserShared("7"));
}

TEST_F(SharedStartTest, SharedStringsComeFromTheLanguageFolder)
{
    Put(QStringLiteral("setup.ini"), "[Setup]\r\nLanguage=de\r\n");
    // Covers the conversions and the upper end: quotes around s0 are dropped, the tab in s44
    // becomes a CR LF, and s81 is still taken. Nothing is asserted for s82; the start just has to
    // get past it.
    Put(QStringLiteral("Lang/de/lang.ini"), "[Strings]\r\ns0='Zitiert'\r\ns44=eins\tzwei\r\ns81=letzte\r\ns82=zu viel\r\n");
    Start();
    EXPECT_EQ(SystemIni->GetLangDir(), QStringLiteral("de"));
    EXPECT_EQ(SharedStrings[0], QStringLiteral("Zitiert"));
    EXPECT_EQ(SharedStrings[44], QStringLiteral("eins\r\nzwei"));
    EXPECT_EQ(SharedStrings[81], QStringLiteral("letzte"));
    EXPECT_TRUE(SharedStrings[1].isEmpty());
    EXPECT_EQ(GetSharedLangFileName(QString()), program + QStringLiteral("Lang/de/lang.ini"));
    // A given name replaces lang.ini in the language's folder and gets no extension added.
    EXPECT_EQ(GetSharedLangFileName(QStringLiteral("name")), program + QStringLiteral("Lang/de/name"));
    EXPECT_TRUE(SharedMondayFirst == (QLocale().firstDayOfWeek() == Qt::Monday));

    // Without the language's file every entry keeps its built-in text.
    Put(QStringLiteral("setup.ini"), "[Setup]\r\nLanguage=fr\r\n");
    Start();
    // There is no Lang/fr folder, so the language asked for in setup.ini gives way to "En".
    EXPECT_EQ(SystemIni->GetLangDir(), QStringLiteral("En"));
    // The German text from the previous start must be gone, which shows that the strings are reset
    // and not merely overlaid.
    EXPECT_TRUE(SharedStrings[0].isEmpty());
}

TEST_F(SharedStartTest, TagListWindowsKeepTheirSize)
{
    Start();
    // A bare QObject is enough because the size is read and written through the "size" property,
    // so the test needs no real window.
    QObject form;
    form.setObjectName(QStringLiteral("TagsList"));
    // Sizes: nothing stored yet, then written beside another window's.
    const QString posFile = program + QStringLiteral("windowpos.ini");
    form.setProperty("size", QSize(300, 200));
    TPMTagForms::ReadFormPos(&form, QStringLiteral("TagsList"));
    EXPECT_EQ(form.property("size").toSize(), QSize(300, 200));
    ASSERT_TRUE(WriteFileBytes(posFile, "[Other]\r\nW=10\r\nX=keep\r\n"));
    TPMTagForms::WriteFormPos(&form, QStringLiteral("TagsList"));
    form.setProperty("size", QSize(640, 480));
    TPMTagForms::WriteFormPos(&form, QStringLiteral("TagsList"));
    // Two writes leave a single section holding the last size, 640 by 480, and the other window's
    // section is kept byte for byte.
    EXPECT_EQ(ReadFileBytes(posFile), QByteArray("[Other]\r\nW=10\r\nX=keep\r\n\r\n[TagsList]\r\nW=640\r\nH=480\r\n\r\n"));
    // A size unlike the stored one proves that the next read really sets it. The lower-case name
    // there shows that sections are matched without regard to case.
    form.setProperty("size", QSize(1, 1));
    TPMTagForms::ReadFormPos(&form, QStringLiteral("tagslist"));
    EXPECT_EQ(form.property("size").toSize(), QSize(640, 480));

    // Without a window-position file both do nothing.
    FreeSharedSettings();
    // Freeing the settings emptied the window-position path, though the file still exists, so
    // neither the size nor the file may change.
    form.setProperty("size", QSize(5, 5));
    TPMTagForms::ReadFormPos(&form, QStringLiteral("TagsList"));
    TPMTagForms::WriteFormPos(&form, QStringLiteral("Fresh"));
    EXPECT_EQ(form.property("size").toSize(), QSize(5, 5));
    EXPECT_FALSE(ReadFileBytes(posFile).contains("Fresh"));
}

TEST_F(SharedStartTest, ResolveDataPathTakesLeadingBackslashPathsRelativeToTheSharedFolder)
{
    // Set directly, without a start, because the function needs only this path and the folder does
    // not have to exist.
    SharedDataFolder = QStringLiteral("/srv/shared/");
    struct Case {
        const char* path;
        const char* resolved;
    };
    // One leading backslash means "below the shared folder": "\Report\daily" becomes
    // "/srv/shared/Report/daily", with its separators turned round. Two leading backslashes name a
    // network share, which keeps its form. A trailing separator is dropped, so a lone backslash
    // gives an empty path, yet "/" stays as the root.
    const Case cases[] = {
        {"\\VoiceTracks\\", "/srv/shared/VoiceTracks"},
        {"\\Report\\daily", "/srv/shared/Report/daily"},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"C:\\x\\", "C:\\x"},
        {"\\", ""},
        {"", ""},
        {"/music/", "/music"},
        {"/", "/"},
        {"abc\\", "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveDataPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.resolved)) << c.path;
}

TEST_F(SharedStartTest, TheShippedFilesFillASharedFolder)
{
    // The program folder as the build assembles it from dist/.
    ASSERT_TRUE(CopyFolder(kelvoro::test::SourceDir() + QStringLiteral("/dist"), program, true, true));
    // Written after the copy, so that it ends up in the program folder whatever the shipped files
    // contain. A UID need not be a number.
    Uid("UID=shipped\r\n");
    Start();
    const QByteArray line = Read(QStringLiteral("line.in"));
    ASSERT_EQ(line.size(), 128);  // a live input's tag record
    EXPECT_TRUE(line.startsWith("TAGLine In 1"));
    EXPECT_TRUE(Read(QStringLiteral("line2.in")).startsWith("TAGLine In 2"));
    EXPECT_TRUE(QFile::exists(SharedDataFolder + QStringLiteral("Presets/Cart/readme.txt")));
    EXPECT_TRUE(QFile::exists(SharedDataFolder + QStringLiteral("textconversion-example.txt")));
    for (const char* name : {"Light", "Dark", "Flat", "Black"}) {
        TPMStyle style(SharedDataFolder, TDisplayMetrics{});
        // Cleared first, so the 27 expected below has to be set by Read() and cannot be left over
        // from the constructor.
        style.TabSize = 0;
        EXPECT_TRUE(style.Read(QLatin1String(name))) << name;
        EXPECT_EQ(style.TabSize, 27) << name;
    }
    // Light is the defaults.
    EXPECT_EQ(Read(QStringLiteral("Style/Light.pmstyle")), SharedFixture("style_default.pmstyle"));
}
