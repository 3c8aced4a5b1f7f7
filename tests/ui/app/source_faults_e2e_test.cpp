// The real Kelvoro program with sources that go away, come late or never
// deliver, on sound servers of each test's own: the default loopback and the
// default input while the PulseAudio server comes up only after the start, a
// JACK server and the client feeding it stopped and started again, Exit while
// a JACK server or the default sound server no longer answers, an internet
// stream's server that keeps its connection open and sends nothing more (a
// new file once it is connected again, and Exit while it sends nothing),
// and an internet stream that never answers for three splits, then Exit and a
// new start. Every file is decoded, its tone measured, and the audio missing
// between files compared with what the log tells.
#include "tests/platform/audio/net/support/stream_test_server.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/support/private_audio_servers.h"
#include "tests/ui/app/recording_program_test.h"

using namespace kelvoro;
using namespace std::chrono_literals;
using test::S;
using test::WaitUntil;

namespace {

class SourceFaultsE2E : public test::RecordingProgramTest {
protected:
    // Changes prog's settings (with the settings of this process loaded
    // from it meanwhile).
    static void Configure(const QString& prog, const std::function<void()>& change)
    {
        InitProgramFolder(prog);
        InitRecorderSettings();
        change();
        Settings->Save(true);
        FreeRecorderSettings();
    }
    // Sets prog to record the private server's tone client.
    static void RecordFromJack(const QString& prog, const test::PrivateJackServer& jack)
    {
        Configure(prog, [&] {
            Settings->DevType = 2;
            Settings->DevID = QStringLiteral("jack:%1").arg(QString::fromStdString(jack.Name()));
            Settings->DevName = QStringLiteral("JACK (%1)").arg(QString::fromStdString(jack.Name()));
            Settings->AsioChan0 = 2; // jack_simple_client:output1, after the two capture ports
            Settings->AsioChan1 = 3;
        });
    }
    // The first file begins and holds 64 KiB.
    static ::testing::AssertionResult RecordsTheFirstFile(const QString& prog)
    {
        if (!WaitLog(prog, QStringLiteral("Recording started"), 20s))
            return ::testing::AssertionFailure() << "no recording started:\n" << S(Dump(prog));
        if (!WaitUntil([&] { return NewestHolds(prog, 1, 64 * 1024); }, 30s))
            return ::testing::AssertionFailure() << "the first file did not reach 64 KiB:\n" << S(Dump(prog));
        return ::testing::AssertionSuccess();
    }
    static int LinesWith(const QString& prog, const QString& part) { return int(LogFile(prog).filter(part).size()); }
    // The left and right tone of a file's loud middle, by zero crossings.
    static std::pair<double, double> ToneOf(const QString& file)
    {
        std::vector<float> got;
        for (int16_t v : test::DecodeWithFfmpeg(file, 2, 48000))
            got.push_back(v / 32768.0f);
        const auto left = test::LoudPart(test::Channel(got, 2, 0), 48000, 0.3, 1.0);
        const auto right = test::LoudPart(test::Channel(got, 2, 1), 48000, 0.3, 1.0);
        return {left.empty() ? 0 : test::ZeroCrossingFrequency(left, 48000),
            right.empty() ? 0 : test::ZeroCrossingFrequency(right, 48000)};
    }
    static double WallSecs() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }
};

