// The real Kelvoro program meeting the faults a station meets: its encoder
// killed, its save folder made read-only across a split, its sound server
// missing at the start and killed while it records, the program itself
// killed again and again under its watchdog, and damaged settings and
// archive index files. Every recording is decoded and the audio missing
// between files is measured against the archive index's times; each fault
// must be short and told in the log with the seconds it cost.
#include "tests/support/private_audio_servers.h"
#include "tests/ui/app/recording_program_test.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

using namespace kelvoro;
using namespace std::chrono_literals;
using test::ProcessesOf;
using test::S;
using test::WaitUntil;

namespace {

class RecordingFaultsE2E : public test::RecordingProgramTest { };
using test::Piece;

TEST_F(RecordingFaultsE2E, KilledThreeTimesWithinTwentySecondsUnderItsWatchdogEachGapIsShortAndTold)
{
    const QString prog = MakeProgram(true);
    const QString exe = QFileInfo(prog + QStringLiteral("/Kelvoro")).canonicalFilePath();
    const QString guardExe = prog + QStringLiteral("/Kelvoro_guard");
    Start(prog, std::string()); // the guard's own waits
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"))) << S(Dump(prog));
    ASSERT_TRUE(WaitUntil([&] { return ProcessesOf(guardExe).size() == 1; }, 10s));

    std::mt19937 rng(11);
    std::uniform_int_distribution<int> moment(300, 2500);
    const auto firstKill = std::chrono::steady_clock::now();
    // For each kill, how long the test saw the program down: from the kill
    // until the next run's start was in the log.
    std::vector<double> down;
    std::chrono::steady_clock::time_point killedAt;
    for (int kill = 1; kill <= 3; ++kill) {
        // Recording, its file begun, then killed at a moment of its own.
        ASSERT_TRUE(WaitUntil([&] { return CountLog(prog, QStringLiteral("Recording started")) == kill; }, 30s))
            << S(Dump(prog));
        if (kill > 1)
            down.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - killedAt).count());
        // The encoder has written audio into this run's file (a file killed
        // before it holds any goes at the next start, with its entry): 8 KiB,
        // half a second. lame writes its file 4 KiB at a time, and a file
        // killed with only its first 4 KiB decodes to 0.2 s, which the check
        // of every file below (more than 0.2 s) leaves no room for.
        ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, kill, 8192); }, 30s)) << S(Dump(prog));
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(rng)));
        const std::vector<pid_t> running = ProcessesOf(exe);
        ASSERT_EQ(running.size(), 1u);
        os::ForeignProcess p;
        ASSERT_EQ(p.Open(running.front(), S(exe)), 0);
        ASSERT_EQ(p.Signal(SIGKILL), 0);
        killedAt = std::chrono::steady_clock::now();
        ASSERT_EQ(p.WaitExit(10000), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - firstKill, 20s);
    ASSERT_TRUE(WaitUntil([&] { return CountLog(prog, QStringLiteral("Recording started")) == 4; }, 30s))
        << S(Dump(prog));
    down.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - killedAt).count());
    // The restart lines come once the unfinished file is measured.
    ASSERT_TRUE(WaitUntil([&] { return MissingSecondsLogged(prog, QStringLiteral("restarted by its watchdog")).size() == 3; },
                          20s))
        << S(Dump(prog));
    // The last run's file holds about a second of audio before the close.
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 4, 16384); }, 30s)) << S(Dump(prog));
    Close(prog);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(guardExe).empty(); }, 10s));

    const std::vector<Piece> pieces = Pieces(prog);
    ASSERT_EQ(pieces.size(), 4u) << S(Describe(pieces)) << S(Dump(prog));
    for (const Piece& p : pieces) {
        // Every interrupted file got its real length at the next start.
        EXPECT_GT(p.seconds, 0.2) << S(p.file);
        EXPECT_NEAR(p.length, p.seconds, 1.0) << S(p.file);
    }
    const std::vector<double> gaps = Gaps(pieces);
    const std::vector<double> told = MissingSecondsLogged(prog, QStringLiteral("restarted by its watchdog"));
    ASSERT_EQ(told.size(), 3u);
    ASSERT_EQ(down.size(), gaps.size());
    for (size_t i = 0; i < gaps.size(); ++i) {
        // No more audio is lost than while the program was down, give or
        // take the second lame had not written yet when it was killed. How
        // quickly the watchdog brings it back depends on the machine's load:
        // bench/restart_bench measures that, not this test.
        EXPECT_LE(gaps[i], down[i] + 1.0) << "kill " << i + 1 << "\n" << S(Describe(pieces));
        EXPECT_NEAR(told[i], gaps[i], 0.5) << "kill " << i + 1 << "\n" << S(Describe(pieces)) << S(Dump(prog));
    }
    EXPECT_FALSE(HiddenNamesLeft(prog));
}

