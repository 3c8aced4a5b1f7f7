// The capture side of the audio layer without an audio server, driven by
// the scriptable test back end: the transport every back end shares (order,
// completeness, losses counted and told), the 16-bit conversion of the
// recording devices, and the recording / WASAPI-style / ASIO-style device
// APIs.
#include "platform/audio/audio.h"
#include "platform/audio/config.h"
#include "platform/audio/testing/test_backend.h"

#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

using namespace kelvoro::audio;
namespace tb = kelvoro::audio::testbackend;
using kelvoro::test::WaitUntil;

namespace {

// Collects what a capture callback gets, and on which thread.
struct Collector {
    // Guards the three vectors, which the delivery thread fills while the test thread reads. The
    // two atomics can be read without it.
    std::mutex lock;
    std::vector<uint8_t> bytes;
    std::atomic<int> calls{0};
    std::atomic<bool> onMainThread{false};
    // Taken at construction, so a collector must be created on the test's own thread for the
    // comparison in Add to mean anything.
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<uint32_t> channels;  // ASIO: the channel of each call
    std::vector<uint32_t> lengths;

    void Add(const void* data, uint32_t length, uint32_t channel = 0)
    {
        if (std::this_thread::get_id() == mainThread)
            onMainThread = true;
        std::lock_guard<std::mutex> g(lock);
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
        channels.push_back(channel);
        lengths.push_back(length);
        // Counted last, so whoever sees the new count finds the block's bytes stored already.
        ++calls;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> g(lock);
        return bytes.size();
    }
    // Returns a copy, so it can be called while blocks still arrive. Bytes that do not fill a
    // whole sample are dropped: 10 bytes give two floats. Copying with memcpy avoids reading the
    // byte buffer through a pointer of another type.
    template <class T>
    std::vector<T> As()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<T> out(bytes.size() / sizeof(T));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }
};

bool RecordCb(uint32_t, const void* buffer, uint32_t length, void* user)
{
    static_cast<Collector*>(user)->Add(buffer, length);
    return true;
}

// Returning 1 keeps the capture going; a 0 would stop it, as the test of the stopping callback
// shows.
uint32_t WasapiCb(void* buffer, uint32_t length, void* user)
{
    static_cast<Collector*>(user)->Add(buffer, length);
    return 1;
}

// Passes the channel on as well, so that a test can see under which number a joined pair is
// reported.
uint32_t AsioCb(bool, uint32_t channel, void* buffer, uint32_t length, void* user)
{
    static_cast<Collector*>(user)->Add(buffer, length, channel);
    return 1;
}

tb::TestDevice Dev(tb::Family family, const std::string& id, const std::string& name, uint32_t flags = 1,
                   int rate = 48000, int channels = 2)
{
    tb::TestDevice d;
    d.family = family;
    d.id = id;
    d.name = name;
    d.flags = flags;
    d.rate = rate;
    d.channels = channels;
    return d;
}

struct FailureLog {
    std::mutex lock;
    std::vector<std::pair<DeviceFamily, int>> seen;
};

} // namespace

class CaptureDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler captures the fixture and may be called while the test thread reads the log,
        // hence the lock. It only records, and the tests wait on FailureCount.
        SetDeviceFailureHandler([this](DeviceFamily f, int dev, int, const std::string&) {
            std::lock_guard<std::mutex> g(failures.lock);
            failures.seen.push_back({f, dev});
        });
    }
    void TearDown() override
    {
        // Both handlers may refer to members of the fixture or to locals of a test, so they are
        // taken out before those are destroyed.
        SetDeviceFailureHandler({});
        SetLossHandler({});
    }

    size_t FailureCount()
    {
        std::lock_guard<std::mutex> g(failures.lock);
        return failures.seen.size();
    }

    tb::Scope scope;
    FailureLog failures;
    std::atomic<uint64_t> lossesTold{0}; // by a loss handler a test sets
};

// ---------------------------------------------------------------- transport

// What a capture callback received, frame by frame, checked against the
// counter signal: the first frame, and every frame after it one further,
// except at the given jumps.
struct CounterCheck {
    size_t frames = 0;
    uint64_t first = 0;
    std::vector<uint64_t> jumps; // frames skipped at each discontinuity
    bool exact = true;           // every sample is the counter's value
};

// Walks the frames with a running expectation and moves it forward at each gap, so that one loss
// gives one jump and does not spoil the frames behind it.
template <class T>
CounterCheck CheckCounter(const std::vector<T>& samples, int channels)
{
    // Brings both formats to the same integers: a float is scaled by 32768 and rounded, so 0.25
    // becomes 8192, while a 16-bit sample is taken as it is.
    auto value = [&](size_t i) -> int {
        if constexpr (std::is_same_v<T, float>)
            return int(std::lround(samples[i] * 32768.0f));
        else
            return int(samples[i]);
    };
    CounterCheck r;
    // Samples of an incomplete last frame are not counted. Without a whole frame the result keeps
    // its defaults, so callers must also check the number of frames.
    r.frames = samples.size() / size_t(channels);
    if (r.frames == 0)
        return r;
    r.first = uint64_t(value(0));
    uint64_t expect = r.first;
    for (size_t f = 0; f < r.frames; ++f) {
        const int got = value(f * size_t(channels));
        if (got != tb::CounterValue(expect, 0)) {
            // The counter starts over after 32768 values, so the gap is taken modulo that.
            // Expecting 32760 and getting 8 gives (8 - 32760 + 32768) % 32768 = 16 frames skipped.
            // Adding 32768 first keeps the remainder from being negative.
            r.jumps.push_back(uint64_t((got - tb::CounterValue(expect, 0) + 32768) % 32768));
            expect += r.jumps.back();
        }
        // Compared after the expectation has been moved, so a gap alone leaves exact true. It
        // turns false when a channel holds a wrong value, for instance when frames were torn or
        // channels swapped.
        for (int c = 0; c < channels; ++c)
            r.exact = r.exact && value(f * size_t(channels) + size_t(c)) == tb::CounterValue(expect, c);
        ++expect;
    }
    return r;
}

