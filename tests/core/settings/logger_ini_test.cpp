// The recorder's settings: logger.xml, the data folder, languages, secrets.
#include "core/base/paths.h"
#include "core/persist/backup_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/testing/test_backend.h"
#include "platform/os/secrets.h"
#include "tests/support/build_paths.h"

#include "tests/support/test_fifo.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace kelvoro;
using kelvoro::test::Crlf;

namespace {

class LoggerIniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        program = root.filePath(QStringLiteral("prog"));
        ASSERT_TRUE(QDir().mkpath(program));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("xdgdata"))));
        SetSecretKeyFilePathForTesting(root.filePath(QStringLiteral("config/Kelvoro/secret.key")));
        SetSettingsMessageBox([this](const QString& t, const QString& c, int f) {
            boxes << QStringLiteral("%1|%2|%3").arg(c, t).arg(f);
            return 1;
        });
        InitProgramFolder(program);
    }
    void TearDown() override
    {
        FreeRecorderSettings();
        SetSettingsMessageBox({});
        SetSecretKeyFilePathForTesting(QString());
        qunsetenv("XDG_DATA_HOME");
    }
    void Start()
    {
        if (ProgramFolder.isEmpty())
            InitProgramFolder(program);
        InitRecorderSettings();
    }
    // Writes logger.xml in the data folder (the program folder without uid.ini).
    void WriteLoggerXml(const QByteArray& body)
    {
        ASSERT_TRUE(test::WriteFileBytes(QDir(program).filePath(QStringLiteral("logger.xml")), body));
    }
    QByteArray ReadLoggerXml() { return test::ReadFileBytes(QDir(program).filePath(QStringLiteral("logger.xml"))); }
    QStringList DamagedFiles() const
    {
        return QDir(program).entryList({QStringLiteral("logger.xml.damaged-*")}, QDir::Files, QDir::Name);
    }
    static std::string S(const QString& s) { return s.toStdString(); }
    // A fresh start on logger.xml holding text, with no damaged file kept
    // from before and no notice left over.
    void StartWith(const QByteArray& text)
    {
        FreeRecorderSettings();
        for (const QString& f : DamagedFiles())
            QFile::remove(QDir(program).filePath(f));
        TakeStartupNotices();
        WriteLoggerXml(text);
        Start();
    }

    QTemporaryDir root;
    QString program;
    QStringList boxes;
    test::TestLogCapture log;
};


} // namespace

