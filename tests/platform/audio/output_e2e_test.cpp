// Playback on a real PulseAudio device: the null sink "kelvoro_null" that
// scripts/test-services starts; what is played is recorded back from its
// monitor.
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/sink_recording.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <thread>

using namespace kelvoro::audio;
namespace kt = kelvoro::test;
using namespace std::chrono_literals;

namespace {

// Each test runs against real services, with the no-sound device set up as well. A test
// initialises the output it needs itself and gives it back with Free() at its end, because
// initialised devices outlive a single test: the push stream test accepts that device 1 may
// already be there.
class OutputE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(kt::EnsureAudioServices(&error)) << error.toStdString();
        kt::EnsureNoSoundDevice();
    }
};

TEST_F(OutputE2E, PlaysAFileOnTheSinkWithPauseSeekAndVolume)
{
    const int device = kt::FindOutputDevice(kt::kNullSink, 10s);
    ASSERT_GE(device, 2) << "the null sink " << kt::kNullSink << " is not there";
    ASSERT_TRUE(Init(device, 44100));

    QTemporaryDir dir;
    const std::string wav = dir.filePath("tone.wav").toStdString();
    // One second of a 1 kHz sine at peak 0.5, on both channels. The frequency and level checks at
    // the end of the test measure against these two numbers.
    ASSERT_TRUE(kt::WriteWav16(wav, 44100, 2, kt::ToS16(kt::Sine(44100, 2, 44100, 1000, 0.5f))));
    const Handle h = StreamCreateFile(wav, 0, 0, SAMPLE_FLOAT | AUDIO_UNICODE);
    ASSERT_NE(h, 0u) << LastError();

    // Recording starts before playback so that the onset of the tone is captured. It is declared
    // after the directory, so it is destroyed first and its file never loses the directory under
    // it.
    kt::SinkRecording rec(dir.filePath("capture.raw"), 2);
    ASSERT_TRUE(rec.Recording()) << "parecord does not record the null sink's monitor";

    ASSERT_TRUE(ChannelPlay(h, false));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
    // A position above zero shows that playback has really begun, so the pause below interrupts
    // running audio and not a start that is still pending.
    ASSERT_TRUE(kt::WaitUntil([&] { return ChannelGetPosition(h) > 0; }, 3s));
    ASSERT_TRUE(ChannelPause(h));
    // A block already under way may still move the position just after the pause. The first wait
    // lets that settle, and the two readings 150 ms apart must then be equal.
    std::this_thread::sleep_for(50ms);
    const int64_t paused = ChannelGetPosition(h);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(ChannelGetPosition(h), paused);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PAUSED);
    ASSERT_TRUE(ChannelPlay(h, false));
    ASSERT_TRUE(ChannelSetAttribute(h, ATTRIB_VOL, 1.0f));
    ASSERT_TRUE(kt::WaitUntil([&] { return ChannelIsActive(h) == ACTIVE_STOPPED; }, 5s));
    EXPECT_EQ(ChannelGetPosition(h), ChannelGetLength(h));
    // The channel reports its end before the sound has passed through the server, so the recorder
    // gets a little longer to catch the tail.
    std::this_thread::sleep_for(300ms);
    const std::vector<float> recorded = rec.Stop();

    // The monitor heard the tone: 1 kHz at the level it was played.
    const float* s = recorded.data();
    // The capture is interleaved stereo, two floats to a frame, and the scans below look at the
    // left channel only.
    const size_t frames = recorded.size() / 2;
    size_t first = 0;
    while (first < frames && std::fabs(s[first * 2]) < 0.05f)
        ++first;
    ASSERT_LT(first + 24000, frames) << "no audio reached the sink";
    // Judge the stretch that plays without a break: the end of the file after
    // the pause. The pause itself falls early, at a moment that depends on
    // the server's buffering, so a window near the start may hold its gap.
    size_t last = frames;
    // Scans back from the end of the capture, leaving last one past the final loud frame and so
    // dropping the silence recorded after the tone.
    while (last > first && std::fabs(s[(last - 1) * 2]) < 0.05f)
        --last;
    ASSERT_GT(last, first + 24000) << "too little of the tone after the pause";
    // The window holds 19200 frames and ends 2400 before the last loud one, so it starts 21600
    // before it. With last more than 24000 past first, it also starts over 2400 frames after the
    // onset, clear of both edges.
    const float* steady = s + (last - 2400 - 19200) * 2;
    EXPECT_NEAR(kt::MeasureFrequency(steady, 19200, 2, kt::SinkRecording::kRate), 1000.0, 5.0);
    // The RMS of a sine is its peak divided by the square root of two, here 0.5 / 1.414 = 0.354.
    EXPECT_NEAR(kt::Rms(steady, 19200, 2), 0.5 / std::sqrt(2.0), 0.05);

    // Releasing the device ends and frees what plays on it.
    ASSERT_TRUE(SetDevice(device));
    ASSERT_TRUE(Free());
    ChannelInfo info;
    EXPECT_FALSE(ChannelGetInfo(h, &info));
}

