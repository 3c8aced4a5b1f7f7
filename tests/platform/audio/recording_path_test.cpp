// The recorder's audio path on the test back end: a counting device, a
// capture callback that puts each block into a push stream and pulls the
// mixer for what is queued (with a peak meter on it, as the recorder has),
// and an encoder program that writes what it gets to a file. Every sample
// the device produced must reach the file once, in order.
#include "platform/audio/audio.h"
#include "platform/audio/testing/test_backend.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

using namespace kelvoro::audio;
namespace kt = kelvoro::test;
namespace tb = kelvoro::audio::testbackend;

namespace {

// Checks that 16-bit and float capture alike come through push stream, mixer and encoder with no
// frame lost, doubled or moved. The capture callbacks hand their blocks to Block with the Path as
// user pointer; Block queues the data and at once pulls the mixer, and that pull runs the peak
// meter and feeds the encoder. The test body builds this chain before the device starts, since the
// callbacks use both handles. It then frees the device, lets the encoder finish and only after
// that reads the file, so that both frame counts stand still when they are compared.
struct Path {
    Handle push = 0;
    Handle mixer = 0;
    std::vector<float> pull = std::vector<float>(48000 * 2);
    std::atomic<float> peak{0};

    void Block(const void* data, uint32_t bytes)
    {
        StreamPutData(push, data, bytes);
        const int64_t queued = StreamPutData(push, nullptr, 0);
        // The push stream may be 16-bit while the mixer is float, so the count goes through
        // seconds: 480 queued 16-bit stereo frames are 1920 bytes or 0.01 s, and 1.05 times that
        // is about 4032 bytes of float. The source is added with MIXER_CHAN_LIMIT, so the surplus
        // empties the queue without adding silence.
        const int64_t want = ChannelSeconds2Bytes(mixer, ChannelBytes2Seconds(push, queued) * 1.05);
        // The buffer holds 96000 floats, one second of stereo, and the cap keeps a larger request
        // inside it.
        ChannelGetData(mixer, pull.data(), uint32_t(std::min<int64_t>(want, int64_t(pull.size() * 4))));
    }
    static bool Record(uint32_t, const void* b, uint32_t n, void* u)
    {
        static_cast<Path*>(u)->Block(b, n);
        return true;
    }
    static uint32_t Wasapi(void* b, uint32_t n, void* u)
    {
        static_cast<Path*>(u)->Block(b, n);
        return 1;
    }
    static uint32_t Asio(bool, uint32_t, void* b, uint32_t n, void* u)
    {
        static_cast<Path*>(u)->Block(b, n);
        return 1;
    }
    static void Peak(Handle, Handle, float* buffer, uint32_t length, void* u)
    {
        float p = 0;
        for (uint32_t i = 0; i < length / 4; ++i)
            p = std::max(p, std::fabs(buffer[i]));
        // Each block overwrites the value, so peak tells of the latest one only.
        static_cast<Path*>(u)->peak = p;
    }
};

class RecordingPath : public ::testing::TestWithParam<tb::Family> {};

TEST_P(RecordingPath, EverySampleOfTheDeviceReachesTheEncoderOnceAndInOrder)
{
    const tb::Family family = GetParam();
    kt::EnsureNoSoundDevice();
    tb::Scope scope;
    tb::TestDevice dev;
    dev.family = family;
    dev.id = "dev";
    dev.name = "Device";
    dev.flags = 1 | 16;
    dev.asioChannels = {"left", "right"};
    dev.signal = tb::Signal::Counter;
    dev.intervalMs = 1;
    dev.blockFrames = 480;
    tb::AddDevice(dev);
    std::atomic<uint64_t> lost{0};
    SetLossHandler([&](const LossReport& r) { lost += r.frames; });

    QTemporaryDir dir;
    const std::string out = dir.filePath("path.raw").toStdString();
    Path path;
    // The recording device gives 16-bit blocks, the others float.
    path.push = StreamCreatePush(48000, 2, STREAM_DECODE | (family == tb::Family::Record ? 0 : SAMPLE_FLOAT));
    path.mixer = MixerStreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_TRUE(MixerStreamAddChannel(path.mixer, path.push, MIXER_CHAN_DOWNMIX | MIXER_CHAN_LIMIT));
    ASSERT_NE(ChannelSetDSP(path.mixer, &Path::Peak, &path, -1000), 0u);
    // The mixer's float becomes 16-bit on its way to tee, so a stereo frame takes 4 bytes in the
    // file. A header before the samples would upset both the frame count and the comparison.
    const Handle enc = EncodeStartArgs(path.mixer, {"tee", out}, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE);
    ASSERT_NE(enc, 0u) << EncodeLastMessage();

    switch (family) {
    case tb::Family::Record:
        ASSERT_TRUE(RecordInit(0));
        ASSERT_NE(RecordStart(48000, 2, 0, &Path::Record, &path), 0u);
        break;
    case tb::Family::Wasapi:
        ASSERT_TRUE(WasapiInit(0, 48000, 2, 0, 0.1f, 0, &Path::Wasapi, &path));
        ASSERT_TRUE(WasapiStart());
        break;
    case tb::Family::Asio:
        ASSERT_TRUE(AsioInit(0, 0));
        ASSERT_TRUE(AsioChannelEnable(true, 0, &Path::Asio, &path));
        // Channel 1 joins the callback of channel 0, so that one block carries both channels, as
        // the stereo push stream expects.
        ASSERT_TRUE(AsioChannelJoin(true, 1, 0));
        ASSERT_TRUE(AsioStart(0, 0));
        break;
    }
    // 240000 frames are 500 blocks of 480.
    ASSERT_TRUE(kt::WaitUntil([&] { return tb::FramesProduced(family, "dev") >= 5 * 48000; }));
    // The device goes first: with no more blocks coming, the frame count it reports is final.
    switch (family) {
    case tb::Family::Record: ASSERT_TRUE(RecordFree()); break;
    case tb::Family::Wasapi: ASSERT_TRUE(WasapiFree()); break;
    case tb::Family::Asio: ASSERT_TRUE(AsioFree()); break;
    }
    EXPECT_GT(path.peak.load(), 0.5f);
    // Blocks may still wait in the encoder's queue here. They have to be written out before the
    // file is read, hence the stop that lets the queue through and the wait for its end.
    ASSERT_TRUE(EncodeStopEx(enc, true));
    ASSERT_TRUE(EncodeWaitStopped(10000));
    SetLossHandler({});
    StreamFree(path.mixer);
    StreamFree(path.push);

    const QByteArray bytes = kt::ReadFileBytes(QString::fromStdString(out));
    const size_t frames = size_t(bytes.size()) / 4;
    std::vector<int16_t> s16(frames * 2);
    std::memcpy(s16.data(), bytes.constData(), s16.size() * 2);
    EXPECT_EQ(frames, tb::FramesProduced(family, "dev")) << "frames lost or doubled on the way";
    EXPECT_EQ(lost.load(), 0u);
    size_t wrong = 0;
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            wrong += s16[f * 2 + size_t(c)] != tb::CounterValue(f, c);
    EXPECT_EQ(wrong, 0u) << "samples out of place";
}

INSTANTIATE_TEST_SUITE_P(EachFamily, RecordingPath,
                         ::testing::Values(tb::Family::Record, tb::Family::Wasapi, tb::Family::Asio),
                         [](const auto& info) { return std::to_string(int(info.param)); });

} // namespace
