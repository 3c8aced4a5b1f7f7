// The real Kelvoro program (offscreen) in program folders of its own, each
// its own data folder, recording the PulseAudio null sink's loopback of
// scripts/test-services into FLAC files: it records on schedule, a
// termination signal ends it cleanly, a second copy on the same data folder
// is refused, and a crash leaves a bug report and a log line.
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/process.h"
#include "platform/os/secrets.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <deque>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvoro;
using namespace std::chrono_literals;
using test::WaitUntil;

namespace {

std::string S(const QString& s)
{
    return s.toStdString();
}

class KelvoroE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        QString err;
        ASSERT_TRUE(test::EnsureAudioServices(&err)) << S(err);
        ASSERT_TRUE(test::RunProgram("pactl", {"set-default-sink", test::kNullSink}));
        config = base.filePath(QStringLiteral("config"));
        secretKey = config + QStringLiteral("/kelvoro-test.key");
        SetSecretKeyFilePathForTesting(secretKey);
    }
    void TearDown() override
    {
        for (os::ChildProcess& c : children) {
            if (!c.HasExited())
                c.Signal(SIGKILL);
            c.Wait(10000);
        }
        SetSecretKeyFilePathForTesting(QString());
    }

    // A program folder with the executable, the language and style folders
    // and settings that record the null sink's loopback around the clock.
    QString MakeProgramFolder(const QString& name, bool watchdog = false, bool tagLibrary = true)
    {
        const QString prog = base.filePath(name);
        EXPECT_TRUE(QDir().mkpath(prog));
        for (const char* program : {"Kelvoro", "Kelvoro_guard"}) {
            const QString from = kelvoro::test::BuiltProgram(program);
            const QString to = prog + QLatin1Char('/') + QLatin1String(program);
            if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
                EXPECT_TRUE(QFile::copy(from, to));
            }
        }
        for (const char* dir : {"Lang", "Style", "libpelomar_taglib.so", "pelomar_helper"}) {
            if (!tagLibrary && std::string_view(dir).find("pelomar") != std::string_view::npos)
                continue;
            EXPECT_TRUE(QFile::link(kelvoro::test::ProgramDir() + QStringLiteral("/") + QLatin1String(dir),
                                    prog + QLatin1Char('/') + QLatin1String(dir)));
        }
        InitProgramFolder(prog);
        InitRecorderSettings();
        Settings->FirstRun = false;
        Settings->LangDir = QStringLiteral("en");
        Settings->SourceType = 0;
        Settings->DevType = 1;
        Settings->DevID = QString::fromLatin1(test::kNullMonitor);
        Settings->DevName.clear();
        Settings->SampleRate = 48000;
        Settings->curencprs = QStringLiteral(
            "flac -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format --sign=signed --endian=little "
            "-o ::s -");
        Settings->SaveFolder = prog + QStringLiteral("/rec");
        Settings->SchedulerEnabled = true;
        Settings->FSchedule = QString(kScheduleLength, QLatin1Char('1'));
        Settings->AskOnClose = true; // a signal must close without asking
        Settings->PreventSleep = false;
        Settings->AutoCheckUpdates = false;
        Settings->IsWatchdog = watchdog;
        Settings->ShowButtonOnTaskbar = true;
        Settings->Save(true);
        EXPECT_TRUE(Settings->FLastSaveError.isEmpty()) << S(Settings->FLastSaveError);
        FreeRecorderSettings();
        return prog;
    }

    os::ChildProcess& Start(const QString& prog)
    {
        const QString exe = prog + QStringLiteral("/Kelvoro");
        // The program's environment only (the sound server's clients here keep
        // theirs); its configuration home stays the real one, where the sound
        // server's cookie is.
        test::ScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
        test::ScopedEnv dataHome("XDG_DATA_HOME", S(base.filePath("data")));
        test::ScopedEnv display("DISPLAY", std::nullopt);
        test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        // The guard's waits, shortened (it inherits them from the program).
        test::ScopedEnv timings("KELVORO_GUARD_TIMINGS",
                                std::string("poll=100,reply=300,ready=8000,settle=100,oldexit=8000,grace=300"));
        os::SpawnOptions o;
        o.err = os::StdStream::Pipe;
        o.out = os::StdStream::Null;
        o.in = os::StdStream::Null;
        os::ChildProcess child;
        EXPECT_EQ(os::Spawn({S(exe)}, o, child), 0);
        ::fcntl(child.StderrFd(), F_SETFL, O_NONBLOCK);
        children.push_back(std::move(child));
        return children.back();
    }

    // Waits until the child has used no CPU for a while (it sits in an event
    // loop, for instance behind a box nobody answers): a loaded machine may
    // take seconds to get a starting program that far.
    static bool WaitIdle(const os::ChildProcess& c, std::chrono::milliseconds limit = 30s)
    {
        const auto ticks = [&c]() -> long long {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(c.Pid()));
            if (!stat.open(QIODevice::ReadOnly))
                return -1;
            // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
            return f.size() > 12 ? f[11].toLongLong() + f[12].toLongLong() : -1;
        };
        int quiet = 0;
        long long last = ticks();
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(250ms);
            const long long now = ticks();
            if (now < 0)
                return false;
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            if (quiet >= 4)
                return true;
        }
        return false;
    }

    static QString ReadStderr(os::ChildProcess& c)
    {
        QByteArray all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(c.StderrFd(), buf, sizeof buf)) > 0)
            all.append(buf, n);
        return QString::fromUtf8(all);
    }

    // Log.txt is UTF-16LE with a byte-order mark.
    static QStringList LogFile(const QString& prog)
    {
        QByteArray bytes = test::ReadFileBytes(prog + QStringLiteral("/Log.txt"));
        if (bytes.startsWith("\xFF\xFE"))
            bytes.remove(0, 2);
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
        return text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    }
    static int CountLog(const QString& prog, const QString& text)
    {
        int n = 0;
        for (const QString& l : LogFile(prog))
            n += l.endsWith(QLatin1Char(' ') + text) ? 1 : 0;
        return n;
    }
    static bool WaitLog(const QString& prog, const QString& text, std::chrono::milliseconds timeout = 20s)
    {
        return WaitUntil([&] { return CountLog(prog, text) > 0; }, timeout);
    }
    static QString Dump(const QString& prog) { return LogFile(prog).join('\n'); }

    static QStringList Recordings(const QString& prog)
    {
        return QDir(prog + QStringLiteral("/rec")).entryList({QStringLiteral("*.flac")}, QDir::Files, QDir::Name);
    }

    static void PlayTone(double seconds)
    {
        QTemporaryDir dir;
        const auto tone = test::MakeTone(48000, seconds, {440.0, 880.0}, {0.5, 0.5});
        const QString file = dir.filePath(QStringLiteral("tone.raw"));
        ASSERT_TRUE(test::WriteFileBytes(
            file, QByteArray(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * sizeof(float)))));
        ASSERT_TRUE(test::RunProgram("pacat", {"--playback", "-d", test::kNullSink, "--format=float32le",
                                               "--rate=48000", "--channels=2", "--raw", file}));
    }

    static int ExitStatus(os::ChildProcess& c, int timeoutMs = 30000)
    {
        int status = 0;
        if (c.Wait(timeoutMs, &status) != 0)
            return -1000;
        return status;
    }

    QTemporaryDir base {kelvoro::test::BuildDir() + QStringLiteral("/kelvoro-e2e-XXXXXX")};
    QString config;
    QString secretKey;
    std::deque<os::ChildProcess> children;
};