class SmallRing : public CaptureDeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(SmallRing, EverySampleArrivesOnceAndInOrder)
{
    // A device as fast as its consumer, through a ring of a few milliseconds
    // that wraps thousands of times, in blocks that divide nothing evenly.
    // Three channels of float make frames of 12 bytes, which the ring's
    // end cuts in two now and then.
    const int channels = GetParam();
    tb::TestDevice mic = Dev(tb::Family::Wasapi, "mic", "Mic", 1 | 16, 48000, channels);
    mic.signal = tb::Signal::Counter;
    mic.intervalMs = 0;
    // 5 ms at 48 kHz are 240 frames, which 37 does not divide, so blocks begin at ever different
    // places in the ring.
    mic.blockFrames = 37;
    mic.ringMs = 5;
    tb::AddDevice(mic);
    // Set before the device starts so that no report is missed. The sum is atomic because the
    // reports need not come on the test's thread.
    SetLossHandler([this](const LossReport& r) { lossesTold += r.frames; });
    Collector got;
    ASSERT_TRUE(WasapiInit(0, 48000, channels, 0, 0.1f, 0, &WasapiCb, &got));
    ASSERT_TRUE(WasapiStart());
    // 300000 frames of 4-byte samples, enough for the counter to start over nine times.
    ASSERT_TRUE(WaitUntil([&] { return got.Size() >= 300000 * 4 * size_t(channels); }));
    // The device is freed before anything is compared; until then the counts of produced and
    // delivered frames would still be moving.
    ASSERT_TRUE(WasapiFree());
    const CounterCheck check = CheckCounter(got.As<float>(), channels);
    EXPECT_EQ(check.first, 0u);
    EXPECT_TRUE(check.jumps.empty());
    EXPECT_TRUE(check.exact);
    const uint64_t delivered = tb::FramesDelivered(tb::Family::Wasapi, "mic");
    EXPECT_EQ(check.frames, delivered) << "frames lost or doubled on the way to the callback";
    // The device waits for room in the ring, except for the block it makes
    // as it stops: what of that block did not fit is lost, and told so.
    EXPECT_EQ(lossesTold.load(), tb::FramesProduced(tb::Family::Wasapi, "mic") - delivered);
}

INSTANTIATE_TEST_SUITE_P(WholeAndSplitFrames, SmallRing, ::testing::Values(2, 3));

// Pairs a kind of device with the source its loss reports must name.
struct StallCase {
    tb::Family family;
    LossSource source;
};

class StalledCallback : public CaptureDeviceTest, public ::testing::WithParamInterface<StallCase> {};

// A callback that stalls on its third block until the device has produced
// more than the ring holds (100 ms, at most twice that once rounded up to
// its storage) and another 50 ms.
struct Staller {
    // Gets every block, the stalled one included, since a block is added after the wait.
    Collector got;
    std::atomic<int> calls{0};
    tb::Family family = tb::Family::Record;
    void Add(const void* buffer, uint32_t length)
    {
        // Counted on entry, so the test can follow the progress even while a block is being held
        // back.
        if (++calls == 3) {
            const uint64_t from = tb::FramesProduced(family, "dev");
            // 100 ms at 48 kHz are 4800 frames, so twice that plus 2400 makes 12000 frames that
            // must be produced during the stall. Waiting for a count instead of a fixed time makes
            // the overflow certain on a slow machine too.
            WaitUntil([&] { return tb::FramesProduced(family, "dev") > from + 2 * 4800 + 2400; });
        }
        got.Add(buffer, length);
    }
    // The three kinds of device call back with different signatures. These adapters lead them all
    // to the same Add and return the value that keeps the capture going.
    static bool Record(uint32_t, const void* b, uint32_t n, void* u)
    {
        static_cast<Staller*>(u)->Add(b, n);
        return true;
    }
    static uint32_t Wasapi(void* b, uint32_t n, void* u)
    {
        static_cast<Staller*>(u)->Add(b, n);
        return 1;
    }
    static uint32_t Asio(bool, uint32_t, void* b, uint32_t n, void* u)
    {
        static_cast<Staller*>(u)->Add(b, n);
        return 1;
    }
};

