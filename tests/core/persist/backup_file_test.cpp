// Atomic saves, the .bak copy and the restore before a load.
#include "core/persist/backup_file.h"
#include "core/persist/object_text.h"

#include "tests/support/test_fifo.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvoro;

namespace {

class TDoc : public TPersistentObject {
public:
    QString Body;
    int Serial = 0;
    const TPropertyTable& PropertyTable() const override
    {
        static const TPropertyTable t = TPropertyTableBuilder<TDoc>(QStringLiteral("TDoc"))
                                            .Integer(QStringLiteral("Serial"), &TDoc::Serial)
                                            .String(QStringLiteral("Body"), &TDoc::Body)
                                            .Build();
        return t;
    }
};

struct Box {
    QString text, caption;
    int flags;
};

class BackupFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("doc.ini"));
        SetSettingsMessageBox([this](const QString& t, const QString& c, int f) {
            boxes.push_back({t, c, f});
            return 1;
        });
    }
    void TearDown() override { SetSettingsMessageBox({}); }

    // Save as every user does: the atomic save, then the backup when it succeeded.
    void Save(const TDoc& doc, const TSaveOptions& options = {})
    {
        SaveComponentToTextFile(doc, file, options);
        BackupFile(file);
    }
    TDoc Load(TLoadMode mode = TLoadMode::WholeOrNothing)
    {
        TDoc d;
        RestoreFromBackup(file, false);
        LoadComponentFromTextFile(d, file, mode);
        return d;
    }
    static TDoc Doc(int serial)
    {
        TDoc d;
        d.Serial = serial;
        d.Body = QString(300 + serial % 50, QLatin1Char('a' + serial % 26));
        return d;
    }

    // The folder's entries, hidden ones included.
    QStringList Entries() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir dir;
    QString file;
    std::vector<Box> boxes;
};

int ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

TEST_F(BackupFileTest, SaveWritesFileAndBackupWithTheAskedPermissions)
{
    TSaveOptions options;
    options.mode = 0600;
    Save(Doc(1), options);
    EXPECT_EQ(test::ReadFileBytes(file), test::ReadFileBytes(BackupFileName(file)));
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_EQ(ModeOf(BackupFileName(file)), 0600);
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".tmp")));
    EXPECT_EQ(Load().Serial, 1);

    // Without a mode, a replaced file keeps its permission bits.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    Save(Doc(2));
    EXPECT_EQ(ModeOf(file), 0640);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BackupFileTest, InterruptedSaveLeavesOldOrNewFileWholeAndBackupUntouched)
{
    const TSaveStep steps[] = {TSaveStep::TempOpened, TSaveStep::TempWritten, TSaveStep::TempSynced,
                               TSaveStep::Renamed};
    for (TSaveStep step : steps) {
        Save(Doc(1));
        const QByteArray oldBak = test::ReadFileBytes(BackupFileName(file));
        TSaveOptions options;
        options.stepHook = [step](TSaveStep s) {
            if (s == step)
                throw std::runtime_error("power cut");
        };
        EXPECT_THROW(Save(Doc(2), options), std::runtime_error);
        // Backup is refreshed only after a save that raised nothing.
        EXPECT_EQ(test::ReadFileBytes(BackupFileName(file)), oldBak);
        EXPECT_FALSE(QFile::exists(file + QStringLiteral(".tmp")));
        const int serial = Load().Serial;
        EXPECT_EQ(serial, step == TSaveStep::Renamed ? 2 : 1);
    }
}