TEST_F(RecordingFaultsE2E, AKilledEncoderIsFollowedByANewFileWithinSecondsAndItsFileKeepsItsRealLength)
{
    const QString prog = MakeProgram();
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"))) << S(Dump(prog));
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 1, 16384); }, 30s)) << S(Dump(prog));
    const std::vector<pid_t> encoders = ChildrenNamed(kelvoro.Pid(), QStringLiteral("lame"));
    ASSERT_EQ(encoders.size(), 1u);
    ASSERT_EQ(::kill(encoders.front(), SIGKILL), 0);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started (resumed)"), 10s)) << S(Dump(prog));
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 2, 16384); }, 30s)) << S(Dump(prog));
    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    ASSERT_EQ(kelvoro.Wait(30000), 0);

    const std::vector<Piece> pieces = Pieces(prog);
    ASSERT_EQ(pieces.size(), 2u) << S(Describe(pieces)) << S(Dump(prog));
    // The dead file keeps its entry with the length of what it holds (the
    // killed encoder's unwritten output is lost with it).
    EXPECT_NEAR(pieces[0].length, pieces[0].seconds, 1.0) << S(Describe(pieces));
    // About a second on a quiet machine (bench/restart_bench measures it);
    // the bound only tells seconds from the minutes of a missed retry, and
    // holds on a crowded machine.
    const double gap = Gaps(pieces).front();
    EXPECT_LE(gap, 10.0) << S(Describe(pieces));
    const std::vector<double> told = MissingSecondsLogged(prog, QStringLiteral("Recording resumed after the encoder of"));
    ASSERT_EQ(told.size(), 1u) << S(Dump(prog));
    EXPECT_LE(told[0], gap + 0.2) << S(Describe(pieces)) << S(Dump(prog));
}