TEST_P(StalledCallback, LosesWhatTheRingCannotHoldAndTellsExactlyHowMuch)
{
    const StallCase& c = GetParam();
    tb::TestDevice dev = Dev(c.family, "dev", "Device", 1 | 16, 48000, 2);
    dev.asioChannels = {"left", "right"};
    dev.signal = tb::Signal::Counter;
    // 240 frames every 5 ms are exactly 48 kHz, so this device keeps real time and does not wait
    // for a slow consumer, which is what lets the ring overflow.
    dev.intervalMs = 5;
    dev.blockFrames = 240;
    dev.ringMs = 100;
    tb::AddDevice(dev);
    std::mutex lossLock;
    std::vector<LossReport> losses;
    SetLossHandler([&](const LossReport& r) {
        std::lock_guard<std::mutex> g(lossLock);
        losses.push_back(r);
    });
    Staller staller;
    // Set before any start, because the callback reads it on the delivery thread without a lock.
    staller.family = c.family;
    switch (c.family) {
    case tb::Family::Record:
        ASSERT_TRUE(RecordInit(0));
        ASSERT_NE(RecordStart(48000, 2, 0, &Staller::Record, &staller), 0u);
        break;
    case tb::Family::Wasapi:
        ASSERT_TRUE(WasapiInit(0, 48000, 2, 0, 0.1f, 0, &Staller::Wasapi, &staller));
        ASSERT_TRUE(WasapiStart());
        break;
    case tb::Family::Asio:
        ASSERT_TRUE(AsioInit(0, 0));
        ASSERT_TRUE(AsioChannelEnable(true, 0, &Staller::Asio, &staller));
        // Joining channel 1 to channel 0 brings both in one interleaved block, so the stereo check
        // below fits this family as well.
        ASSERT_TRUE(AsioChannelJoin(true, 1, 0));
        ASSERT_TRUE(AsioStart(0, 0));
        break;
    }
    // Well after the stall (what the ring held is out by call 23), the
    // device overruns once itself.
    ASSERT_TRUE(WaitUntil([&] { return staller.calls.load() > 60; }));
    // A loss inside the device itself, of a known size, so that the reports can be told apart from
    // those of the full ring.
    tb::LoseFrames(c.family, "dev", 1000);
    ASSERT_TRUE(WaitUntil([&] { return staller.calls.load() > 90; }));
    // Freeing ends delivery and makes the counts final, including what is lost as the device
    // stops.
    switch (c.family) {
    case tb::Family::Record: ASSERT_TRUE(RecordFree()); break;
    case tb::Family::Wasapi: ASSERT_TRUE(WasapiFree()); break;
    case tb::Family::Asio: ASSERT_TRUE(AsioFree()); break;
    }
    // The handler refers to locals of this test. With it gone, the list of losses can be read
    // without the lock.
    SetLossHandler({});

    // The recording was started without the float flag and so gives 16-bit samples; the other two
    // give floats.
    const CounterCheck check = c.family == tb::Family::Record ? CheckCounter(staller.got.As<int16_t>(), 2)
                                                              : CheckCounter(staller.got.As<float>(), 2);
    EXPECT_TRUE(check.exact);
    // The stall leaves a gap. How many gaps there are in all depends on the
    // machine: the device keeps its own pace, so a delivery thread that wakes
    // late loses frames elsewhere too (rightly, as long as it tells them), and
    // a gap of that kind can run into the device's own overrun and make one
    // with it. What was lost is checked by the counts below.
    EXPECT_FALSE(check.jumps.empty()) << "the stall lost nothing";
    uint64_t told = 0, toldByDevice = 0;
    for (const LossReport& r : losses) {
        EXPECT_EQ(r.source, c.source);
        EXPECT_EQ(r.device, 0);
        EXPECT_FALSE(r.reason.empty());
        told += r.frames;
        // The reason text is what tells the device's own overrun from a loss in the ring. Each
        // report must also name the right source and device 0.
        if (r.reason.find("overran") != std::string::npos)
            toldByDevice += r.frames;
    }
    EXPECT_EQ(toldByDevice, 1000u);
    EXPECT_GT(told, toldByDevice) << "the stall lost what the ring could not hold";
    EXPECT_EQ(check.first, 0u);
    EXPECT_EQ(check.frames, tb::FramesDelivered(c.family, "dev"));
    // Every frame the device made was collected or told lost (in a gap, or
    // in its last block when that found the ring full): nothing more.
    EXPECT_EQ(check.frames + told, tb::FramesProduced(c.family, "dev")) << "every lost frame is told, nothing more";
}

// The suffix is the family's number, because the names of parameterised tests may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachFamily, StalledCallback,
                         ::testing::Values(StallCase{tb::Family::Record, LossSource::Record},
                                           StallCase{tb::Family::Wasapi, LossSource::Wasapi},
                                           StallCase{tb::Family::Asio, LossSource::Asio}),
                         [](const auto& info) { return std::to_string(int(info.param.family)); });

// ---------------------------------------------------------------- recording devices

// What a recording gives for one block of a test device's float frames.
std::vector<int16_t> RecordBlock(int rate, int inChannels, int outChannels, const std::vector<float>& in,
                                 size_t wantSamples, int blockFrames = 0)
{
    // Each call has a scope and a device of its own, so the cases of a table do not see each
    // other's audio.
    tb::Scope scope;
    tb::TestDevice dev = Dev(tb::Family::Record, "default", "Default", 3, rate, inChannels);
    dev.intervalMs = 0;
    dev.blockFrames = blockFrames;
    tb::AddDevice(dev);
    // Queued before the recording starts, so that the audio is there from the first block on.
    tb::QueueAudio(tb::Family::Record, "default", in);
    Collector got;
    // A device that does not open gives an empty result, which the caller's comparison then
    // reports as a failure.
    if (!RecordInit(0) || RecordStart(48000, outChannels, 0, &RecordCb, &got) == 0)
        return {};
    // The result is not checked here: if too little arrives, the caller sees it by the length.
    // Each sample wanted is two bytes.
    WaitUntil([&] { return got.Size() >= wantSamples * 2; });
    RecordFree();
    return got.As<int16_t>();
}

TEST(RecordConversion, MapsSamplesAndChannels)
{
    struct Case {
        const char* what;
        int inCh, outCh;
        std::vector<float> in;
        std::vector<int16_t> out;
    };
    // 1.0 would be 32768 and is clamped. The centre goes to both sides at 0.7071, divided by the
    // sum of weights: 0.7071 / 1.7071 * 32768 = 13573. For 5.1 the sum is 2.4142, so the left is
    // (0.5 + 0.7071) / 2.4142 = 0.5, or 16384, and the right (0.7071 + 0.3536) / 2.4142 = 0.4393,
    // or 14396. The full LFE sample adds nothing.
    const std::vector<Case> cases = {
        {"full scale clamps", 2, 2, {1.0f, -1.0f, 0.5f, 2.0f}, {32767, -32768, 16384, 32767}},
        {"mono to stereo", 1, 2, {0.25f, -0.25f}, {8192, 8192, -8192, -8192}},
        {"stereo to mono averages", 2, 1, {0.5f, 0.0f, -0.5f, -0.25f}, {8192, -12288}},
        {"centre on both sides", 3, 2, {0.0f, 0.0f, 1.0f}, {13573, 13573}},
        {"5.1 without LFE, surrounds on their side", 6, 2, {0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f}, {16384, 14396}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordBlock(48000, c.inCh, c.outCh, c.in, c.out.size()), c.out) << c.what;
    }
}