TEST_F(LoggerIniTest, FreshInstallUsesTheProgramFolderAndWritesEveryKeyInOrder)
{
    Start();
    const QString prog = WithTrailingSeparator(program);
    EXPECT_EQ(DataFolder, prog);
    EXPECT_EQ(InstanceUID, QString());
    EXPECT_TRUE(QDir(prog + QStringLiteral("Log")).exists());
    EXPECT_EQ(Settings->SaveFolder, prog + QStringLiteral("Log"));
    EXPECT_EQ(Settings->LangDir, QStringLiteral("En"));
    EXPECT_EQ(LangFileName, prog + QStringLiteral("Lang/En/logger.ini"));

    Settings->Save(false);
    EXPECT_TRUE(boxes.isEmpty());
    const QByteArray expected =
        Crlf("object TLoggerIni\n"
             "  FirstRun = True\n"
             "  DevID = ':defloopback'\n"
             "  DevType = 1\n"
             "  AsioChan0 = 0\n"
             "  AsioChan1 = 0\n"
             "  EventDriven = False\n"
             "  SourceType = 0\n"
             "  PlayDev = 1\n"
             "  SampleRate = 44100\n"
             "  curencprs = 'lame -r -s %SR -b 64 -a -m m - ::s'\n") +
        "  SaveFolder = '" + (prog + QStringLiteral("Log")).toUtf8() + "'\r\n" +
        Crlf("  SaveFilename = '%y%m%d-%hh%mm%ss'\n"
             "  RecLifetime = 365\n"
             "  iSplitMin = 60\n"
             "  SplitRecords = True\n"
             "  SerNumValue = '0001'\n"
             "  SerNumAutoIncrement = True\n"
             "  ShowButtonOnTaskbar = True\n"
             "  RecDeleteOld = True\n"
             "  LimitStreamRate = True\n"
             "  ScreenReaderMode = False\n"
             "  Schedule = \n"
             "    '0000000000000000000000000000000000000000000000000000000000000000' +\n"
             "    '0000000000000000000000000000000000000000000000000000000000000000' +\n"
             "    '0000000000000000000000000000000000000000'\n"
             "  SchedulerEnabled = True\n"
             "  AskOnClose = True\n"
             "  BottomdB = -24\n"
             "  LangDir = 'En'\n"
             "  State2 = -1\n"
             "  X = 0\n"
             "  Y = 0\n"
             "  W2 = 0\n"
             "  H2 = 0\n"
             "  IsWatchdog = False\n"
             "  AutoCheckUpdates = True\n"
             "  PreventSleep = True\n"
             "  UseNotifications = False\n"
             "  NotificationsRecordingOnly = True\n"
             "  EmailSubj = 'Kelvoro - Silence'\n"
             "  EmailFromName = 'Kelvoro'\n"
             "  EmailService = esNRV\n"
             "  SMTPPort = 465\n"
             "  SMTPTLS = True\n"
             "  SilenceSec = 10\n"
             "  SilenceThreshold = -60\n"
             "end\n");
    EXPECT_EQ(ReadLoggerXml(), expected);
    EXPECT_EQ(test::ReadFileBytes(QDir(program).filePath(QStringLiteral("logger.xml.bak"))), expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(program).filePath(QStringLiteral("logger.xml"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggerIniTest, RoundTripsChangedValuesAndEmptiedStringsComeBackAsDefaults)
{
    Start();
    Settings->FirstRun = false;
    Settings->DevType = 2;
    Settings->SourceURL = QStringLiteral("http://radio.example/live?x='1'");
    Settings->SaveFilename.clear();
    Settings->EmailSubj.clear();
    Settings->EmailService = esSMTP;
    Settings->FSchedule[5] = QLatin1Char('1');
    Settings->X = -100;
    Settings->InstanceName = QString::fromUtf8("Studio \xC3\xA9");
    Settings->Save(true);
    ASSERT_TRUE(Settings->FLastSaveError.isEmpty());

    FreeRecorderSettings();
    Start();
    EXPECT_FALSE(Settings->FirstRun);
    EXPECT_EQ(Settings->DevType, 2);
    EXPECT_EQ(Settings->SourceURL, QStringLiteral("http://radio.example/live?x='1'"));
    EXPECT_EQ(Settings->SaveFilename, QStringLiteral("%y%m%d-%hh%mm%ss"));
    EXPECT_EQ(Settings->EmailSubj, QStringLiteral("Kelvoro - Silence"));
    EXPECT_EQ(Settings->EmailService, esSMTP);
    EXPECT_EQ(Settings->FSchedule.indexOf(QLatin1Char('1')), 5);
    EXPECT_EQ(Settings->X, -100);
    EXPECT_EQ(Settings->InstanceName, QString::fromUtf8("Studio \xC3\xA9"));
}

TEST_F(LoggerIniTest, UidSelectsTheDataFolderAndOnlyPlainNamesAreAccepted)
{
    ASSERT_TRUE(test::WriteFileBytes(QDir(program).filePath(QStringLiteral("uid.ini")), "[Settings]\r\nUID=A1\r\n"));
    Start();
    EXPECT_EQ(InstanceUID, QStringLiteral("A1"));
    const QString expected = root.filePath(QStringLiteral("xdgdata/Kelvoro/Kelvoro_A1/"));
    EXPECT_EQ(DataFolder, expected);
    EXPECT_TRUE(QDir(expected + QStringLiteral("Log")).exists());
    EXPECT_EQ(Settings->SaveFolder, expected + QStringLiteral("Log"));

    for (const char* bad : {"../../etc", "a/b", "..", "x\\y"}) {
        FreeRecorderSettings();
        ASSERT_TRUE(test::WriteFileBytes(QDir(program).filePath(QStringLiteral("uid.ini")),
                                         QByteArray("[Settings]\r\nUID=") + bad + "\r\n"));
        Start();
        EXPECT_EQ(InstanceUID, QString()) << bad;
        EXPECT_EQ(DataFolder, WithTrailingSeparator(program)) << bad;
    }
}

TEST_F(LoggerIniTest, ReadOnlyProgramFolderThatHeldTheSettingsIsToldWithTheFolderUsed)
{
    // Read-only for root too: a file system mounted read-only.
    const QString ro = root.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkpath(ro));
    if (::mount("tmpfs", QFile::encodeName(ro).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a file system here";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(ro)};
    const QString installed = ro + QStringLiteral("/installed");
    const QString portable = ro + QStringLiteral("/portable");
    ASSERT_TRUE(QDir().mkpath(installed));
    ASSERT_TRUE(QDir().mkpath(portable));
    ASSERT_TRUE(test::WriteFileBytes(portable + QStringLiteral("/logger.xml"), "object TLoggerIni\r\nend\r\n"));
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(ro).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    const QString xdg = root.filePath(QStringLiteral("xdgdata/Kelvoro/Kelvoro/"));
    // An installed program folder is read-only by design: nothing to say.
    TakeStartupNotices();
    InitProgramFolder(installed);
    Start();
    EXPECT_EQ(DataFolder, xdg);
    EXPECT_TRUE(TakeStartupNotices().isEmpty());

    // A portable copy whose folder became read-only is told, naming both.
    FreeRecorderSettings();
    InitProgramFolder(portable);
    Start();
    EXPECT_EQ(DataFolder, xdg);
    const QStringList notices = TakeStartupNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("Error: the program folder %1/ ").arg(portable)))
        << S(notices.first());
    EXPECT_TRUE(notices.first().contains(QStringLiteral("uses the data folder %1 ").arg(xdg))) << S(notices.first());
}

TEST_F(LoggerIniTest, LanguageComesFromSetupIniWhenItsFolderExists)
{
    ASSERT_TRUE(test::WriteFileBytes(QDir(program).filePath(QStringLiteral("setup.ini")), "[Setup]\r\nLanguage=De\r\n"));
    Start();
    EXPECT_EQ(Settings->LangDir, QStringLiteral("En"));  // no Lang/De folder

    FreeRecorderSettings();
    ASSERT_TRUE(QDir().mkpath(QDir(program).filePath(QStringLiteral("Lang/De"))));
    Start();
    EXPECT_EQ(Settings->LangDir, QStringLiteral("De"));

    // A stored language folder that is not a plain name is chosen again.
    FreeRecorderSettings();
    WriteLoggerXml("object TLoggerIni\r\n  LangDir = '../../x'\r\nend\r\n");
    Start();
    EXPECT_EQ(Settings->LangDir, QStringLiteral("De"));
}

TEST_F(LoggerIniTest, LangStringsFallBackPerName)
{
    ASSERT_TRUE(QDir().mkpath(QDir(program).filePath(QStringLiteral("Lang/En"))));
    ASSERT_TRUE(test::WriteFileBytes(QDir(program).filePath(QStringLiteral("Lang/En/logger.ini")),
                                     "[Strings]\r\nconfirm=Wirklich?\r\nhours=\r\nextra=x\r\n"));
    Start();
    EXPECT_EQ(LangString(QStringLiteral("confirm")), QStringLiteral("Wirklich?"));
    EXPECT_EQ(LangString(QStringLiteral("hours")), QStringLiteral("hours"));
    EXPECT_EQ(LangString(QStringLiteral("days")), QStringLiteral("days"));
    EXPECT_EQ(LangString(QStringLiteral("firstrun")),
              QStringLiteral("This is the first time that you have run this program. Do you want to view the Quick Start guide?"));
    EXPECT_EQ(LangString(QStringLiteral("extra")), QStringLiteral("x"));

    LangFileName = QDir(program).filePath(QStringLiteral("Lang/None/logger.ini"));
    LoadLangStrings();
    EXPECT_EQ(LangStrings.size(), 4);
    EXPECT_EQ(LangString(QStringLiteral("confirm")), QStringLiteral("Are you sure?"));
}

TEST_F(LoggerIniTest, DamagedFilesKeepWhatWasReadAndNeverCrash)
{
    struct Case {
        const char* name;
        QByteArray text;
        int sampleRate;  // expected after the load
        int splitMin;
        bool damaged;    // cannot be read whole: kept aside and said so
    } cases[] = {
        {"truncated value", "object TLoggerIni\r\n  SampleRate = 48000\r\n  iSplitMin = 3", 48000, 60, true},
        {"unterminated string", "object TLoggerIni\r\n  SampleRate = 22050\r\n  DevID = 'abc\r\n  iSplitMin = 5\r\nend\r\n", 22050, 60, true},
        {"unknown key", "object TLoggerIni\r\n  Future = 1\r\n  SampleRate = 32000\r\n  iSplitMin = 15\r\nend\r\n", 32000, 15, false},
        {"wrong kind", "object TLoggerIni\r\n  SampleRate = 'fast'\r\n  iSplitMin = True\r\n  FirstRun = 0\r\nend\r\n", 44100, 60, false},
        {"out of range", "object TLoggerIni\r\n  iSplitMin = 0\r\nend\r\n", 44100, 1, false},
        {"too large", "object TLoggerIni\r\n  iSplitMin = 500\r\nend\r\n", 44100, 60, false},
    };
    for (const Case& c : cases) {
        StartWith(c.text);
        EXPECT_EQ(Settings->SampleRate, c.sampleRate) << c.name;
        EXPECT_EQ(Settings->iSplitMin, c.splitMin) << c.name;
        EXPECT_EQ(Settings->DevID, QStringLiteral(":defloopback")) << c.name;
        EXPECT_TRUE(Settings->FirstRun) << c.name;
        // Loading never rewrites the file; one that cannot be read whole is
        // moved aside as it was, and the user is told.
        const QStringList notices = TakeStartupNotices();
        if (c.damaged) {
            ASSERT_EQ(DamagedFiles().size(), 1) << c.name;
            EXPECT_EQ(test::ReadFileBytes(QDir(program).filePath(DamagedFiles().first())), c.text) << c.name;
            ASSERT_EQ(notices.size(), 1) << c.name;
            EXPECT_TRUE(notices.first().contains(QStringLiteral("has no backup"))) << S(notices.first());
            EXPECT_TRUE(notices.first().contains(DamagedFiles().first())) << S(notices.first());
        } else {
            EXPECT_EQ(ReadLoggerXml(), c.text) << c.name;
            EXPECT_TRUE(DamagedFiles().isEmpty()) << c.name;
            EXPECT_TRUE(notices.isEmpty()) << c.name;
        }
    }

    // Megabytes of garbage: the defaults.
    FreeRecorderSettings();
    std::mt19937 rng(3);
    QByteArray garbage(3 * 1024 * 1024, '\0');
    for (char& ch : garbage)
        ch = char(rng());
    WriteLoggerXml(garbage);
    Start();
    EXPECT_EQ(Settings->SampleRate, 44100);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(LoggerIniTest, DamagedFileWithAGoodBackupIsReadFromTheBackupWhichNoSaveSpoils)
{
    Start();
    Settings->SampleRate = 96000;
    Settings->FSchedule = QString(kScheduleLength, QLatin1Char('1'));
    Settings->Save(false);
    const QString bak = QDir(program).filePath(QStringLiteral("logger.xml.bak"));
    const QByteArray good = test::ReadFileBytes(bak);
    const QByteArray nested = "object TLoggerIni\r\n" + QByteArray("  object X: TX\r\n").repeated(5000);
    const QByteArray random = test::RandomBytes(64 * 1024, 7);
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"random", random},
        {"deeply nested", nested},
    };
    for (const auto& c : cases) {
        StartWith(c.text);
        EXPECT_EQ(Settings->SampleRate, 96000) << c.name;
        EXPECT_EQ(Settings->FSchedule, QString(kScheduleLength, QLatin1Char('1'))) << c.name;
        ASSERT_EQ(DamagedFiles().size(), 1) << c.name;
        EXPECT_EQ(test::ReadFileBytes(QDir(program).filePath(DamagedFiles().first())), c.text) << c.name;
        const QStringList notices = TakeStartupNotices();
        ASSERT_EQ(notices.size(), 1) << c.name;
        EXPECT_TRUE(notices.first().startsWith(QStringLiteral("Error: the settings file "))) << S(notices.first());
        EXPECT_TRUE(notices.first().contains(QStringLiteral("read from the backup"))) << S(notices.first());
        // The file is whole again, and a save at the close keeps the values.
        EXPECT_EQ(ReadLoggerXml(), good) << c.name;
        Settings->Save(true);
        EXPECT_EQ(test::ReadFileBytes(bak), good) << c.name;
    }
}

TEST_F(LoggerIniTest, AFifoAsLoggerXmlIsReadAsDamagedWithoutWaiting)
{
    Start();
    Settings->SampleRate = 96000;
    Settings->Save(false);
    const QByteArray good = test::ReadFileBytes(QDir(program).filePath(QStringLiteral("logger.xml.bak")));
    FreeRecorderSettings();
    TakeStartupNotices();
    const QString xml = QDir(program).filePath(QStringLiteral("logger.xml"));
    ASSERT_TRUE(QFile::remove(xml));
    ASSERT_EQ(::mkfifo(QFile::encodeName(xml).constData(), 0600), 0);
    EXPECT_TRUE(test::FinishesBesideFifo(xml, [this] { Start(); }));
    EXPECT_EQ(Settings->SampleRate, 96000);
    EXPECT_EQ(ReadLoggerXml(), good) << "the settings file is whole again";
    const QStringList notices = TakeStartupNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(QStringLiteral("read from the backup"))) << S(notices.first());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(LoggerIniTest, ScheduleIsNormalisedTo168ZerosAndOnes)
{
    const struct {
        QByteArray stored;
        QString expected;
    } cases[] = {
        {"'101'", QStringLiteral("101") + QString(165, QLatin1Char('0'))},
        {"'1x1'", QStringLiteral("101") + QString(165, QLatin1Char('0'))},
        {"'" + QByteArray(200, '1') + "'", QString(168, QLatin1Char('1'))},
    };
    for (const auto& c : cases) {
        FreeRecorderSettings();
        WriteLoggerXml("object TLoggerIni\r\n  Schedule = " + c.stored + "\r\nend\r\n");
        Start();
        EXPECT_EQ(Settings->FSchedule, c.expected);
    }
}

TEST_F(LoggerIniTest, MissingOrEmptyFileIsRestoredFromBackup)
{
    Start();
    Settings->SampleRate = 96000;
    Settings->Save(false);
    const QString xml = QDir(program).filePath(QStringLiteral("logger.xml"));

    ASSERT_TRUE(test::WriteFileBytes(xml, QByteArray()));
    FreeRecorderSettings();
    Start();
    EXPECT_EQ(Settings->SampleRate, 96000);

    ASSERT_TRUE(QFile::remove(xml));
    FreeRecorderSettings();
    Start();
    EXPECT_EQ(Settings->SampleRate, 96000);
}

TEST_F(LoggerIniTest, FailedSaveIsShownOnlyWhenNotSilentAndKeepsTheGoodFile)
{
    Start();
    Settings->Save(false);
    const QByteArray good = ReadLoggerXml();
    ASSERT_TRUE(QDir().mkpath(QDir(program).filePath(QStringLiteral("logger.xml.tmp/x"))));

    Settings->SampleRate = 8000;
    Settings->Save(true);
    EXPECT_TRUE(Settings->FLastSaveError.startsWith(QStringLiteral("Error saving settings (logger.xml): ")));
    EXPECT_TRUE(Settings->FLastSaveError.endsWith(QLatin1Char('.')));
    EXPECT_TRUE(boxes.isEmpty());

    Settings->Save(false);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Error|Error saving settings (logger.xml): ")));
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("|16")));
    EXPECT_EQ(ReadLoggerXml(), good);
    EXPECT_EQ(Settings->SampleRate, 8000);  // memory stays as it is

    ASSERT_TRUE(QDir(QDir(program).filePath(QStringLiteral("logger.xml.tmp"))).removeRecursively());
    Settings->Save(false);
    EXPECT_TRUE(Settings->FLastSaveError.isEmpty());
}