TEST_F(SourceFaultsE2E, TheDefaultSourceRecordsWithinSecondsOfASoundServerThatComesLate)
{
    const struct {
        const char* name;
        int devType;
        const char* devId;
    } cases[] = {{"the default loopback", 1, ":defloopback"}, {"the default input", 0, ":default"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString prog = MakeProgram(false, QStringLiteral("prog-%1").arg(c.devType));
        Configure(prog, [&] {
            Settings->DevType = c.devType;
            Settings->DevID = QString::fromLatin1(c.devId);
            Settings->DevName.clear();
        });
        test::PrivateSoundServer server(base.filePath(QStringLiteral("pulse-%1").arg(c.devType)));
        test::ScopedEnv pulse("PULSE_SERVER", server.Address());

        // No server answers: the wait is told once, whatever the retries.
        os::ChildProcess& kelvoro = Start(prog);
        ASSERT_TRUE(
            WaitLog(prog, QStringLiteral("Recording waits: the source cannot be opened; trying again every 1 second.")))
            << S(Dump(prog));
        std::this_thread::sleep_for(6s);
        EXPECT_TRUE(RecordedFiles(prog).isEmpty());

        // The server comes up with a tone playing into its default output.
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.PlayTone(30, 440, 880));
        const double up = WallSecs();
        ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"), 10s)) << S(Dump(prog));
        EXPECT_LT(WallSecs() - up, 3.0) << S(Dump(prog));
        ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 1, 64 * 1024); }, 30s)) << S(Dump(prog));
        ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
        ASSERT_EQ(kelvoro.Wait(30000), 0);

        // A repeated failure is told once, and its end once.
        EXPECT_LE(LinesWith(prog, QStringLiteral("not found")), 1) << S(Dump(prog));
        EXPECT_LE(LinesWith(prog, QStringLiteral("Failed to reinit device")), 1) << S(Dump(prog));
        EXPECT_EQ(CountLog(prog,
                      QStringLiteral("Recording waits: the source cannot be opened; trying again every 1 second.")),
            1);
        EXPECT_EQ(CountLog(prog, QStringLiteral("Input restarted successfully.")), 1) << S(Dump(prog));
        const std::vector<double> told
            = MissingSecondsLogged(prog, QStringLiteral("Recording resumed after the source"));
        ASSERT_EQ(told.size(), 1u) << S(Dump(prog));
        EXPECT_GE(told[0], 6.0);

        // One file, begun with the server's first audio, holding the tone.
        const std::vector<test::Piece> pieces = Pieces(prog);
        ASSERT_EQ(pieces.size(), 1u) << S(Describe(pieces)) << S(Dump(prog));
        EXPECT_GT(pieces[0].start, up - 0.5) << S(Describe(pieces));
        EXPECT_LT(pieces[0].start, up + 3.0) << S(Describe(pieces));
        ExpectWhole(pieces, 2.0);
        const auto [left, right] = ToneOf(pieces[0].file);
        EXPECT_NEAR(left, 440.0, 8.0);
        EXPECT_NEAR(right, 880.0, 8.0);
        server.Stop();
    }
}

TEST_F(SourceFaultsE2E, AJackServerAndItsClientStartedAgainAreRecordedAgainInANewFile)
{
    test::PrivateJackServer jack("kelvoro_src");
    ASSERT_TRUE(jack.Start());
    ASSERT_TRUE(jack.StartClient());
    const QString prog = MakeProgram();
    RecordFromJack(prog, jack);
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(RecordsTheFirstFile(prog));

    // The client and the server stop: the file ends, and no file is begun
    // while they are away.
    jack.StopClient();
    jack.Stop();
    ASSERT_TRUE(WaitUntil([&] { return LinesWith(prog, QStringLiteral("Recording stopped: the source")) == 1; }, 10s))
        << S(Dump(prog));
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(RecordedFiles(prog).size(), 1) << S(Dump(prog));
    EXPECT_EQ(LinesWith(prog, QStringLiteral("Recording started")), 1) << S(Dump(prog));

    // Both come back: the channels are connected again and a new file begins.
    ASSERT_TRUE(jack.Start());
    ASSERT_TRUE(jack.StartClient());
    const double back = WallSecs();
    // An opening that hangs is told with where each thread of the program waits.
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Input restarted successfully."), 15s))
        << S(Dump(prog)) << "\n" << S(test::DescribeThreads(kelvoro.Pid()));
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started (after input loss)"), 5s)) << S(Dump(prog));
    EXPECT_LT(WallSecs() - back, 4.0) << S(Dump(prog));
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 2, 64 * 1024); }, 30s)) << S(Dump(prog));
    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    ASSERT_EQ(kelvoro.Wait(30000), 0);

    const std::vector<test::Piece> pieces = Pieces(prog);
    ASSERT_EQ(pieces.size(), 2u) << S(Describe(pieces)) << S(Dump(prog));
    ExpectWhole(pieces, 2.0);
    for (const test::Piece& p : pieces) {
        const auto [left, right] = ToneOf(p.file);
        EXPECT_NEAR(left, 240.0, 5.0) << S(p.file);
        EXPECT_NEAR(right, 720.0, 8.0) << S(p.file);
    }
    const std::vector<double> told = MissingSecondsLogged(prog, QStringLiteral("Recording resumed after the source"));
    ASSERT_EQ(told.size(), 1u) << S(Dump(prog));
    EXPECT_NEAR(told[0], Gaps(pieces).front(), 0.5) << S(Describe(pieces)) << S(Dump(prog));
}