TEST_F(RecordingFaultsE2E, ASaveFolderUnwritableAcrossASplitIsWaitedForAndRecordingResumesOnceWritable)
{
    const QString prog = MakeProgram();
    const QString rec = prog + QStringLiteral("/rec");
    ASSERT_TRUE(QDir().mkpath(rec));
    // Unwritable for root too: the folder made immutable (no new names in
    // it; a file open for writing goes on).
    struct Writable {
        QString folder;
        ~Writable() { test::RunProgram(QStringLiteral("chattr"), {QStringLiteral("-i"), folder}); }
    } restore{rec};
    InitProgramFolder(prog);
    InitRecorderSettings();
    Settings->iSplitMin = 1;
    Settings->Save(true);
    FreeRecorderSettings();

    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"))) << S(Dump(prog));
    // A file is being written before the folder becomes read-only.
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 1, 1); }, 30s)) << S(Dump(prog));
    if (!test::RunProgram(QStringLiteral("chattr"), {QStringLiteral("+i"), rec}))
        GTEST_SKIP() << "cannot make a folder immutable here";
    // The program may have begun within a second or two of a minute's end,
    // so that a split came before the folder became read-only: the files
    // made until now, and one more once it is writable again.
    const qsizetype before = RecordedFiles(prog).size();
    // The split cannot make its file: recording waits for the folder.
    ASSERT_TRUE(WaitLog(prog,
                        QStringLiteral("Recording waits: the save folder %1/rec cannot be written; trying again every 2 s.")
                            .arg(prog),
                        75s))
        << S(Dump(prog));
    // The encoder that could not make its file blames the folder, not the
    // recording format.
    EXPECT_TRUE(Dump(prog).contains(QStringLiteral(": recordings cannot be written to the folder %1 (").arg(rec)))
        << S(Dump(prog));
    EXPECT_FALSE(Dump(prog).contains(QStringLiteral("Please check recording format"))) << S(Dump(prog));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(test::RunProgram(QStringLiteral("chattr"), {QStringLiteral("-i"), rec}));
    const auto writable = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started (resumed)"), 20s)) << S(Dump(prog));
    // Within a retry or two (every 2 s); loose enough for a crowded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - writable, 10s);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    ASSERT_EQ(kelvoro.Wait(30000), 0);

    const std::vector<Piece> pieces = Pieces(prog);
    ASSERT_EQ(pieces.size(), size_t(before) + 1) << S(Describe(pieces)) << S(Dump(prog));
    const double gap = Gaps(pieces).back();
    // The gap of the failed split only: on a crowded machine the source may
    // also come late at the start, which is told in a line of its own.
    const std::vector<double> told =
        MissingSecondsLogged(prog, QStringLiteral("Recording resumed after the encoder"));
    ASSERT_EQ(told.size(), 1u) << S(Dump(prog));
    // What is told never exceeds the gap measured in the files, and covers
    // at least the second the folder stayed unwritable. (It is counted from
    // the moment the failed split's encoder was seen to end, a moment after
    // the file before it ended.)
    EXPECT_LE(told[0], gap + 0.5) << S(Describe(pieces)) << S(Dump(prog));
    EXPECT_GE(told[0], 1.0) << S(Describe(pieces)) << S(Dump(prog));
}

using test::PrivateSoundServer;

TEST_F(RecordingFaultsE2E, WithoutItsSoundServerNothingIsRecordedUntilItIsBackAndAKilledServerCostsSeconds)
{
    const QString prog = MakeProgram();
    InitProgramFolder(prog);
    InitRecorderSettings();
    Settings->DevID = QStringLiteral("kv_private.monitor");
    Settings->Save(true);
    FreeRecorderSettings();
    PrivateSoundServer server(base.filePath(QStringLiteral("pulse")));
    test::ScopedEnv pulse("PULSE_SERVER", "unix:" + S(server.Socket()));

    // No server at the start: the wait is told, and nothing is started.
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(
        WaitLog(prog, QStringLiteral("Recording waits: the source cannot be opened; trying again every 1 second.")))
        << S(Dump(prog));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(CountLog(prog, QStringLiteral("Recording started")), 0) << S(Dump(prog));
    EXPECT_TRUE(RecordedFiles(prog).isEmpty());

    // The server comes: recording starts by itself. (It takes about 2 s on a
    // quiet machine; how long is what bench/restart_bench measures, and the
    // 10 s here leave room for a crowded one.)
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"), 10s)) << S(Dump(prog));
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 1, 16384); }, 30s)) << S(Dump(prog));

    // The server is killed and comes back: the file ends at once, none is
    // begun while the server is away, and a new one follows by itself.
    server.Stop();
    ASSERT_TRUE(WaitUntil(
        [&] { return !LogFile(prog).filter(QStringLiteral("Recording stopped: the source")).isEmpty(); }, 10s))
        << S(Dump(prog));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(RecordedFiles(prog).size(), 1) << S(Dump(prog));
    ASSERT_TRUE(server.Start());
    // The first return's line is in the log already: the second is waited for.
    ASSERT_TRUE(WaitUntil([&] { return CountLog(prog, QStringLiteral("Input restarted successfully.")) == 2; }, 10s))
        << S(Dump(prog));
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 2, 16384); }, 30s)) << S(Dump(prog));
    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    ASSERT_EQ(kelvoro.Wait(30000), 0);

    const std::vector<Piece> pieces = Pieces(prog);
    ASSERT_EQ(pieces.size(), 2u) << S(Describe(pieces)) << S(Dump(prog));
    for (const Piece& p : pieces)
        EXPECT_GT(p.seconds, 0.5) << S(Describe(pieces));  // no file that holds nothing
    // Each wait's end is told: the late server's, then the kill's, from the
    // last block before the kill to the new file's first sample, which is
    // what the files show is missing.
    const std::vector<double> told = MissingSecondsLogged(prog, QStringLiteral("Recording resumed after the source"));
    ASSERT_EQ(told.size(), 2u) << S(Dump(prog));
    EXPECT_NEAR(told[1], Gaps(pieces).front(), 0.5) << S(Describe(pieces)) << S(Dump(prog));
    EXPECT_GE(told[1], 4.0) << S(Describe(pieces)) << S(Dump(prog));
}