TEST_F(BackupFileTest, KilledSaverNeverLeavesAPartialFile)
{
    Save(Doc(0));
    std::mt19937 rng(12345);
    for (int round = 0; round < 25; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 1;; ++i) {
                try {
                    SaveComponentToTextFile(Doc(i), file);
                    BackupFile(file);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        ::usleep(200 + rng() % 5000);
        ASSERT_GT(pid, 1);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself";
        for (const QString& f : {file, BackupFileName(file)}) {
            TDoc d;
            ASSERT_NO_THROW(LoadComponentFromTextFile(d, f)) << "round " << round;
            EXPECT_EQ(d.Body, Doc(d.Serial).Body);
        }
    }
    // Whatever temporary files the kills left behind go with the next load.
    Load();
    EXPECT_EQ(Entries(), QStringList({QStringLiteral("doc.ini"), QStringLiteral("doc.ini.bak")}));
}

TEST_F(BackupFileTest, LeftoverTemporaryFilesGoAtTheNextLoadOrSave)
{
    Save(Doc(1));
    const QStringList leftovers = {QStringLiteral("doc.ini.tmp"), QStringLiteral(".doc.ini.copy-a1B2c3"),
                                   QStringLiteral(".doc.ini.bak.copy-Zz9Yy8")};
    const QStringList others = {QStringLiteral(".doc.ini.copy-abc"), QStringLiteral(".doc.ini.copy-abcdefg"),
                                QStringLiteral(".other.ini.copy-a1B2c3"), QStringLiteral("doc.ini.tmp2")};
    auto plant = [&](const QStringList& names) {
        for (const QString& n : names)
            ASSERT_TRUE(test::WriteFileBytes(dir.filePath(n), "{KVPROT1}left behind"));
    };
    plant(others);
    for (const char* step : {"load", "save"}) {
        SCOPED_TRACE(step);
        plant(leftovers);
        if (qstrcmp(step, "load") == 0)
            EXPECT_EQ(Load().Serial, 1);
        else
            Save(Doc(2));
        for (const QString& n : leftovers)
            EXPECT_FALSE(QFile::exists(dir.filePath(n))) << n.toStdString();
        for (const QString& n : others)
            EXPECT_TRUE(QFile::exists(dir.filePath(n))) << n.toStdString();
    }

    // A copy still running (its file locked) keeps its file.
    const QString running = dir.filePath(QStringLiteral(".doc.ini.bak.copy-Run123"));
    plant({QStringLiteral(".doc.ini.bak.copy-Run123")});
    const int fd = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Load();
    EXPECT_TRUE(QFile::exists(running));
    ::close(fd);
    Load();
    EXPECT_FALSE(QFile::exists(running));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BackupFileTest, RestoresAMissingOrEmptyFileOnly)
{
    Save(Doc(5));
    const QByteArray good = test::ReadFileBytes(file);

    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(Load().Serial, 5);
    EXPECT_EQ(test::ReadFileBytes(file), good);

    ASSERT_TRUE(test::WriteFileBytes(file, QByteArray()));
    EXPECT_EQ(Load().Serial, 5);

    // A non-empty file is left alone, whatever the backup holds: a damaged one
    // then fails to parse (the caller keeps its defaults).
    ASSERT_TRUE(test::WriteFileBytes(file, "object TDoc\r\n  Serial = "));
    EXPECT_THROW(Load(), EParserError);
    EXPECT_EQ(test::ReadFileBytes(file), QByteArray("object TDoc\r\n  Serial = "));

    // An empty file without a backup stays empty and fails to parse.
    ASSERT_TRUE(QFile::remove(BackupFileName(file)));
    ASSERT_TRUE(test::WriteFileBytes(file, QByteArray()));
    EXPECT_THROW(Load(), EParserError);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(boxes.empty());

    // A missing folder is ignored silently.
    EXPECT_NO_THROW(RestoreFromBackup(dir.filePath(QStringLiteral("no/such/file.ini")), true));
}

TEST_F(BackupFileTest, OnlyARegularFileIsReadAndNoneIsWaitedFor)
{
    // A FIFO that no one writes to, a folder: each in the file's place, with
    // a good backup beside it. The load waits for nothing, restores nothing
    // over it, and reports the file as unreadable.
    Save(Doc(4));
    const QByteArray native = QFile::encodeName(file);
    const struct {
        const char* name;
        std::function<bool()> make;
    } cases[] = {
        {"fifo", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkdir(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(file) || QDir().rmdir(file));
        ASSERT_TRUE(c.make());
        bool unreadable = false;
        EXPECT_TRUE(test::FinishesBesideFifo(file, [&] {
            try {
                Load();
            } catch (const EStreamError&) {
                unreadable = true;
            }
        }));
        EXPECT_TRUE(unreadable);
        EXPECT_FALSE(QFileInfo(file).isFile()) << "nothing was restored over it";
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BackupFileTest, FailuresAreReportedAndNeverHalfDone)
{
    Save(Doc(1));
    const QByteArray good = test::ReadFileBytes(file);

    // The temporary file's name is taken by a folder: the save fails, the
    // file and its backup stay as they were.
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral(".tmp/x")));
    EXPECT_THROW(SaveComponentToTextFile(Doc(2), file), EWriteError);
    EXPECT_EQ(test::ReadFileBytes(file), good);

    // Restore that cannot copy (the backup's name is taken by a folder, which
    // root cannot copy either): shown (not silent) or raised.
    ASSERT_TRUE(QDir(file + QStringLiteral(".tmp")).removeRecursively());
    const QByteArray goodBackup = test::ReadFileBytes(BackupFileName(file));
    ASSERT_TRUE(QFile::remove(BackupFileName(file)));
    ASSERT_TRUE(QDir().mkpath(BackupFileName(file) + QStringLiteral("/x")));
    ASSERT_TRUE(QFile::remove(file));
    RestoreFromBackup(file, false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Unable to load file ") + file + QStringLiteral(" (System Error.  Code: ")));
    EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("). Failed to restore file from backup. Loading default settings.")));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes[0].flags, 16);
    EXPECT_THROW(RestoreFromBackup(file, true), EWriteError);
    EXPECT_FALSE(QFile::exists(file)) << "a failed restore leaves nothing half-written";

    // A backup copy that fails (the folder still stands where the backup
    // goes) is shown and does not raise.
    ASSERT_TRUE(test::WriteFileBytes(file, good));
    EXPECT_NO_THROW(BackupFile(file));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].text.startsWith(QStringLiteral("Copy failed: ") + BackupFileName(file) + QStringLiteral(" (System Error.  Code: ")));
    EXPECT_EQ(boxes[1].caption, QString());
    EXPECT_EQ(boxes[1].flags, 16);
    EXPECT_EQ(test::ReadFileBytes(file), good);
    ASSERT_TRUE(QDir(BackupFileName(file)).removeRecursively());
    ASSERT_TRUE(test::WriteFileBytes(BackupFileName(file), goodBackup));
}

TEST_F(BackupFileTest, RefusesOversizedFiles)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(kMaxSettingsFileSize + 1));
    f.close();
    TDoc d;
    EXPECT_THROW(LoadComponentFromTextFile(d, file), EStreamError);
}