TEST(RecordConversion, ResamplingKeepsFrequencyLevelAndLength)
{
    // 1 s of 1 kHz at 44.1 kHz, delivered in blocks that divide nothing
    // evenly, becomes 1 s at 48 kHz.
    const auto tone = kelvoro::test::MakeTone(44100, 1.0, {1000.0}, {0.5});
    // 47990 is only where the waiting stops; the length is then checked against 48000 with
    // whatever arrived before the recording was freed.
    const std::vector<int16_t> out = RecordBlock(44100, 1, 1, tone, 47990, 293);
    EXPECT_NEAR(double(out.size()), 48000.0, 3.0);
    std::vector<float> f(out.begin(), out.end());
    for (float& v : f)
        v /= 32768.0f;
    // Frequency and level are measured over the whole signal, so the test does not depend on the
    // phase or on single sample values of the resampler.
    EXPECT_NEAR(kelvoro::test::ZeroCrossingFrequency(f, 48000), 1000.0, 2.0);
    EXPECT_NEAR(kelvoro::test::SinePeakFromRms(f), 0.5, 0.01);
}

TEST_F(CaptureDeviceTest, RecordDevicesAreNumberedAndInitialisedOnce)
{
    tb::AddDevice(Dev(tb::Family::Record, "default", "Default", 3));
    tb::AddDevice(Dev(tb::Family::Record, "hw:CARD=X,DEV=0", "Card X", 1));
    RecordDeviceInfo info;
    ASSERT_TRUE(RecordGetDeviceInfo(1, &info));
    // A call that succeeds sets the error back to 0, so an old code cannot be mistaken for a new
    // one.
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(info.name, "Card X");
    EXPECT_EQ(info.driver, "hw:CARD=X,DEV=0");
    EXPECT_FALSE(RecordGetDeviceInfo(2, &info));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DEVICE);

    // A device can be selected only after it has been initialised.
    EXPECT_FALSE(RecordSetDevice(1));
    EXPECT_EQ(LastError(), AUDIO_ERROR_INIT);
    ASSERT_TRUE(RecordInit(1));
    // Returns false because the device is open already, yet it counts as another user. That is why
    // two calls of RecordFree succeed below and only the third fails.
    EXPECT_FALSE(RecordInit(1));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ALREADY);
    ASSERT_TRUE(RecordGetDeviceInfo(1, &info));
    EXPECT_TRUE(info.flags & 4u);  // initialised
    EXPECT_EQ(RecordGetDevice(), 1);
    EXPECT_TRUE(RecordFree());
    ASSERT_TRUE(RecordGetDeviceInfo(1, &info));
    EXPECT_TRUE(info.flags & 4u) << "the second initialisation holds it";
    EXPECT_TRUE(RecordFree());
    EXPECT_FALSE(RecordFree());
    EXPECT_EQ(LastError(), AUDIO_ERROR_INIT);
}

TEST_F(CaptureDeviceTest, RecordDeliversSixteenBitAtTheAskedFormatOnALayerThread)
{
    // The device gives mono float at 44.1 kHz; the caller asked for 48 kHz stereo.
    tb::TestDevice dev = Dev(tb::Family::Record, "default", "Default", 3, 44100, 1);
    dev.intervalMs = 0;
    tb::AddDevice(dev);
    // Half a second becomes 24000 stereo frames at 48 kHz. The wait below is content with 23900 of
    // them, at 4 bytes each, to leave room for the resampler's edges.
    tb::QueueAudio(tb::Family::Record, "default", kelvoro::test::MakeTone(44100, 0.5, {500.0}, {0.5}));
    Collector got;
    ASSERT_TRUE(RecordInit(0));
    const uint32_t h = RecordStart(48000, 2, 0, &RecordCb, &got);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(RecordIsActive(h), 1);
    ASSERT_TRUE(WaitUntil([&] { return got.Size() >= 23900 * 4; }));
    EXPECT_FALSE(got.onMainThread);
    const auto s16 = got.As<int16_t>();
    std::vector<float> left, right;
    for (size_t i = 0; i + 1 < s16.size(); i += 2) {
        left.push_back(s16[i] / 32768.0f);
        right.push_back(s16[i + 1] / 32768.0f);
    }
    // Both sides are copies of the one input channel, so they must agree exactly and not just
    // nearly.
    EXPECT_EQ(left, right);
    EXPECT_NEAR(kelvoro::test::ZeroCrossingFrequency(left, 48000), 500.0, 5.0);
    EXPECT_NEAR(kelvoro::test::SinePeakFromRms(left), 0.5, 0.01);
    // Refused because the same callback and user are recording already. A second user with a
    // pointer of its own may start on the same device, as the test of two users shows.
    EXPECT_EQ(RecordStart(48000, 2, 0, &RecordCb, &got), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ALREADY);
    EXPECT_TRUE(RecordFree());
    EXPECT_EQ(RecordIsActive(h), 0);
}