TEST_F(RecordingFaultsE2E, DamagedSettingsAndIndexAreReadFromTheirBackupsAndTheLogSaysSo)
{
    const QString prog = MakeProgram();
    // One clean run makes the index and both backups.
    {
        os::ChildProcess& first = Start(prog);
        ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"))) << S(Dump(prog));
        ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 1, 4096); }, 30s)) << S(Dump(prog));
        ASSERT_EQ(first.Signal(SIGTERM), 0);
        ASSERT_EQ(first.Wait(30000), 0);
    }
    const QFileInfoList firstRun = RecordedFiles(prog);
    const QString xml = prog + QStringLiteral("/logger.xml");
    const QString index = prog + QStringLiteral("/Log/KelvoroArchive.xml");
    const QByteArray goodIndex = test::ReadFileBytes(index);
    ASSERT_TRUE(test::WriteFileBytes(xml, test::ReadFileBytes(xml).left(200)));
    ASSERT_TRUE(test::WriteFileBytes(index, goodIndex.left(goodIndex.size() / 2)));

    os::ChildProcess& second = Start(prog);
    // The schedule came from the backup: it records.
    ASSERT_TRUE(WaitUntil([&] { return CountLog(prog, QStringLiteral("Recording started")) == 2; }, 20s)) << S(Dump(prog));
    // A file that holds nothing would go with its entry at the end. The
    // second run's file is the one the first run did not make: begun in the
    // same second, its name carries " (1)" and sorts before the first one's.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const QFileInfo& f : RecordedFiles(prog))
                if (!firstRun.contains(f) && f.size() >= 4096)
                    return true;
            return false;
        },
        30s))
        << S(Dump(prog));
    ASSERT_EQ(second.Signal(SIGTERM), 0);
    ASSERT_EQ(second.Wait(30000), 0);
    int settings = 0, archive = 0;
    for (const QString& l : LogFile(prog)) {
        settings += l.contains(QStringLiteral("Error: the settings file %1 is damaged").arg(xml))
                    && l.contains(QStringLiteral("read from the backup")) ? 1 : 0;
        archive += l.contains(QStringLiteral("Error: the archive index %1 is damaged").arg(index))
                   && l.contains(QStringLiteral("(1 entry)")) ? 1 : 0;
    }
    EXPECT_EQ(settings, 1) << S(Dump(prog));
    EXPECT_EQ(archive, 1) << S(Dump(prog));
    EXPECT_EQ(QDir(prog).entryList({QStringLiteral("logger.xml.damaged-*")}, QDir::Files).size(), 1);
    EXPECT_EQ(QDir(prog + QStringLiteral("/Log")).entryList({QStringLiteral("KelvoroArchive.xml.damaged-*")}, QDir::Files).size(), 1);
    // Both runs' files are listed.
    EXPECT_EQ(Pieces(prog).size(), 2u) << S(Dump(prog));
}

} // namespace
