// The real Kelvoro program (offscreen) in program folders of its own, each
// its own data folder, recording the PulseAudio null sink's loopback of
// scripts/test-services into FLAC files: it records on schedule, a
// termination signal ends it cleanly, a second copy on the same data folder
// is refused, and a crash leaves a bug report and a log line.
#include "tests/ui/app/kelvoro_program_fixture.h"

#include <poll.h>
#include <sys/wait.h>

using namespace kelvoro;
using namespace std::chrono_literals;
using test::WaitUntil;

namespace {

using KelvoroE2E = test::KelvoroProgramFixture;
using test::ProcessesOf;
using test::S;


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
    // The restart is told once the new file has its first audio.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !LogFile(prog)
                        .filter(QStringLiteral("Kelvoro was restarted by its watchdog"))
                        .filter(QStringLiteral("resumed at"))
                        .isEmpty();
        },
        30s))
        << S(Dump(prog));

    // Its normal close ends the guard too.
    os::ForeignProcess again;
    ASSERT_EQ(again.Open(restarted.front(), S(QFileInfo(exe).canonicalFilePath())), 0);
    ASSERT_EQ(again.Signal(SIGTERM), 0);
    EXPECT_EQ(again.WaitExit(30000), 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(guardExe).empty(); }, 10s));
    EXPECT_EQ(CountLog(prog, QStringLiteral("Exit")), 1);
    // The restarted program's file; the killed one stays only when the
    // killed encoder had written audio into it (a bare header of silence
    // flac had not flushed yet goes with its entry at the restart; a file
    // that was never handed audio goes when it ends).
    const QStringList files = Recordings(prog);
    EXPECT_TRUE(files.size() == 1u || files.size() == 2u) << S(files.join(' '));
}

} // namespace