TEST_F(CaptureDeviceTest, RecordDeviceThatVanishesStopsAndIsReported)
{
    tb::TestDevice dev = Dev(tb::Family::Record, "usb", "USB", 1, 48000, 2);
    // The 480 queued frames are repeated without end, so the stream can stop only because the
    // device is taken away.
    dev.loop = true;
    tb::AddDevice(dev);
    tb::QueueAudio(tb::Family::Record, "usb", std::vector<float>(960, 0.1f));
    Collector got;
    ASSERT_TRUE(RecordInit(0));
    const uint32_t h = RecordStart(48000, 2, 0, &RecordCb, &got);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(WaitUntil([&] { return got.calls.load() > 2; }));
    tb::RemoveDevice(tb::Family::Record, "usb");
    ASSERT_TRUE(WaitUntil([&] { return RecordIsActive(h) == 0; }, std::chrono::seconds(3)));
    DeviceStatus st;
    // The status can still be asked for after the device is gone, since the recording stays
    // initialised until RecordFree.
    ASSERT_TRUE(RecordGetStatus(&st));
    EXPECT_FALSE(st.started);
    EXPECT_EQ(st.error, AUDIO_ERROR_DEVICE);
    EXPECT_FALSE(st.message.empty());
    // Waited for separately, because the handler need not have run by the time the recording
    // counts as inactive.
    EXPECT_TRUE(WaitUntil([&] { return FailureCount() == 1; }));
    const int calls = got.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got.calls.load(), calls);  // the callback stopped for good
    EXPECT_TRUE(RecordFree());
}

// ---------------------------------------------------------------- WASAPI-style

TEST_F(CaptureDeviceTest, WasapiListGivesFlagsIdsAndMixFormat)
{
    tb::AddDevice(Dev(tb::Family::Wasapi, "sink1", "Speakers", 1 | 2, 48000, 2));
    tb::AddDevice(Dev(tb::Family::Wasapi, "sink1.monitor", "Speakers", 1 | 2 | 8 | 16, 48000, 2));
    tb::AddDevice(Dev(tb::Family::Wasapi, "mic", "Mic", 1 | 16, 16000, 1));
    WasapiDeviceInfo info;
    ASSERT_TRUE(WasapiGetDeviceInfo(1, &info));
    EXPECT_EQ(info.id, "sink1.monitor");
    EXPECT_EQ(info.flags, 1u | 2u | 8u | 16u);
    ASSERT_TRUE(WasapiGetDeviceInfo(2, &info));
    EXPECT_EQ(info.mixfreq, 16000);
    EXPECT_EQ(info.mixchans, 1);
    EXPECT_FALSE(WasapiGetDeviceInfo(3, &info));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DEVICE);

    // An output initialised without a callback: accepted, nothing runs.
    ASSERT_TRUE(WasapiInit(0, 48000, 2, WASAPI_INIT_AUTOFORMAT, 0.1f, 0, nullptr, nullptr));
    EXPECT_TRUE(WasapiStart());
    EXPECT_TRUE(WasapiFree());
    Collector got;
    // The same output is refused once a callback is given, as it has nothing to capture.
    EXPECT_FALSE(WasapiInit(0, 48000, 2, 0, 0.1f, 0, &WasapiCb, &got));
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOTAVAIL);
}

TEST_F(CaptureDeviceTest, WasapiCaptureComesInTheMixFormatAndReportsFailure)
{
    tb::TestDevice mic = Dev(tb::Family::Wasapi, "mic", "Mic", 1 | 16, 44100, 3);
    mic.intervalMs = 0;
    tb::AddDevice(mic);
    // 441 frames with a different value in each channel, so a lost, swapped or mixed channel would
    // show in the exact comparison below.
    std::vector<float> frames;
    for (int i = 0; i < 441; ++i)
        frames.insert(frames.end(), {0.1f, 0.2f, 0.3f});
    tb::QueueAudio(tb::Family::Wasapi, "mic", frames);
    Collector got;
    // Asked for 48 kHz stereo; the device's own format is what comes.
    ASSERT_TRUE(WasapiInit(0, 48000, 2, WASAPI_INIT_AUTOFORMAT | WASAPI_INIT_EVENT, 0.1f, 0, &WasapiCb, &got));
    WasapiInfo wi;
    ASSERT_TRUE(WasapiGetInfo(&wi));
    EXPECT_EQ(wi.freq, 44100);
    EXPECT_EQ(wi.chans, 3);
    ASSERT_TRUE(WasapiStart());
    EXPECT_TRUE(WasapiIsStarted());
    // Waits for equality: the queue is played once, so not a byte more than the queued frames may
    // come.
    ASSERT_TRUE(WaitUntil([&] { return got.Size() == frames.size() * 4; }));
    EXPECT_EQ(got.As<float>(), frames);
    EXPECT_FALSE(got.onMainThread);
    // Ran dry: it stalls (no callback) but still counts as started.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(WasapiIsStarted());

    tb::FailDevice(tb::Family::Wasapi, "mic", AUDIO_ERROR_DRIVER, "server gone");
    ASSERT_TRUE(WaitUntil([] { return !WasapiIsStarted(); }, std::chrono::seconds(3)));
    DeviceStatus st;
    ASSERT_TRUE(WasapiGetStatus(&st));
    EXPECT_EQ(st.error, AUDIO_ERROR_DRIVER);
    EXPECT_EQ(st.message, "server gone");
    // The failure sticks: starting again gives the same error, and only freeing and initialising
    // the device anew clears it. Stopping is still accepted.
    EXPECT_FALSE(WasapiStart());
    EXPECT_EQ(LastError(), AUDIO_ERROR_DRIVER);
    EXPECT_TRUE(WasapiStop(false));
    EXPECT_TRUE(WasapiFree());

    // A reopened device works again; one that refuses to open says why.
    ASSERT_TRUE(WasapiInit(0, 48000, 2, 0, 0.1f, 0, &WasapiCb, &got));
    EXPECT_TRUE(WasapiFree());
    tb::SetOpenError(tb::Family::Wasapi, "mic", AUDIO_ERROR_BUSY);
    EXPECT_FALSE(WasapiInit(0, 48000, 2, 0, 0.1f, 0, &WasapiCb, &got));
    EXPECT_EQ(LastError(), AUDIO_ERROR_BUSY);
    // The first opening, the reopening and the refused attempt each count.
    EXPECT_EQ(tb::OpenCount(tb::Family::Wasapi, "mic"), 3);
}

