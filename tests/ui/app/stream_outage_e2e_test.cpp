// The real Kelvoro program recording an internet stream (icecast2 of
// scripts/test-services, fed a 1 kHz tone by ffmpeg) while the server goes
// away and comes back: the file ends when the stream stops delivering, none
// is begun while it is away, and a new one begins when it delivers again,
// the stretch missing told as the decoded files show it.
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/support/icecast_service.h"
#include "tests/ui/app/recording_program_test.h"

#include <QCoreApplication>

using namespace kelvoro;
using namespace std::chrono_literals;
using test::S;
using test::WaitUntil;

namespace {

// Adds an ffmpeg source client to the program fixture. The test stops and restarts the server and
// the feeder separately, so each can be away without the other.
class StreamOutageE2E : public test::RecordingProgramTest {
protected:
    void SetUp() override
    {
        RecordingProgramTest::SetUp();
        // Services already running are used as they are, and they are started only when the status
        // call fails. TearDown leaves them running.
        if (!test::RunTestServices(QStringLiteral("status"))) {
            ASSERT_TRUE(test::RunTestServices(QStringLiteral("start"))) << "the test services did not start";
        }
        password = test::IcecastCredential("source");
        ASSERT_FALSE(password.isEmpty());
    }
    void TearDown() override
    {
        StopFeeder();
        RecordingProgramTest::TearDown();
    }
    // Feeds the sine to the mount until it is stopped. The option -re paces ffmpeg at real time;
    // without it the tone would be sent as fast as it can be encoded, and a stretch missing from
    // the stream would no longer match seconds on the clock.
    void StartFeeder()
    {
        os::SpawnOptions o;
        o.in = os::StdStream::Null;
        o.out = os::StdStream::Null;
        o.err = os::StdStream::Null; // it complains when the server goes
        ASSERT_EQ(os::Spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                "sine=frequency=1000:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a",
                                "128k", "-content_type", "audio/mpeg", "-f", "mp3",
                                S(QStringLiteral("icecast://source:%1@127.0.0.1:%2%3")
                                        .arg(password)
                                        .arg(test::kIcecastPort)
                                        .arg(mount))},
                      o, feeder),
            0);
    }
    // Can be called at any time and more than once: a feeder that already ended when its server
    // went away is only waited for, a running one is killed first, and the fresh ChildProcess
    // makes a second call, such as the one in TearDown, do nothing.
    void StopFeeder()
    {
        if (feeder.Valid() && !feeder.HasExited())
            feeder.Signal(SIGKILL);
        if (feeder.Valid())
            feeder.Wait(10000);
        feeder = os::ChildProcess();
    }
    // The process id keeps test processes that share one server off each other's mounts. The name
    // stays the same within a test, so the second feeder returns to the address the program is
    // recording.
    QString mount = QStringLiteral("/kelvoro-outage-%1.mp3").arg(QCoreApplication::applicationPid());
    QString password;
    os::ChildProcess feeder;
};

TEST_F(StreamOutageE2E, AServerThatGoesAwayAndComesBackCostsANewFileAndTheGapIsTold)
{
    StartFeeder();
    const QString prog = MakeProgram();
    InitProgramFolder(prog);
    InitRecorderSettings();
    Settings->SourceType = 1;
    Settings->SourceURL = QStringLiteral("http://127.0.0.1:%1%2").arg(test::kIcecastPort).arg(mount);
    Settings->Save(true);
    FreeRecorderSettings();
    os::ChildProcess& kelvoro = Start(prog);
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started"), 40s)) << S(Dump(prog));
    // The first file must hold some sound before the outage, or its length and tone could not be
    // checked at the end.
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 1, 64 * 1024); }, 30s)) << S(Dump(prog));

    ASSERT_TRUE(test::RunTestServices(QStringLiteral("stop-icecast")));
    StopFeeder();
    // What the stream had buffered is recorded first.
    ASSERT_TRUE(WaitLog(prog,
        QStringLiteral("Recording stopped: the source stopped delivering; recording goes on in a new "
                       "file."),
        30s))
        << S(Dump(prog));
    // A fixed sleep, because the check is that nothing happens: with the server still away, a file
    // begun too early would make the count 2.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(RecordedFiles(prog).size(), 1) << S(Dump(prog));

    ASSERT_TRUE(test::RunTestServices(QStringLiteral("start-icecast")));
    StartFeeder();
    ASSERT_TRUE(WaitLog(prog, QStringLiteral("Recording started (after input loss)"), 40s)) << S(Dump(prog));
    ASSERT_TRUE(WaitUntil([&] { return NewestHolds(prog, 2, 64 * 1024); }, 30s)) << S(Dump(prog));
    // The program has to end by itself with exit code 0 before the files are decoded, so that the
    // second one is finished too.
    ASSERT_EQ(kelvoro.Signal(SIGTERM), 0);
    ASSERT_EQ(kelvoro.Wait(30000), 0);

    const std::vector<test::Piece> pieces = Pieces(prog);
    ASSERT_EQ(pieces.size(), 2u) << S(Describe(pieces)) << S(Dump(prog));
    ExpectWhole(pieces, 3.0);
    for (const test::Piece& p : pieces) {
        std::vector<float> mono;
        for (int16_t v : test::DecodeWithFfmpeg(p.file, 1, 48000))
            mono.push_back(v / 32768.0f);
        const auto loud = test::LoudPart(mono, 48000, 0.5, 1.0);
        ASSERT_FALSE(loud.empty()) << S(p.file);
        // Pitch shows that the sound kept its speed: 44100 Hz samples taken for 48000 Hz ones
        // would read as about 1088 Hz, far outside the 10 Hz allowed.
        EXPECT_NEAR(test::ZeroCrossingFrequency(loud, 48000), 1000.0, 10.0) << S(p.file);
    }
    const std::vector<double> told
        = MissingSecondsLogged(prog, QStringLiteral("Recording resumed after the source stopped delivering"));
    // Two files have one gap between them, so exactly one message may tell of it, and its seconds
    // must agree with the gap measured from the files.
    ASSERT_EQ(told.size(), 1u) << S(Dump(prog));
    EXPECT_NEAR(told[0], test::RecordingProgramTest::Gaps(pieces).front(), 1.0) << S(Describe(pieces)) << S(Dump(prog));
}

} // namespace