TEST_F(SourceFaultsE2E, ExitEndsTheProgramWhileAFrozenJackServerHoldsItsSource)
{
    // Exit comes once the reopening worker waits in a request to the server,
    // or at once, so that Exit's own closing of the source waits in one.
    for (const bool afterTheStall : {true, false}) {
        SCOPED_TRACE(afterTheStall ? "Exit while the source is being reopened" : "Exit closing the source itself");
        test::PrivateJackServer jack("kelvoro_frz");
        ASSERT_TRUE(jack.Start());
        ASSERT_TRUE(jack.StartClient());
        const QString prog = MakeProgram(false, afterTheStall ? QStringLiteral("reopening") : QStringLiteral("closing"));
        RecordFromJack(prog, jack);
        os::ChildProcess& first = Start(prog);
        ASSERT_TRUE(RecordsTheFirstFile(prog));

        // The server stops answering.
        jack.Freeze();
        if (afterTheStall) {
            ASSERT_TRUE(WaitUntil(
                [&] { return LinesWith(prog, QStringLiteral("Recording stopped: the source")) == 1; }, 15s))
                << S(Dump(prog));
            std::this_thread::sleep_for(2s);
        }

        // Exit waits 5 s for the source, then ends anyway, with the file
        // recorded before finished and the exit told.
        ASSERT_EQ(first.Signal(SIGTERM), 0);
        ASSERT_EQ(first.Wait(30000), 0) << S(Dump(prog)) << "\n" << S(test::DescribeThreads(first.Pid()));
        EXPECT_EQ(
            LinesWith(prog, QStringLiteral("The source has not answered for 5 s: Kelvoro ends without closing it.")), 1)
            << S(Dump(prog));
        const std::vector<test::Piece> pieces = Pieces(prog);
        ASSERT_EQ(pieces.size(), 1u) << S(Describe(pieces)) << S(Dump(prog));
        ExpectWhole(pieces, 1.0);

        // The next start, with the server answering again, records and finds
        // that the last run ended as it should.
        jack.Thaw();
        os::ChildProcess& second = Start(prog);
        ASSERT_TRUE(WaitUntil([&] { return LinesWith(prog, QStringLiteral("Recording started")) == 2; }, 20s))
            << S(Dump(prog));
        EXPECT_FALSE(WaitUntil([&] { return LinesWith(prog, QStringLiteral("unexpectedly")) > 0; }, 13s))
            << S(Dump(prog));
        EXPECT_EQ(LinesWith(prog, QStringLiteral("restarted by its watchdog")), 0);
        ASSERT_EQ(second.Signal(SIGTERM), 0);
        ASSERT_EQ(second.Wait(30000), 0) << S(Dump(prog));
    }
}

TEST_F(SourceFaultsE2E, ExitEndsTheProgramWhileTheDefaultSoundServerIsFrozen)
{
    // The default source, the default loopback, on a sound server that stops
    // answering just before Exit.
    const QString prog = MakeProgram(false, QStringLiteral("frozen-pulse"));
    Configure(prog, [&] {
        Settings->DevType = 1;
        Settings->DevID = QStringLiteral(":defloopback");
        Settings->DevName.clear();
    });
    test::PrivateSoundServer server(base.filePath(QStringLiteral("pulse-frozen")));
    test::ScopedEnv pulse("PULSE_SERVER", server.Address());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.PlayTone(60, 440, 880));
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(RecordsTheFirstFile(prog));

    server.Freeze();
    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    ASSERT_EQ(kelvoro.Wait(30000), 0) << S(Dump(prog)) << "\n" << S(test::DescribeThreads(kelvoro.Pid()));
    EXPECT_EQ(CountLog(prog, QStringLiteral("Exit")), 1) << S(Dump(prog));
    const std::vector<test::Piece> pieces = Pieces(prog);
    ASSERT_EQ(pieces.size(), 1u) << S(Describe(pieces)) << S(Dump(prog));
    ExpectWhole(pieces, 1.0);
}