// ---------------------------------------------------------------- ASIO-style

TEST_F(CaptureDeviceTest, AsioChannelsJoinIntoStereoAtTheDeviceRate)
{
    tb::TestDevice dev = Dev(tb::Family::Asio, "jack:test", "JACK (test)");
    dev.rate = 48000;
    dev.asioChannels = {"system:capture_1", "system:capture_2", "player:out_l", "player:out_r"};
    dev.intervalMs = 0;
    tb::AddDevice(dev);
    // The two player channels alone carry a signal, at different levels and signs, so taking the
    // wrong channels or joining them in the wrong order would show.
    std::vector<float> frames;
    for (int i = 0; i < 480; ++i)
        frames.insert(frames.end(), {0.0f, 0.0f, 0.25f, -0.5f});
    tb::QueueAudio(tb::Family::Asio, "jack:test", frames);

    AsioDeviceInfo di;
    ASSERT_TRUE(AsioGetDeviceInfo(0, &di));
    EXPECT_EQ(di.driver, "jack:test");
    EXPECT_FALSE(AsioGetDeviceInfo(1, &di));
    EXPECT_EQ(AsioErrorGetCode(), AUDIO_ERROR_DEVICE);
    ASSERT_TRUE(AsioInit(0, 0));
    EXPECT_EQ(AsioErrorGetCode(), 0);
    AsioInfo ai;
    ASSERT_TRUE(AsioGetInfo(&ai));
    EXPECT_EQ(ai.inputs, 4);
    AsioChannelInfo ci;
    ASSERT_TRUE(AsioChannelGetInfo(true, 3, &ci));
    EXPECT_EQ(ci.name, "player:out_r");
    EXPECT_FALSE(AsioChannelGetInfo(true, 4, &ci));

    EXPECT_TRUE(AsioStop());
    EXPECT_TRUE(AsioSetRate(44100));  // never fails; the server's rate stays
    EXPECT_EQ(AsioGetRate(), 48000.0);
    // Nothing is enabled yet, and a start without a channel is refused.
    EXPECT_FALSE(AsioStart(0, 0));
    EXPECT_EQ(AsioErrorGetCode(), AUDIO_ERROR_NOCHAN);

    Collector got;
    ASSERT_TRUE(AsioChannelEnable(true, 2, &AsioCb, &got));
    EXPECT_TRUE(AsioChannelSetRate(true, 2, AsioGetRate()));
    // Unlike the device call above, a channel accepts only the rate the device really runs at, so
    // callers must ask for that first.
    EXPECT_FALSE(AsioChannelSetRate(true, 2, 44100));
    EXPECT_EQ(AsioErrorGetCode(), AUDIO_ERROR_FORMAT);
    ASSERT_TRUE(AsioChannelSetFormat(true, 2, ASIO_FORMAT_FLOAT));
    // Channel 3 is added to channel 2 and gets no callback of its own; the pair arrives
    // interleaved, channel 2 first.
    ASSERT_TRUE(AsioChannelJoin(true, 3, 2));
    ASSERT_TRUE(AsioChannelReset(true, 2, ASIO_RESET_PAUSE));
    ASSERT_TRUE(AsioStart(0, 0));
    EXPECT_TRUE(AsioIsStarted());
    // 480 frames of two floats are 3840 bytes.
    ASSERT_TRUE(WaitUntil([&] { return got.Size() >= 480 * 2 * 4; }));
    EXPECT_FALSE(got.onMainThread);
    const auto samples = got.As<float>();
    ASSERT_GE(samples.size(), 960u);
    for (size_t i = 0; i < 960; i += 2) {
        ASSERT_EQ(samples[i], 0.25f) << i;
        ASSERT_EQ(samples[i + 1], -0.5f) << i;
    }
    for (uint32_t ch : got.channels)
        EXPECT_EQ(ch, 2u);

    // Fails the running device: it must stop by itself, keep the error in its status and be
    // reported to the handler once.
    tb::FailDevice(tb::Family::Asio, "jack:test", AUDIO_ERROR_DRIVER, "the server has gone away");
    ASSERT_TRUE(WaitUntil([] { return !AsioIsStarted(); }, std::chrono::seconds(3)));
    DeviceStatus st;
    ASSERT_TRUE(AsioGetStatus(&st));
    EXPECT_EQ(st.error, AUDIO_ERROR_DRIVER);
    EXPECT_TRUE(WaitUntil([&] { return FailureCount() == 1; }));
    EXPECT_TRUE(AsioFree());
}

TEST_F(CaptureDeviceTest, AsioSeparateChannelsGetTheirOwnCallbacks)
{
    tb::TestDevice dev = Dev(tb::Family::Asio, "jack:test", "JACK (test)");
    dev.asioChannels = {"a", "b", "c"};
    dev.intervalMs = 0;
    tb::AddDevice(dev);
    std::vector<float> frames;
    for (int i = 0; i < 100; ++i)
        frames.insert(frames.end(), {0.1f, 0.2f, 0.3f});
    tb::QueueAudio(tb::Family::Asio, "jack:test", frames);
    Collector first, third;
    ASSERT_TRUE(AsioInit(0, 0));
    ASSERT_TRUE(AsioChannelEnable(true, 0, &AsioCb, &first));
    ASSERT_TRUE(AsioChannelEnable(true, 2, &AsioCb, &third));
    EXPECT_FALSE(AsioChannelEnable(false, 0, &AsioCb, &first));  // no output channels
    ASSERT_TRUE(AsioStart(0, 0));
    // 100 samples of one channel are 400 bytes. Each collector must get its own channel and
    // nothing from the unused one in between.
    ASSERT_TRUE(WaitUntil([&] { return first.Size() == 400 && third.Size() == 400; }));
    EXPECT_EQ(first.As<float>(), std::vector<float>(100, 0.1f));
    EXPECT_EQ(third.As<float>(), std::vector<float>(100, 0.3f));
    EXPECT_TRUE(AsioFree());
}