TEST_F(LoggerIniTest, SecretsAreProtectedOnDiskAndPlainOnesAreStillRead)
{
    Start();
    Settings->SMTPPassword = QStringLiteral("hunter2-smtp");
    Settings->EmailServiceKey = QStringLiteral("svc-key-123");
    Settings->Save(false);
    QByteArray disk = ReadLoggerXml();
    EXPECT_FALSE(disk.contains("hunter2"));
    EXPECT_FALSE(disk.contains("svc-key"));
    EXPECT_TRUE(disk.contains("  SMTPPassword = "));
    EXPECT_TRUE(disk.contains("  EmailServiceKey = "));
    EXPECT_EQ(disk.count("'{KVPROT1}"), 2);

    FreeRecorderSettings();
    Start();
    EXPECT_EQ(Settings->SMTPPassword, QStringLiteral("hunter2-smtp"));
    EXPECT_EQ(Settings->EmailServiceKey, QStringLiteral("svc-key-123"));

    // A file from an older version holds the plain value: read, and protected at the next save.
    FreeRecorderSettings();
    WriteLoggerXml("object TLoggerIni\r\n  SMTPPassword = 'old-plain'\r\nend\r\n");
    Start();
    EXPECT_EQ(Settings->SMTPPassword, QStringLiteral("old-plain"));
    Settings->Save(false);
    EXPECT_FALSE(ReadLoggerXml().contains("old-plain"));

    // Under another key (another user or machine) the value reads as empty, with one log line.
    FreeRecorderSettings();
    SetSecretKeyFilePathForTesting(root.filePath(QStringLiteral("other/secret.key")));
    log.Clear();
    Start();
    EXPECT_EQ(Settings->SMTPPassword, QString());
    EXPECT_EQ(log.Lines().filter(QStringLiteral("secret")).size(), 1);
    for (const QString& line : log.Lines())
        EXPECT_FALSE(line.contains(QStringLiteral("old-plain")));
}