TEST_F(KelvoroE2E, RecordsOnScheduleAndATerminationSignalEndsItCleanly)
{
    const QString prog = MakeProgramFolder(QStringLiteral("prog"));
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Kelvoro started"))) << S(Dump(prog));
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"))) << S(Dump(prog));
    PlayTone(1.5);

    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    const int status = ExitStatus(kelvoro);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << S(ReadStderr(kelvoro));
    EXPECT_EQ(CountLog(prog, QStringLiteral("Exit")), 1) << S(Dump(prog));

    // The file is complete (its encoder finished it) and holds the tone.
    const QStringList files = Recordings(prog);
    ASSERT_EQ(files.size(), 1) << S(Dump(prog));
    const QString file = prog + QStringLiteral("/rec/") + files.first();
    EXPECT_TRUE(test::RunProgram("flac", {"-t", "-s", file})) << S(file);
    const auto samples = test::DecodeWithFfmpeg(file, 2, 48000);
    std::vector<float> left;
    for (size_t i = 0; i < samples.size(); i += 2)
        left.push_back(samples[i] / 32768.0f);
    const auto loud = test::LoudPart(left, 48000, 0.2, 0.5);
    ASSERT_FALSE(loud.empty());
    EXPECT_NEAR(test::ZeroCrossingFrequency(loud, 48000), 440.0, 8.0);
    // The archive index was saved with the file in it.
    const QByteArray archive = test::ReadFileBytes(prog + QStringLiteral("/Log/KelvoroArchive.xml"));
    EXPECT_TRUE(archive.contains(QFile::encodeName(files.first()))) << archive.toStdString();
    // The settings were saved at the close: the window's placement is known now.
    InitProgramFolder(prog);
    InitRecorderSettings();
    EXPECT_EQ(Settings->State2, 0);
    FreeRecorderSettings();
}

// A program folder without the tag library: the error box waits for the
// user while the program starts and records all the same.
TEST_F(KelvoroE2E, WithoutTheTagLibraryItStartsAndRecordsAllTheSame)
{
    const QString prog = MakeProgramFolder(QStringLiteral("notags"), false, false);
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"))) << S(Dump(prog));
    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    const int status = ExitStatus(kelvoro);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << S(ReadStderr(kelvoro));
    EXPECT_EQ(CountLog(prog, QStringLiteral("Exit")), 1) << S(Dump(prog));
}