TEST_F(CaptureDeviceTest, WasapiCallbackThatSaysStopEndsDeliveryUntilStartedAgain)
{
    tb::TestDevice mic = Dev(tb::Family::Wasapi, "mic", "Mic", 1 | 16, 48000, 1);
    mic.loop = true;
    mic.intervalMs = 1;
    tb::AddDevice(mic);
    tb::QueueAudio(tb::Family::Wasapi, "mic", std::vector<float>(480, 0.5f));
    struct Once {
        std::atomic<int> calls{0};
        static uint32_t Proc(void*, uint32_t, void* user)
        {
            ++static_cast<Once*>(user)->calls;
            return 0;  // enough
        }
    } once;
    ASSERT_TRUE(WasapiInit(0, 48000, 1, 0, 0.1f, 0, &Once::Proc, &once));
    ASSERT_TRUE(WasapiStart());
    // The stop takes effect on the delivery thread, so the test has to wait for it. The pause
    // afterwards gives a wrong second call time to show itself.
    ASSERT_TRUE(WaitUntil([] { return !WasapiIsStarted(); }, std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(once.calls.load(), 1);
    DeviceStatus st;
    ASSERT_TRUE(WasapiGetStatus(&st));
    EXPECT_EQ(st.error, 0);  // stopped on request, not failed
    // No new initialisation is needed after such a stop; one more start brings one more call,
    // which stops it again.
    ASSERT_TRUE(WasapiStart());
    ASSERT_TRUE(WaitUntil([&] { return once.calls.load() == 2; }, std::chrono::seconds(3)));
    EXPECT_TRUE(WasapiFree());
}

// Capture hands audio on once a delivery period's worth waits, or a longer
// period's while relaxed (nobody follows the audio closely); back at the
// quick pace, what waits goes with the next block.
TEST_F(CaptureDeviceTest, AudioIsHandedOnEveryDeliveryPeriodOrEveryLongerOneWhileRelaxed)
{
    // The setting is shared by the whole audio layer, and a failed ASSERT leaves the test early.
    // The destructor sets it back on every way out.
    struct TQuickAgain {
        ~TQuickAgain() { SetConfig(CONFIG_REC_RELAXED, 0); }
    } quickAgain;
    tb::TestDevice mic = Dev(tb::Family::Wasapi, "mic", "Mic", 1 | 16, 48000, 1);
    mic.usualPace = true;
    mic.intervalMs = 0;
    tb::AddDevice(mic);
    Collector got;
    ASSERT_TRUE(WasapiInit(0, 48000, 1, 0, 0.1f, 0, &WasapiCb, &got));
    ASSERT_TRUE(WasapiStart());
    size_t queued = 0;
    // Mono at 48 kHz has 48 samples to the millisecond. The running total tells how many frames
    // must have arrived once nothing waits any more.
    const auto queue = [&](int ms) {
        tb::QueueAudio(tb::Family::Wasapi, "mic", std::vector<float>(size_t(48 * ms), 0.25f));
        queued += size_t(48 * ms);
    };
    const auto frames = [&] { return got.Size() / sizeof(float); };
    // Nothing is handed on without a wake-up, so a pause shows that none came.
    const auto staysAt = [&](size_t n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return frames() == n;
    };

    // 190 ms stay just below the period of 200 ms, and the next 10 ms reach it, which pins the
    // limit from both sides.
    queue(190);
    EXPECT_TRUE(staysAt(0));
    queue(10);
    ASSERT_TRUE(WaitUntil([&] { return frames() == queued; })) << "200 ms waiting wake the delivery";

    ASSERT_TRUE(SetConfig(CONFIG_REC_RELAXED, 1));
    const size_t before = frames();
    // Again just below the limit, now 500 ms: 490 ms must wait and 10 more release all of it.
    queue(490);
    EXPECT_TRUE(staysAt(before)) << "relaxed: 200 ms are not enough";
    queue(10);
    ASSERT_TRUE(WaitUntil([&] { return frames() == queued; })) << "500 ms waiting wake the delivery";

    // More than the quick period but less than the relaxed one, so these 14400 frames are still
    // waiting when the pace changes.
    queue(300);
    const size_t waiting = queued;
    EXPECT_TRUE(staysAt(waiting - 48 * 300));
    ASSERT_TRUE(SetConfig(CONFIG_REC_RELAXED, 0));
    // With this block 310 ms wait, well over the quick period, and all of it has to come at once.
    queue(10);
    EXPECT_TRUE(WaitUntil([&] { return frames() == queued; })) << "quick again: the next block wakes it";
    EXPECT_TRUE(WasapiFree());
}

// ---------------------------------------------------------------- shared devices

TEST_F(CaptureDeviceTest, RecordingHandleStandsForAChannelAndFloatCaptureIsExact)
{
    tb::TestDevice dev = Dev(tb::Family::Record, "default", "Default", 3, 48000, 2);
    dev.signal = tb::Signal::Counter;
    dev.intervalMs = 1;
    tb::AddDevice(dev);
    Collector got;
    ASSERT_TRUE(RecordInit(0));
    const uint32_t h = RecordStart(48000, 2, SAMPLE_FLOAT, &RecordCb, &got);
    ASSERT_NE(h, 0u) << LastError();
    // A flag the recording does not know is refused for its format, and the recording already
    // running is not disturbed.
    EXPECT_EQ(RecordStart(48000, 2, 0x4, &RecordCb, &got), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FORMAT);
    // 0.09 s at 48 kHz are 4320 frames of two floats, 8 bytes each. The handle converts in the
    // format the caller asked for.
    EXPECT_EQ(ChannelSeconds2Bytes(h, 0.09), 4320 * 8) << "the live input's pre-buffer in the recording's bytes";
    EXPECT_DOUBLE_EQ(ChannelBytes2Seconds(h, 48000 * 8), 1.0);
    ChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, &info));
    EXPECT_EQ(info.chans, 2);
    EXPECT_TRUE(info.flags & SAMPLE_FLOAT);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
    ASSERT_TRUE(WaitUntil([&] { return got.Size() >= 4800 * 8; }));
    ASSERT_TRUE(ChannelStop(h));
    EXPECT_EQ(RecordIsActive(h), 0);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    // Taken after ChannelStop has returned and compared again after RecordFree, to show that
    // stopping alone ends the blocks.
    const size_t had = got.Size();
    const CounterCheck check = CheckCounter(got.As<float>(), 2);
    EXPECT_TRUE(check.exact) << "float samples as the device gave them";
    EXPECT_TRUE(check.jumps.empty());
    EXPECT_TRUE(RecordFree());
    EXPECT_EQ(got.Size(), had) << "nothing after ChannelStop";
    // The handle outlives ChannelStop but not RecordFree; from then on calls with it fail.
    EXPECT_EQ(ChannelSeconds2Bytes(h, 1.0), -1) << "stale after RecordFree";
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
}