TEST_F(SourceFaultsE2E, AStreamServerThatStopsSendingCostsOneNewFileAndExitEndsTheProgramWhileItSendsNothing)
{
    QString error;
    const std::unique_ptr<test::StreamTestServer> server = test::StreamTestServer::Start(&error);
    ASSERT_TRUE(server) << S(error);
    const int rate = test::StreamTestServer::ByteRate(QStringLiteral("tone.mp3"));
    const QString prog = MakeProgram(false, QStringLiteral("stall"));
    // On each connection the server sends 8 s of the tone, then keeps the
    // connection and sends nothing more.
    Configure(prog, [&] {
        Settings->SourceType = 1;
        Settings->SourceURL
            = server->StreamUrl(QStringLiteral("tone.mp3"), QStringLiteral("stall_after=%1").arg(rate * 8));
    });
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"), 20s)) << S(Dump(prog));
    // The file ends once what the reader holds is recorded. The connection's
    // read time-out then ends it (its decoder handing on its last frame a
    // few seconds after the file ended), and the reader connects again.
    const QString stopped
        = QStringLiteral("Recording stopped: the source stopped delivering; recording goes on in a new file.");
    ASSERT_TRUE(WaitLog(prog, stopped, 30s)) << S(Dump(prog));
    const QString resumed = QStringLiteral("Recording resumed after the source stopped delivering");
    ASSERT_TRUE(WaitUntil([&] { return LinesWith(prog, resumed) == 1; }, 40s)) << S(Dump(prog));
    // Exit while the second connection sends nothing and the reader still
    // waits for its bytes (the read time-out is 10 s).
    const int stops = CountLog(prog, stopped);
    ASSERT_TRUE(WaitUntil([&] { return CountLog(prog, stopped) > stops; }, 30s)) << S(Dump(prog));
    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    ASSERT_EQ(kelvoro.Wait(30000), 0) << S(Dump(prog)) << "\n" << S(test::DescribeThreads(kelvoro.Pid()));
    EXPECT_EQ(CountLog(prog, QStringLiteral("Exit")), 1) << S(Dump(prog));
    EXPECT_EQ(LinesWith(prog, QStringLiteral("has not answered")), 0) << S(Dump(prog));

    // One file for each connection, each of them the tone, and no file
    // without audio between them; the gap between them is told.
    const std::vector<test::Piece> pieces = Pieces(prog);
    ASSERT_EQ(pieces.size(), 2u) << S(Describe(pieces)) << S(Dump(prog));
    ExpectWhole(pieces, 5.0);
    for (const test::Piece& p : pieces) {
        const auto [left, right] = ToneOf(p.file);
        EXPECT_NEAR(left, test::StreamTestServer::kToneHz, 10.0) << S(p.file);
        EXPECT_NEAR(right, test::StreamTestServer::kToneHz, 10.0) << S(p.file);
    }
    EXPECT_EQ(RecordedFiles(prog).size(), 2) << S(Describe(pieces));
    const std::vector<double> told = MissingSecondsLogged(prog, resumed);
    ASSERT_EQ(told.size(), 1u) << S(Dump(prog));
    EXPECT_NEAR(told[0], Gaps(pieces).front(), 1.0) << S(Describe(pieces)) << S(Dump(prog));
}

TEST_F(SourceFaultsE2E, AStreamThatNeverAnswersMakesNoFileForThreeSplitsAndExitIsNoCrashAtTheNextStart)
{
    const QString prog = MakeProgram();
    Configure(prog, [] {
        Settings->SourceType = 1;
        Settings->SourceURL = QStringLiteral("http://127.0.0.1:9/kelvoro-nothing-here");
        Settings->iSplitMin = 1;
    });
    os::ChildProcess& first = Start(prog);
    const QString waits
        = QStringLiteral("Recording waits: the source delivers nothing; recording starts when it does.");
    ASSERT_TRUE(WaitLog(prog, waits, 20s)) << S(Dump(prog));
    // The start and two splits pass.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime secondSplit
        = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute())).addSecs(120).addMSecs(2500);
    while (QDateTime::currentDateTime() < secondSplit)
        std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(RecordedFiles(prog).isEmpty());
    EXPECT_TRUE(Pieces(prog).empty());
    EXPECT_EQ(LinesWith(prog, QStringLiteral("Recording started")), 0) << S(Dump(prog));
    EXPECT_EQ(CountLog(prog, waits), 1) << S(Dump(prog));

    ASSERT_EQ(first.Signal(SIGTERM), 0); // as Exit
    ASSERT_EQ(first.Wait(30000), 0);
    EXPECT_EQ(CountLog(prog, QStringLiteral("Exit")), 1);

    Start(prog);
    ASSERT_TRUE(WaitUntil([&] { return CountLog(prog, QStringLiteral("Kelvoro started")) == 2; }, 20s));
    // A restart line would come within 10 s of the start (once what the
    // last run left is measured).
    EXPECT_FALSE(WaitUntil([&] { return LinesWith(prog, QStringLiteral("unexpectedly")) > 0; }, 13s)) << S(Dump(prog));
    EXPECT_EQ(LinesWith(prog, QStringLiteral("restarted by its watchdog")), 0);
}

} // namespace