TEST_F(KelvoroE2E, ASecondCopyOnTheSameDataFolderIsRefusedAnotherDataFolderRuns)
{
    const QString first = MakeProgramFolder(QStringLiteral("first"));
    const QString other = MakeProgramFolder(QStringLiteral("other"));
    os::ChildProcess& a = Start(first);
    ASSERT_TRUE(WaitLog(first, QStringLiteral("Kelvoro started"))) << S(Dump(first));

    // The second copy shows its refusal (a box nobody answers here) and
    // starts nothing; a termination signal ends it.
    os::ChildProcess& b = Start(first);
    ASSERT_TRUE(WaitIdle(b));
    EXPECT_FALSE(b.HasExited());
    EXPECT_EQ(CountLog(first, QStringLiteral("Kelvoro started")), 1);
    ASSERT_EQ(b.Signal(SIGTERM), 0);
    const int status = ExitStatus(b);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(ReadStderr(b).contains(QStringLiteral("Kelvoro is already running.")));
    EXPECT_EQ(CountLog(first, QStringLiteral("Kelvoro started")), 1);
    EXPECT_EQ(CountLog(first, QStringLiteral("Exit")), 0);

    os::ChildProcess& c = Start(other);
    EXPECT_TRUE(WaitLog(other, QStringLiteral("Kelvoro started"))) << S(Dump(other));
    EXPECT_FALSE(a.HasExited());
    for (os::ChildProcess* p : {&a, &c}) {
        ASSERT_EQ(p->Signal(SIGTERM), 0);
        EXPECT_TRUE(WIFEXITED(ExitStatus(*p)));
    }
    EXPECT_EQ(CountLog(first, QStringLiteral("Exit")), 1);
    EXPECT_EQ(CountLog(other, QStringLiteral("Exit")), 1);
}

TEST_F(KelvoroE2E, ACrashLeavesABugReportAndALogLine)
{
    const QString prog = MakeProgramFolder(QStringLiteral("prog"));
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"))) << S(Dump(prog));
    ASSERT_EQ(kelvoro.Signal(SIGSEGV), 0);
    const int status = ExitStatus(kelvoro);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;

    const QStringList reports =
        QDir(prog).entryList({QStringLiteral("bugreport_*.txt")}, QDir::Files, QDir::Name);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(QFileInfo(prog + QLatin1Char('/') + reports.first()).permissions() & 0x0077, 0)
        << "readable by others";
    bool logged = false;
    for (const QString& l : LogFile(prog))
        logged = logged || (l.contains(QStringLiteral("Fatal error: signal 11")) && l.contains(reports.first()));
    EXPECT_TRUE(logged) << S(Dump(prog));
}

// The running processes of an executable of this test.
std::vector<pid_t> ProcessesOf(const QString& exe)
{
    std::vector<pid_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (ok && pid > 1 && os::ProcessExecutable(pid) == S(QFileInfo(exe).canonicalFilePath())
            && test::ProcessRunning(pid))
            pids.push_back(pid);
    }
    return pids;
}

TEST_F(KelvoroE2E, TheGuardRestartsAKilledProgramWhichGoesOnRecordingAndEndsTheGuardAtItsClose)
{
    const QString prog = MakeProgramFolder(QStringLiteral("prog"), true);
    const QString exe = prog + QStringLiteral("/Kelvoro");
    const QString guardExe = prog + QStringLiteral("/Kelvoro_guard");
    os::ChildProcess& first = Start(prog);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"))) << S(Dump(prog));
    ASSERT_TRUE(WaitUntil([&] { return ProcessesOf(guardExe).size() == 1; }, 10s));
    const pid_t guard = ProcessesOf(guardExe).front();

    ASSERT_EQ(first.Signal(SIGKILL), 0);
    first.Wait(10000);
    // The guard starts the program again; it adopts the guard and records on.
    ASSERT_TRUE(WaitUntil([&] { return CountLog(prog, QStringLiteral("Recording started")) == 2; }, 30s))
        << S(Dump(prog));
    std::vector<pid_t> restarted = ProcessesOf(exe);
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(ProcessesOf(guardExe), std::vector<pid_t>{guard});
    EXPECT_EQ(CountLog(prog, QStringLiteral("Kelvoro started")), 2);

    // Its normal close ends the guard too.
    os::ForeignProcess again;
    ASSERT_EQ(again.Open(restarted.front(), S(QFileInfo(exe).canonicalFilePath())), 0);
    ASSERT_EQ(again.Signal(SIGTERM), 0);
    EXPECT_EQ(again.WaitExit(30000), 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(guardExe).empty(); }, 10s));
    EXPECT_EQ(CountLog(prog, QStringLiteral("Exit")), 1);
    EXPECT_EQ(Recordings(prog).size(), 2u);
}

} // namespace