TEST_F(CaptureDeviceTest, TwoUsersOfOneDeviceShareItAndOneFreeLeavesTheOther)
{
    for (tb::Family family : {tb::Family::Record, tb::Family::Wasapi}) {
        SCOPED_TRACE(family == tb::Family::Record ? "recording device" : "WASAPI-style device");
        tb::TestDevice dev = Dev(family, "mic", "Mic", 1 | 16, 48000, 2);
        dev.signal = tb::Signal::Counter;
        dev.intervalMs = 1;
        tb::AddDevice(dev);
        // Both users share the callback, so the address of the collector is what tells them apart,
        // here and in the SetDevice calls below.
        Collector first, second;
        if (family == tb::Family::Record) {
            ASSERT_TRUE(RecordInit(0));
            ASSERT_NE(RecordStart(48000, 2, SAMPLE_FLOAT, &RecordCb, &first), 0u);
            // False with this error does not mean failure here: the device was open, and the
            // caller now holds it too and must free it once.
            EXPECT_FALSE(RecordInit(0));
            EXPECT_EQ(LastError(), AUDIO_ERROR_ALREADY);
            ASSERT_NE(RecordStart(48000, 2, SAMPLE_FLOAT, &RecordCb, &second), 0u);
        } else {
            ASSERT_TRUE(WasapiInit(0, 48000, 2, 0, 0.02f, 0, &WasapiCb, &first));
            ASSERT_TRUE(WasapiStart());
            // As with the recording, the call returns false but adds the second callback, which
            // gets audio after its own start.
            EXPECT_FALSE(WasapiInit(0, 48000, 2, 0, 0.02f, 0, &WasapiCb, &second));
            EXPECT_EQ(LastError(), AUDIO_ERROR_ALREADY);
            ASSERT_TRUE(WasapiStart());
        }
        ASSERT_TRUE(WaitUntil([&] { return first.Size() > 4800 * 8 && second.Size() > 4800 * 8; }));
        // The first user leaves.
        if (family == tb::Family::Record) {
            // Selects the device together with one of its users, so that the free below gives up
            // the first user's share and not the second's.
            ASSERT_TRUE(RecordSetDevice(0, &first));
            ASSERT_TRUE(RecordFree());
        } else {
            ASSERT_TRUE(WasapiSetDevice(0, &first));
            ASSERT_TRUE(WasapiStop(false));
            ASSERT_TRUE(WasapiFree());
        }
        // Read after the free has returned, so any growth of the first collector from here on
        // would be a block that came too late.
        const size_t firstHad = first.Size();
        const size_t secondHad = second.Size();
        // 9600 further frames are 200 ms of audio, long enough for a late block to the first user
        // to appear.
        ASSERT_TRUE(WaitUntil([&] { return second.Size() > secondHad + 9600 * 8; })) << "the other goes on";
        EXPECT_EQ(first.Size(), firstHad) << "no block after its free";
        // A WASAPI-style capture is one stream for all its users: the one left
        // lost nothing. (Recordings are captures of their own, which the test
        // device feeds in turns from one count, so theirs has gaps by design.)
        if (family == tb::Family::Wasapi) {
            const CounterCheck check = CheckCounter(second.As<float>(), 2);
            EXPECT_TRUE(check.jumps.empty()) << "the remaining user lost nothing when the other left";
        }
        if (family == tb::Family::Record) {
            ASSERT_TRUE(RecordSetDevice(0, &second));
            ASSERT_TRUE(RecordFree());
            EXPECT_FALSE(RecordSetDevice(0));
        } else {
            ASSERT_TRUE(WasapiSetDevice(0, &second));
            ASSERT_TRUE(WasapiFree());
            EXPECT_FALSE(WasapiSetDevice(0, &second));
        }
        // The error comes from the selection just refused in either branch: with no user left, the
        // device is no longer initialised.
        EXPECT_EQ(LastError(), AUDIO_ERROR_INIT) << "the last free closed it";
        tb::RemoveDevice(family, "mic");
    }
}