TEST_F(OutputE2E, APushStreamPlaysLiveInputOnTheDefaultDevice)
{
    // Device 1 may be initialised already, which is fine here. Any other error fails the test.
    if (!Init(1, 44100)) {
        ASSERT_EQ(LastError(), AUDIO_ERROR_ALREADY);
    }
    // Streams and Free() go by the calling thread's current device, so it is chosen explicitly in
    // case Init did not do it.
    ASSERT_TRUE(SetDevice(1));
    const Handle h = StreamCreatePush(48000, 2, SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    const std::vector<float> block = kt::Sine(48000, 2, 4800, 440, 0.2f);
    // Four blocks of 4800 frames at 48 kHz make 0.4 s of sound, well inside the 3 s wait below.
    for (int i = 0; i < 4; ++i)
        StreamPutData(h, block.data(), static_cast<uint32_t>(block.size() * 4));
    ASSERT_TRUE(ChannelPlay(h, false)) << "error " << LastError();
    // A push stream that runs dry is stalled and not stopped, since more data may still come.
    ASSERT_TRUE(kt::WaitUntil([&] { return ChannelIsActive(h) == ACTIVE_STALLED; }, 3s));
    EXPECT_GT(ChannelGetPosition(h), 0);
    ASSERT_TRUE(Free());
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
}

TEST_F(OutputE2E, APausedPlaybackIsFreedStoppedOrRestartedAtOnce)
{
    // Paused, the device makes no room, so the playing thread waits in its
    // write: freeing or restarting must not wait for it.
    const int device = kt::FindOutputDevice(kt::kNullSink, 10s);
    ASSERT_GE(device, 2);
    ASSERT_TRUE(Init(device, 48000));
    QTemporaryDir dir;
    const std::string wav = dir.filePath("long.wav").toStdString();
    // Four seconds of audio, so that no round can reach the end of the file by itself.
    ASSERT_TRUE(kt::WriteWav16(wav, 48000, 2, kt::ToS16(kt::Sine(48000, 2, 48000 * 4, 440, 0.3f))));
    enum class Then { Free, Stop, PlayAgain };
    // Each round opens its own stream, because the first one ends with its handle freed.
    for (const Then then : {Then::Free, Then::Stop, Then::PlayAgain}) {
        SCOPED_TRACE(then == Then::Free ? "free" : then == Then::Stop ? "stop" : "play again from the start");
        const Handle h = StreamCreateFile(wav, 0, 0, SAMPLE_FLOAT);
        ASSERT_NE(h, 0u) << LastError();
        ASSERT_TRUE(ChannelPlay(h, false));
        ASSERT_TRUE(kt::WaitUntil([&] { return ChannelGetPosition(h) > 0; }, 3s));
        ASSERT_TRUE(ChannelPause(h));
        // Time enough for the playing thread to fill what room the device has left and block in
        // its write.
        std::this_thread::sleep_for(300ms);
        const auto t0 = std::chrono::steady_clock::now();
        switch (then) {
        case Then::Free: ASSERT_TRUE(StreamFree(h)); break;
        case Then::Stop: ASSERT_TRUE(ChannelStop(h)); break;
        case Then::PlayAgain: ASSERT_TRUE(ChannelPlay(h, true)); break;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
        if (then == Then::Stop) {
            EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
        }
        if (then == Then::PlayAgain) {
            EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
            // The baseline is read after the restart, so any later growth shows that the playing
            // thread is running again.
            const int64_t from = ChannelGetPosition(h);
            EXPECT_TRUE(kt::WaitUntil([&] { return ChannelGetPosition(h) > from; }, 3s)) << "it plays on";
        }
        // The other two rounds still hold a live handle. Freeing it has the same time limit, once
        // on a stopped channel and once on a playing one.
        if (then != Then::Free) {
            const auto t1 = std::chrono::steady_clock::now();
            ASSERT_TRUE(StreamFree(h));
            EXPECT_LT(std::chrono::steady_clock::now() - t1, 200ms);
        }
    }
    ASSERT_TRUE(Free());
}

} // namespace