TEST_F(LoggerIniTest, SecretsThatCannotBeProtectedAreLeftOutAndTheRestIsSaved)
{
    Start();
    Settings->SMTPPassword = QStringLiteral("hunter2-smtp");
    Settings->EmailServiceKey = QStringLiteral("svc-key-123");
    // No usable key: its folder is a file.
    const QString blocked = root.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(test::WriteFileBytes(blocked, "not a folder"));
    SetSecretKeyFilePathForTesting(blocked + QStringLiteral("/secret.key"));
    log.Clear();
    // The silent saves after each serial number.
    for (int serial = 1; serial <= 3; ++serial) {
        Settings->SerNumValue = QString::number(serial);
        Settings->Save(true);
        EXPECT_TRUE(Settings->FLastSaveError.isEmpty()) << Settings->FLastSaveError.toStdString();
    }
    const QByteArray disk = ReadLoggerXml();
    EXPECT_TRUE(disk.contains("  SerNumValue = '3'\r\n"));
    EXPECT_FALSE(disk.contains("SMTPPassword"));
    EXPECT_FALSE(disk.contains("EmailServiceKey"));
    EXPECT_FALSE(disk.contains("hunter2"));
    EXPECT_FALSE(disk.contains("svc-key"));
    EXPECT_EQ(test::ReadFileBytes(QDir(program).filePath(QStringLiteral("logger.xml.bak"))), disk);
    ASSERT_EQ(log.Lines().size(), 1) << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(log.Lines()[0].contains(QStringLiteral("cannot be protected"))) << log.Lines()[0].toStdString();
    EXPECT_FALSE(log.Lines()[0].contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(Settings->SMTPPassword, QStringLiteral("hunter2-smtp")) << "kept in memory";

    // With a key again they are stored protected; a new failure is told again.
    SetSecretKeyFilePathForTesting(root.filePath(QStringLiteral("config/Kelvoro/secret.key")));
    Settings->Save(true);
    EXPECT_EQ(ReadLoggerXml().count("'{KVPROT1}"), 2);
    SetSecretKeyFilePathForTesting(blocked + QStringLiteral("/secret.key"));
    Settings->Save(true);
    EXPECT_EQ(log.Lines().size(), 2);
}

namespace {

// The audio layer's devices the settings' source is found among: two
// recording devices, an output with its loopback and a microphone, a JACK
// server.
void AddSourceDevices()
{
    namespace tb = audio::testbackend;
    const uint32_t on = audio::backend::DEVFLAG_ENABLED, in = audio::backend::DEVFLAG_INPUT;
    const struct {
        tb::Family family;
        const char* id;
        const char* name;
        uint32_t flags;
    } devices[] = {
        {tb::Family::Record, "default", "Default", on},
        {tb::Family::Record, "hw:1", "USB & Line", on},
        {tb::Family::Wasapi, "sink", "Speakers", on | audio::backend::DEVFLAG_DEFAULT},
        {tb::Family::Wasapi, "sink.monitor", "Speakers", on | in | audio::backend::DEVFLAG_LOOPBACK},
        {tb::Family::Wasapi, "mic", "Mic", on | in},
        {tb::Family::Asio, "jack:default", "JACK (default)", on},
    };
    for (const auto& d : devices) {
        tb::TestDevice device;
        device.family = d.family;
        device.id = d.id;
        device.name = d.name;
        device.flags = d.flags;
        tb::AddDevice(device);
    }
}

} // namespace

TEST_F(LoggerIniTest, DevIdxFindsTheDeviceOfItsKind)
{
    audio::testbackend::Scope backend;
    Start();
    EXPECT_EQ(Settings->DevIdx(), -1);  // no device yet
    AddSourceDevices();
    const struct {
        int type;
        QString id, name;
        int expected;
    } cases[] = {
        {0, QStringLiteral("hw:1"), QString(), 1},
        {0, QStringLiteral("x"), QString(), -1},
        {1, QStringLiteral("mic"), QStringLiteral("Mic"), 2},
        {1, QStringLiteral(":defloopback"), QString(), 1},  // the default output's loopback
        {1, QStringLiteral("sink"), QString(), -1},         // an output is no source
        {2, QStringLiteral("jack:default"), QString(), 0},
        {5, QStringLiteral("hw:1"), QString(), -1},
    };
    for (const auto& c : cases) {
        Settings->DevType = c.type;
        Settings->DevID = c.id;
        Settings->DevName = c.name;
        EXPECT_EQ(Settings->DevIdx(), c.expected) << c.type << " " << S(c.id);
    }
}

TEST_F(LoggerIniTest, SourceCaptionNamesTheKindAndTheDeviceOrStream)
{
    audio::testbackend::Scope backend;
    Start();
    AddSourceDevices();

    const struct {
        int sourceType, devType;
        const char* id;
        const char* caption;
    } devices[] = {
        {0, 0, "hw:1", "(Input) USB & Line"},  {0, 0, "hw:9", "(Input) Error!"},
        {0, 1, "sink.monitor", "(Capture) Speakers"}, {0, 1, "mic", "(Input) Mic"},
        {0, 1, ":defloopback", "(Capture) Speakers"},
        {0, 1, "gone", "(Input) Error!"},       {0, 2, "jack:default", "(Input) JACK (default)"},
        {0, 2, "jack:x", "(Input) Error!"},     {0, 5, "hw:1", "(Input) Error!"},
    };
    for (const auto& c : devices) {
        Settings->SourceType = c.sourceType;
        Settings->DevType = c.devType;
        Settings->DevID = QString::fromUtf8(c.id);
        EXPECT_EQ(GetSourceCaption(false), QString::fromUtf8(c.caption)) << c.id;
        EXPECT_EQ(GetSourceCaption(true), QString::fromUtf8(c.caption)) << c.id;
    }

    // A stream: its address without the user's name and password, and with
    // the reader's caption when asked ("undefined" while it has none).
    Settings->SourceType = 1;
    const struct {
        const char* url;
        const char* shown;
    } urls[] = {
        {"http://radio.example:8000/live", "http://radio.example:8000/live"},
        {"https://dj:s3cret@radio.example/live?x=a@b", "https://radio.example/live?x=a@b"},
        {"http://user@radio.example", "http://radio.example"},
        {"radio.example/live", "radio.example/live"},
    };
    for (const auto& u : urls) {
        Settings->SourceURL = QString::fromUtf8(u.url);
        EXPECT_EQ(GetSourceCaption(false), QStringLiteral("(Stream) ") + QString::fromUtf8(u.shown));
        EXPECT_EQ(GetSourceCaption(true), QStringLiteral("(Stream) undefined ") + QString::fromUtf8(u.shown));
    }
    EXPECT_EQ(GetSourceCaption(true, QStringLiteral("Artist - %1 Title")),
              QStringLiteral("(Stream) Artist - %1 Title radio.example/live"));
    EXPECT_EQ(GetSourceCaption(false, QStringLiteral("Artist - Title")), QStringLiteral("(Stream) radio.example/live"));
    // A device's line has no status.
    Settings->SourceType = 0;
    EXPECT_EQ(GetSourceCaption(true, QStringLiteral("stream ready")), QStringLiteral("(Input) Error!"));
}

TEST(ScheduleIndex, PositionsInTheWeek)
{
    MondayFirst = false;
    EXPECT_EQ(GetScheduleIndex(1, 1, false), 1);
    EXPECT_EQ(GetScheduleIndex(7, 24, false), 168);
    EXPECT_EQ(GetScheduleIndex(1, 1, true), 1);
    MondayFirst = true;
    EXPECT_EQ(GetScheduleIndex(1, 1, true), 2);   // grid column 1 = Monday
    EXPECT_EQ(GetScheduleIndex(7, 1, true), 1);   // grid column 7 = Sunday
    EXPECT_EQ(GetScheduleIndex(3, 2, false), 10);
    MondayFirst = false;
}

TEST(ScheduleIndex, FirstDayOfWeekFollowsTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ReadFirstDayOfWeek();
    EXPECT_TRUE(MondayFirst);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ReadFirstDayOfWeek();
    EXPECT_FALSE(MondayFirst);
    QLocale::setDefault(saved);
}

TEST_F(LoggerIniTest, LoadsAStoredFileWithAPlainPasswordAndAnUnknownKey)
{
    WriteLoggerXml(test::ReadFileBytes(kelvoro::test::TestDataDir() + QStringLiteral("/settings/logger_stored.xml")));
    ASSERT_TRUE(QDir().mkpath(QDir(program).filePath(QStringLiteral("Lang/De"))));
    Start();
    EXPECT_FALSE(Settings->FirstRun);
    EXPECT_EQ(Settings->DevName, QStringLiteral("Line In (USB Audio)"));
    EXPECT_EQ(Settings->SampleRate, 48000);
    EXPECT_EQ(Settings->iSplitMin, 30);
    EXPECT_EQ(Settings->FSchedule, QString(168, QLatin1Char('1')));
    EXPECT_EQ(Settings->SaveFolder, QStringLiteral("D:\\Logger\\Archive"));
    EXPECT_EQ(Settings->LangDir, QStringLiteral("De"));
    EXPECT_EQ(Settings->EmailSubj, QStringLiteral("Stille auf Sender\r\nKanal ") + QChar(0xE4));
    EXPECT_EQ(Settings->EmailService, esSMTP);
    EXPECT_EQ(Settings->SMTPPassword, QStringLiteral("plain'pass"));
    EXPECT_EQ(Settings->curencprs, QStringLiteral("oggenc2.exe -r -R %SRh -b 192 -o ::s -"));
    EXPECT_EQ(log.Lines().filter(QStringLiteral("WindowTheme")).size(), 1);  // unknown key skipped

    // The next save drops the unknown key and protects the password.
    Settings->Save(false);
    const QByteArray saved = ReadLoggerXml();
    EXPECT_FALSE(saved.contains("WindowTheme"));
    EXPECT_FALSE(saved.contains("plain"));
    EXPECT_TRUE(saved.contains("  EmailSubj = 'Stille auf Sender'#13#10'Kanal '#228\r\n"));
}
