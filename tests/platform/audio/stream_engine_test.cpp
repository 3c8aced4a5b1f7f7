// Push streams, mixers, DSP chains, syncs, handles and errors of the audio
// layer's stream engine, without any device.
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/platform/audio/support/stream_owner_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace kelvoro::audio;

namespace {

// Drives push streams and mixers by hand, without a device: a test puts samples in, pulls the
// decoding end and compares the result with values worked out beforehand. A pull does its work in
// the calling thread, so sources, DSPs and syncs have run by the time it returns and plain
// counters can be checked right after it. Push and Mix hand their streams to the base fixture
// through Own, while a stream that is meant to go away inside a test may be created directly. The
// last test feeds the loss limiter made-up times and needs no stream at all.
class AudioEngine : public kelvoro::test::StreamOwnerTest {
protected:
    Handle Push(int freq, int chans, uint32_t flags = STREAM_DECODE)
    {
        return Own(StreamCreatePush(freq, chans, flags));
    }
    Handle Mix(int freq, int chans, uint32_t flags = STREAM_DECODE | SAMPLE_FLOAT)
    {
        return Own(MixerStreamCreate(freq, chans, flags));
    }
    // Returns the number of frames that came, or the negative error as it is. The channel must
    // deliver float, since a sample counts as 4 bytes: 3840 bytes of stereo are 480 frames. The
    // buffer keeps the full size asked for, and the -9 fill shows up wherever nothing was written.
    static int64_t Pull(Handle h, std::vector<float>& out, int64_t frames, int chans)
    {
        out.assign(static_cast<size_t>(frames) * chans, -9.0f);
        const int64_t got = ChannelGetData(h, out.data(), static_cast<uint32_t>(out.size() * 4));
        return got < 0 ? got : got / 4 / chans;
    }
};

// For 16-bit channels only, at 2 bytes a sample. A failed assertion here leaves this helper but
// not the test that called it.
void PutS16(Handle h, const std::vector<int16_t>& s)
{
    ASSERT_GE(StreamPutData(h, s.data(), static_cast<uint32_t>(s.size() * 2)), 0);
}

// ---- handles and errors ------------------------------------------------------

TEST_F(AudioEngine, ZeroAndStaleHandlesFailWithHandleErrorAndNeverCrash)
{
    const Handle stale = StreamCreatePush(48000, 2, STREAM_DECODE);
    ASSERT_NE(stale, 0u);
    ASSERT_TRUE(StreamFree(stale));
    float buf[64];
    ChannelInfo info;
    // Three kinds of bad handle: zero, one that was valid until it was freed, and a value that was
    // not handed out here.
    for (Handle h : {Handle{0}, stale, Handle{0xFFFFFFFFu}}) {
        SCOPED_TRACE(h);
        // Clears the code left by the previous round, so that the one read next was set by the
        // call under test.
        SetLastError(0);
        EXPECT_EQ(ChannelGetData(h, buf, sizeof buf), -1);
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_EQ(StreamPutData(h, nullptr, 0), -1);
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_FALSE(ChannelGetInfo(h, &info));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_LT(ChannelBytes2Seconds(h, 100), 0.0);
        EXPECT_EQ(ChannelSeconds2Bytes(h, 1.0), -1);
        EXPECT_EQ(ChannelGetLength(h), -1);
        EXPECT_EQ(ChannelGetPosition(h), -1);
        EXPECT_FALSE(ChannelSetPosition(h, 0));
        // A state query has no error value of its own, so a dead handle reads as stopped, just
        // like a stream that has ended.
        EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
        EXPECT_EQ(ChannelSetDSP(h, [](Handle, Handle, float*, uint32_t, void*) {}, nullptr, 0), 0u);
        EXPECT_FALSE(ChannelRemoveDSP(h, 1));
        EXPECT_FALSE(StreamFree(h));
        EXPECT_FALSE(ChannelPlay(h));
        EXPECT_FALSE(ChannelPause(h));
        EXPECT_FALSE(MixerStreamAddChannel(h, h, 0));
        EXPECT_EQ(EncodeIsActive(h), ACTIVE_STOPPED);
        EXPECT_FALSE(EncodeStopEx(h, true));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    }
    // A new object in the freed slot does not answer to the old handle.
    const Handle fresh = Own(StreamCreatePush(48000, 2, STREAM_DECODE));
    // If the value came back, a late caller still holding the old handle would put its data into
    // somebody else's stream.
    EXPECT_NE(fresh, stale);
    EXPECT_EQ(StreamPutData(stale, nullptr, 0), -1);
}

TEST_F(AudioEngine, LastErrorIsPerThreadAndZeroAfterEverySuccess)
{
    const Handle h = Push(48000, 2);
    EXPECT_EQ(ChannelGetLength(h), -1); // a push stream has no length
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOTAVAIL);
    int otherThreadError = -2;
    // The new thread has made no audio call yet, so it reads 0 although this thread still holds
    // NOTAVAIL.
    std::thread([&] { otherThreadError = LastError(); }).join();
    EXPECT_EQ(otherThreadError, 0);
    // A call that succeeds resets the code, so an error has to be read before the next audio call
    // on the same thread.
    EXPECT_EQ(StreamPutData(h, nullptr, 0), 0);
    EXPECT_EQ(LastError(), AUDIO_OK);
}

TEST_F(AudioEngine, BadArgumentsGiveTheirCodes)
{
    // A zero rate has a code of its own, while a zero channel count gives the general parameter
    // error.
    EXPECT_EQ(StreamCreatePush(0, 2, STREAM_DECODE), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FREQ);
    EXPECT_EQ(MixerStreamCreate(48000, 0, STREAM_DECODE), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    EXPECT_FALSE(SetConfig(12345, 1));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLTYPE);
    EXPECT_EQ(PluginLoad("/nowhere/addon_aac.so"), 0u); // harmless no-op
    EXPECT_TRUE(SetConfig(CONFIG_NET_BUFFER, 7000));
    EXPECT_EQ(GetConfig(CONFIG_NET_BUFFER), 7000);
    EXPECT_EQ(LastError(), AUDIO_OK);
    EXPECT_TRUE(SetConfigPtr(CONFIG_NET_AGENT, "Agent/1"));
    EXPECT_EQ(GetConfigText(CONFIG_NET_AGENT), "Agent/1");
}

// ---- push streams ------------------------------------------------------------

TEST_F(AudioEngine, PushStreamQueuesReportsAndDeliversExactSamples)
{
    const Handle h = Push(48000, 2);
    const std::vector<int16_t> s{1, -1, 32767, -32768, 100, 200};
    EXPECT_EQ(StreamPutData(h, s.data(), 12), 12);
    EXPECT_EQ(StreamPutData(h, nullptr, 0), 12); // no data: the queued byte count
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_PLAYING);
    int16_t out[8] = {};
    // Asks for 16 bytes and gets the 12 that are queued, three stereo frames; the return value is
    // the only sign of the short read.
    EXPECT_EQ(ChannelGetData(h, out, sizeof out), 12);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), s);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STALLED);
    EXPECT_EQ(ChannelGetData(h, out, sizeof out), 0); // stalled, not ended
    // The position counts bytes handed out, so the empty read before it did not move it.
    EXPECT_EQ(ChannelGetPosition(h), 12);

    // The end mark travels in the length argument beside the byte count, and only the 4 bytes are
    // returned. The frame put with the mark is still delivered; the pull after it reports the end
    // with -1, where an unmarked empty queue gives 0.
    EXPECT_EQ(StreamPutData(h, s.data(), 4 | STREAMPROC_END), 4);
    EXPECT_EQ(ChannelGetData(h, out, sizeof out), 4);
    EXPECT_EQ(ChannelGetData(h, out, sizeof out), -1);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ENDED);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
}

TEST_F(AudioEngine, PushStreamKeepsOrderAcrossWrapAndGrowth)
{
    // All rounds together put 103660 samples, just under 13 s at 8 kHz. That stays below the 30 s
    // at which the queue starts to drop its oldest data, so nothing may be missing at the end.
    const Handle h = Push(8000, 1);
    std::vector<int16_t> all;
    int16_t next = 0;
    std::vector<int16_t> got;
    // Alternate puts and partial pulls so the queue wraps, then grows past its size.
    for (int round = 0; round < 40; ++round) {
        // Blocks grow from 700 to 4483 samples while a pull takes 300 or 1500 at most, so the
        // queue runs dry early on and later piles up.
        std::vector<int16_t> block(static_cast<size_t>(700 + round * 97));
        for (int16_t& v : block)
            v = next++;
        // The 16-bit counter wraps during the test and values come again, which does no harm as
        // the whole sequences are compared.
        PutS16(h, block);
        all.insert(all.end(), block.begin(), block.end());
        std::vector<int16_t> out(round % 3 == 0 ? 300 : 1500);
        const int64_t n = ChannelGetData(h, out.data(), static_cast<uint32_t>(out.size() * 2));
        ASSERT_GE(n, 0);
        got.insert(got.end(), out.begin(), out.begin() + n / 2);
    }
    // Room for everything ever put, so this one pull drains whatever the rounds left behind.
    std::vector<int16_t> rest(all.size());
    const int64_t n = ChannelGetData(h, rest.data(), static_cast<uint32_t>(rest.size() * 2));
    got.insert(got.end(), rest.begin(), rest.begin() + n / 2);
    EXPECT_EQ(got, all);
}

TEST_F(AudioEngine, ConversionsInfoAndLengthFollowTheChannelFormat)
{
    const Handle s16 = Push(44100, 2);
    const Handle mixer = Mix(48000, 1);
    // 44100 frames of two 16-bit channels are 176400 bytes, one second.
    EXPECT_DOUBLE_EQ(ChannelBytes2Seconds(s16, 176400), 1.0);
    EXPECT_EQ(ChannelSeconds2Bytes(s16, 0.5), 88200);
    EXPECT_EQ(ChannelSeconds2Bytes(mixer, 0.3), 57600); // float mono
    // This is half a frame at 48 kHz. Rounding down to 0 keeps byte counts on frame borders; a
    // split frame would shift the channels of all that follows.
    EXPECT_EQ(ChannelSeconds2Bytes(mixer, 1.0 / 96000), 0); // whole frames only
    // The input monitor's prebuffer: 0.3 s of 44.1 kHz float stereo.
    const Handle monitor = Push(44100, 2, STREAM_DECODE | SAMPLE_FLOAT);
    // 13230 frames of 8 bytes each.
    EXPECT_EQ(ChannelSeconds2Bytes(monitor, 0.3), 105840);
    ChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(mixer, &info));
    EXPECT_EQ(info.freq, 48000);
    EXPECT_EQ(info.chans, 1);
    EXPECT_EQ(info.ctype, CTYPE_STREAM_MIXER);
    EXPECT_TRUE(info.flags & SAMPLE_FLOAT);
    EXPECT_EQ(ChannelGetLength(mixer), -1);
}

TEST_F(AudioEngine, FloatBecomesSixteenBitRoundedToEvenClippedAndNaNSilent)
{
    struct Case {
        float in;
        int16_t out;
    };
    // Samples are scaled by 32768 and rounded to the nearest integer, halves to the even one: 0.5
    // gives 0, while 1.5 and 2.5 both give 2. An input of 1.0 would be 32768, one above the
    // largest 16-bit value, and is clipped to 32767; -1.0 fits exactly.
    const Case cases[] = {{0.0f, 0},          {0.25f, 8192},           {-0.25f, -8192},
                          {1.0f, 32767},      {-1.0f, -32768},         {2.0f, 32767},
                          {-2.0f, -32768},    {0.5f / 32768, 0},       {1.5f / 32768, 2},
                          {2.5f / 32768, 2},  {-1.5f / 32768, -2},     {32766.5f / 32768, 32766},
                          {INFINITY, 32767},  {-INFINITY, -32768},     {NAN, 0}};
    const size_t count = std::size(cases);
    // A 16-bit mixer over a float source converts what it hands out. Long
    // reads go through the converter's eight-at-a-time path, the last few
    // samples of a read and single samples through the one-at-a-time path:
    // every case goes through both.
    const Handle src = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle mixer = Mix(48000, 1, STREAM_DECODE);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, MIXER_CHAN_LIMIT));
    std::vector<float> in;
    std::vector<int16_t> expect;
    // Fifteen cases three times over make 45 samples, which is five groups of eight and five left
    // over. As 15 is no multiple of eight, a case also lands at a different place in its group
    // each time.
    for (int round = 0; round < 3; ++round)
        for (const Case& c : cases) {
            in.push_back(c.in);
            expect.push_back(c.out);
        }
    StreamPutData(src, in.data(), static_cast<uint32_t>(in.size() * 4));
    // 12345 is not among the expected values, so a sample left unwritten shows up as a mismatch.
    std::vector<int16_t> out(in.size(), 12345);
    ASSERT_EQ(ChannelGetData(mixer, out.data(), static_cast<uint32_t>(out.size() * 2)), int64_t(out.size() * 2));
    EXPECT_EQ(out, expect);
    // Reads of a single sample cannot fill a group of eight, so here each case takes the other
    // path.
    for (size_t i = 0; i < count; ++i) {
        StreamPutData(src, &cases[i].in, 4);
        int16_t one = 12345;
        ASSERT_EQ(ChannelGetData(mixer, &one, 2), 2);
        EXPECT_EQ(one, cases[i].out) << "input " << cases[i].in;
    }
}

// ---- mixers ------------------------------------------------------------------

TEST_F(AudioEngine, LimitedMixerNeverGivesMoreThanTheSourceHolds)
{
    const Handle src = Push(48000, 2);
    const Handle mixer = Mix(48000, 2);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, MIXER_CHAN_DOWNMIX | MIXER_CHAN_LIMIT));
    PutS16(src, kelvoro::test::ToS16(kelvoro::test::Sine(48000, 2, 1000, 440, 0.5f)));

    // The recorder's feed: ask for 5 % more than is queued.
    const int64_t queued = StreamPutData(src, nullptr, 0);
    const double seconds = ChannelBytes2Seconds(src, queued) * 1.05;
    // 1000 queued frames are 4000 bytes of 16-bit stereo. Five percent more is about 1050 frames,
    // or 8400 bytes in the mixer's float format.
    const int64_t ask = ChannelSeconds2Bytes(mixer, seconds);
    std::vector<float> out(static_cast<size_t>(ask / 4));
    EXPECT_EQ(ChannelGetData(mixer, out.data(), static_cast<uint32_t>(ask)), 1000 * 8);
    // Same values as the 16-bit source, sample for sample.
    const std::vector<int16_t> expect = kelvoro::test::ToS16(kelvoro::test::Sine(48000, 2, 1000, 440, 0.5f));
    // Rate and layout are the same on both sides and no volume is set, so the mix must be the
    // plain 16-bit value over 32768.
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_FLOAT_EQ(out[i], expect[i] / 32768.0f) << i;
    EXPECT_EQ(StreamPutData(src, nullptr, 0), 0);
    EXPECT_EQ(ChannelGetData(mixer, out.data(), static_cast<uint32_t>(ask)), 0); // nothing invented
}

TEST_F(AudioEngine, MixerWithoutNonStopStallsWhenSourcesStallOrAreAbsent)
{
    const Handle empty = Mix(48000, 2);
    std::vector<float> out;
    // A mixer with no source gives 0, which is a stall and not an end: the same mixer is given a
    // source and pulled again below.
    EXPECT_EQ(Pull(empty, out, 480, 2), 0);

    const Handle src = Push(48000, 2, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_TRUE(MixerStreamAddChannel(empty, src, 0));
    EXPECT_EQ(Pull(empty, out, 480, 2), 0);

    // With MIXER_NONSTOP the block is filled up with silence even without a source. Pull's -9 fill
    // proves that the zeros were really written.
    const Handle nonstop = Mix(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    EXPECT_EQ(Pull(nonstop, out, 480, 2), 480);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(AudioEngine, PartialSourceIsPaddedOnlyUpToWhatTheOthersDeliver)
{
    const Handle a = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle b = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle mixer = Mix(48000, 1);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, a, 0));
    ASSERT_TRUE(MixerStreamAddChannel(mixer, b, 0));
    const std::vector<float> ones(100, 0.25f), halves(50, 0.5f);
    StreamPutData(a, ones.data(), 400);
    StreamPutData(b, halves.data(), 200);
    std::vector<float> out;
    // Source a holds 100 frames and b holds 50, and without the limit flag the longer one sets the
    // length. Frames 0 to 49 are 0.25 + 0.5 = 0.75, frames 50 to 99 are 0.25 from a alone, and the
    // other 900 frames asked for are not padded.
    ASSERT_EQ(Pull(mixer, out, 1000, 1), 100);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[49], 0.75f);
    EXPECT_FLOAT_EQ(out[50], 0.25f);
    EXPECT_FLOAT_EQ(out[99], 0.25f);
}

// One source frame and the frame the mixer must make of it. The flags hold only the choice of
// mapping; the test adds the limit flag itself.
struct MapCase {
    int srcChans;
    int mixChans;
    uint32_t flags;
    std::vector<float> in;       // one frame
    std::vector<float> expected; // one frame
};

class ChannelMapping : public AudioEngine, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ChannelMapping, MapsOneFrame)
{
    const MapCase& c = GetParam();
    const Handle src = Push(48000, c.srcChans, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle mixer = Mix(48000, c.mixChans);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, c.flags | MIXER_CHAN_LIMIT));
    StreamPutData(src, c.in.data(), static_cast<uint32_t>(c.in.size() * 4));
    std::vector<float> out;
    ASSERT_EQ(Pull(mixer, out, 1, c.mixChans), 1);
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_NEAR(out[i], c.expected[i], 1e-6) << "channel " << i;
}

// The scale is one over the sum of a side's weights. Three channels weigh 1 + 0.7071, so a full
// centre gives 0.7071 / 1.7071 = 0.4142 on each side. Six weigh 1 + 0.7071 + 0.7071 = 2.4142, so
// the left side is (0.5 + 0.7071) / 2.4142 = 0.5, with the fourth channel left out. Mono is the
// mean of the two sides. Without the downmix flag channels map one to one: a missing source
// channel stays silent and a surplus one is dropped.
INSTANTIATE_TEST_SUITE_P(
    DownAndUpMix, ChannelMapping,
    ::testing::Values(MapCase{2, 1, MIXER_CHAN_DOWNMIX, {0.5f, 0.25f}, {0.375f}},
                      MapCase{1, 2, MIXER_CHAN_DOWNMIX, {0.5f}, {0.5f, 0.5f}},
                      // Multichannel onto stereo: centre on both sides at -3 dB, surrounds
                      // on their side at -3 dB, no LFE, scaled so nothing can clip.
                      MapCase{3, 2, MIXER_CHAN_DOWNMIX, {0.0f, 0.0f, 1.0f}, {0.41421356f, 0.41421356f}},
                      MapCase{4, 2, MIXER_CHAN_DOWNMIX, {0.2f, 0.4f, 0.6f, 0.8f}, {0.36568542f, 0.56568542f}},
                      MapCase{6, 2, MIXER_CHAN_DOWNMIX, {0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f}, {0.5f, 0.43933983f}},
                      MapCase{6, 1, MIXER_CHAN_DOWNMIX, {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, {0.29289322f}},
                      MapCase{1, 2, 0, {0.5f}, {0.5f, 0.0f}},
                      MapCase{2, 1, 0, {0.5f, 0.25f}, {0.5f}},
                      MapCase{2, 2, MIXER_CHAN_DOWNMIX, {-0.5f, 0.25f}, {-0.5f, 0.25f}}));

TEST_F(AudioEngine, ResamplingKeepsFrequencyAndLevel)
{
    const Handle src = Push(44100, 2);
    const Handle mixer = Mix(48000, 2);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, MIXER_CHAN_DOWNMIX | MIXER_CHAN_LIMIT));
    std::vector<float> all;
    // One second of a 1 kHz sine at half scale, in 10 ms blocks as a device gives it.
    for (int block = 0; block < 100; ++block) {
        // The last argument moves the sine on by the frames already put, so the blocks join
        // without a jump in phase that would upset the measured frequency and level.
        PutS16(src, kelvoro::test::ToS16(kelvoro::test::Sine(44100, 2, 441, 1000, 0.5f, block * 441)));
        const int64_t queued = StreamPutData(src, nullptr, 0);
        // 441 frames are 10 ms, or 480 frames at the new rate, and the request is for about 504.
        // The margin lets the mixer hand out whatever the resampler has ready.
        const int64_t ask = ChannelSeconds2Bytes(mixer, ChannelBytes2Seconds(src, queued) * 1.05);
        std::vector<float> out(static_cast<size_t>(ask / 4) + 2);
        const int64_t got = ChannelGetData(mixer, out.data(), static_cast<uint32_t>(ask));
        ASSERT_GE(got, 0);
        all.insert(all.end(), out.begin(), out.begin() + got / 4);
    }
    const size_t frames = all.size() / 2;
    // All but the resampler's own delay comes out at the new rate.
    EXPECT_NEAR(static_cast<double>(frames), 48000.0, 200.0);
    const size_t skip = 2000; // past the filter's start-up
    // Measures the left channel and leaves out the last 200 frames as well as the start.
    const double freq = kelvoro::test::MeasureFrequency(all.data() + skip * 2, frames - skip - 200, 2, 48000);
    EXPECT_NEAR(freq, 1000.0, 1.0);
    // The added 1 moves to the right channel, so between them the two measurements cover both. A
    // sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about 0.3536.
    const double rms = kelvoro::test::Rms(all.data() + skip * 2 + 1, frames - skip - 200, 2);
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.005);
}

TEST_F(AudioEngine, FeedSuspendedDataCollectsAndTheNextPullTakesItAll)
{
    const Handle src = Push(48000, 2);
    const Handle mixer = Mix(48000, 2);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, MIXER_CHAN_DOWNMIX | MIXER_CHAN_LIMIT));
    for (int i = 0; i < 5; ++i)
        PutS16(src, std::vector<int16_t>(960, 1000)); // suspended: put, no pull
    const int64_t queued = StreamPutData(src, nullptr, 0);
    EXPECT_EQ(queued, 5 * 960 * 2);
    const int64_t ask = ChannelSeconds2Bytes(mixer, ChannelBytes2Seconds(src, queued) * 1.05);
    std::vector<float> out(static_cast<size_t>(ask / 4));
    // Five puts of 480 stereo frames make 9600 bytes of 16-bit data. The same frames are twice as
    // large in float, so a full drain returns 19200 bytes.
    EXPECT_EQ(ChannelGetData(mixer, out.data(), static_cast<uint32_t>(ask)), queued * 2);
    EXPECT_EQ(StreamPutData(src, nullptr, 0), 0);
}

TEST_F(AudioEngine, MixerMembershipRules)
{
    const Handle src = Push(48000, 2);
    const Handle m1 = Mix(48000, 2);
    const Handle m2 = Mix(48000, 2);
    // Created without STREAM_DECODE, so a mixer must refuse it: only streams that are pulled for
    // their data can be sources.
    const Handle playable = Own(StreamCreatePush(48000, 2, SAMPLE_FLOAT));
    ASSERT_TRUE(MixerStreamAddChannel(m1, src, 0));
    EXPECT_EQ(MixerChannelGetMixer(src), m1);
    // A source belongs to one mixer at a time, since two of them pulling the same queue would each
    // get only a part of it.
    EXPECT_FALSE(MixerStreamAddChannel(m2, src, 0));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ALREADY);
    EXPECT_FALSE(MixerStreamAddChannel(m2, playable, 0));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DECODE);
    EXPECT_FALSE(MixerStreamAddChannel(m1, m1, 0));
    // A mixer may itself be a source of another one. With m1 inside m2, the reverse would make a
    // pull go round in a circle.
    ASSERT_TRUE(MixerStreamAddChannel(m2, m1, 0));
    EXPECT_FALSE(MixerStreamAddChannel(m1, m2, 0)); // would feed itself
    std::vector<float> out;
    // A direct pull would take frames away from the mixer, so it fails for as long as the source
    // is a member.
    EXPECT_EQ(Pull(src, out, 10, 2), -1); // a source is pulled by its mixer only
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOTAVAIL);
    EXPECT_TRUE(MixerChannelRemove(src));
    EXPECT_EQ(MixerChannelGetMixer(src), 0u);
    EXPECT_TRUE(MixerStreamAddChannel(m2, src, 0));
}

TEST_F(AudioEngine, FreeingAMixerLeavesItsSourcesUsableAndFreeingASourceLeavesTheMixer)
{
    const Handle a = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle b = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle mixer = MixerStreamCreate(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, a, 0));
    ASSERT_TRUE(MixerStreamAddChannel(mixer, b, 0));
    ASSERT_TRUE(StreamFree(mixer));
    EXPECT_EQ(MixerChannelGetMixer(a), 0u);
    const std::vector<float> v(10, 0.5f);
    EXPECT_EQ(StreamPutData(a, v.data(), 40), 40);
    std::vector<float> out;
    // Pulling the source directly works again, which it would not if it still counted as a member
    // of the freed mixer.
    EXPECT_EQ(Pull(a, out, 10, 1), 10);

    // A source freed while the mixer runs: the mixer goes on with the rest.
    const Handle m2 = Mix(48000, 1);
    ASSERT_TRUE(MixerStreamAddChannel(m2, a, 0));
    ASSERT_TRUE(MixerStreamAddChannel(m2, b, 0));
    StreamPutData(a, v.data(), 40);
    StreamPutData(b, v.data(), 40);
    // The source is freed with 10 frames still queued. Had they been mixed in, the first sample
    // would be 1.0 instead of the 0.5 that b gives alone.
    ASSERT_TRUE(StreamFree(a));
    ASSERT_EQ(Pull(m2, out, 10, 1), 10);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST_F(AudioEngine, AutoFreeSourceIsFreedWhenItEnds)
{
    // Not handed to Own, because the mixer frees this stream.
    const Handle src = StreamCreatePush(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle mixer = Mix(48000, 1);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, STREAM_AUTOFREE));
    const std::vector<float> v(10, 0.5f);
    StreamPutData(src, v.data(), 40 | STREAMPROC_END);
    std::vector<float> out;
    // Asking for more than the 10 frames makes the mixer run into the end within this same pull,
    // so the handle is already dead at the next call.
    EXPECT_EQ(Pull(mixer, out, 100, 1), 10);
    EXPECT_EQ(StreamPutData(src, nullptr, 0), -1);
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
}

TEST_F(AudioEngine, MixerEndFlagEndsTheMixerWithItsSources)
{
    const Handle src = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle mixer = Mix(48000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_END);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, 0));
    const std::vector<float> v(10, 0.5f);
    StreamPutData(src, v.data(), 40 | STREAMPROC_END);
    std::vector<float> out;
    EXPECT_EQ(Pull(mixer, out, 100, 1), 10);
    // Without MIXER_END a mixer that has run out returns 0 and can be pulled again; with it the
    // end of its only source becomes its own.
    EXPECT_EQ(Pull(mixer, out, 100, 1), -1);
    EXPECT_EQ(ChannelIsActive(mixer), ACTIVE_STOPPED);
}

// ---- DSP chains and syncs ---------------------------------------------------

struct DspLog {
    std::vector<int> order;
};

// The id is a template argument, so each instance is a plain function that can share the one user
// pointer. Doubling before adding makes the result depend on the order of the calls, not just on
// which of them ran.
template <int Id>
void Tag(Handle, Handle, float* buf, uint32_t len, void* user)
{
    static_cast<DspLog*>(user)->order.push_back(Id);
    for (uint32_t i = 0; i < len / 4; ++i)
        buf[i] = buf[i] * 2.0f + static_cast<float>(Id); // order-sensitive change
}

TEST_F(AudioEngine, DspsRunOnFloatHigherPriorityFirstAndMayChangeTheBlock)
{
    const Handle src = Push(48000, 1);
    const Handle mixer = Mix(48000, 1);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, MIXER_CHAN_LIMIT));
    DspLog log;
    ChannelSetDSP(mixer, Tag<1>, &log, -1000);
    ChannelSetDSP(mixer, Tag<2>, &log, 0);
    ChannelSetDSP(mixer, Tag<3>, &log, 10);
    ChannelSetDSP(mixer, Tag<4>, &log, 0); // same priority: after the earlier one
    const Handle srcDsp = ChannelSetDSP(src, Tag<5>, &log, 0); // a source's DSP runs when the mixer pulls it
    ASSERT_NE(srcDsp, 0u);
    PutS16(src, {16384}); // 0.5
    std::vector<float> out;
    ASSERT_EQ(Pull(mixer, out, 1, 1), 1);
    // The sample goes 0.5, 6, 15, 32, 68, 137 through ids 5, 3, 2, 4 and 1. The float mixer passes
    // it on far above 1.0 without clipping.
    EXPECT_EQ(log.order, (std::vector<int>{5, 3, 2, 4, 1}));
    // ((((0.5*2+5)*2+3)*2+2)*2+4)*2+1
    EXPECT_FLOAT_EQ(out[0], ((((0.5f * 2 + 5) * 2 + 3) * 2 + 2) * 2 + 4) * 2 + 1);
}

// Shared by the pulling thread and the test, hence the atomics; inside is true while a callback is
// running.
struct Tracker {
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
};

// The sleep widens the window in which a removal can meet a running callback. The call is counted
// before inside is cleared, so a test that waits for the count may go on while the callback is
// still in here.
void SlowDsp(Handle, Handle, float*, uint32_t, void* user)
{
    auto* t = static_cast<Tracker*>(user);
    t->inside = true;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ++t->calls;
    t->inside = false;
}

TEST_F(AudioEngine, RemovingADspReturnsOnlyWhenItCanNoLongerRun)
{
    // Without MIXER_NONSTOP a mixer with no source would give no blocks, and the DSP would have
    // nothing to run on.
    const Handle mixer = Mix(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    Tracker t;
    std::atomic<bool> stop{false};
    std::thread puller([&] {
        std::vector<float> buf(960);
        while (!stop)
            ChannelGetData(mixer, buf.data(), static_cast<uint32_t>(buf.size() * 4));
    });
    for (int round = 0; round < 20; ++round) {
        const Handle dsp = ChannelSetDSP(mixer, SlowDsp, &t, 0);
        // Waits until the DSP has run, so that the removal has a live callback to contend with.
        while (t.calls.load() == 0)
            std::this_thread::yield();
        ASSERT_TRUE(ChannelRemoveDSP(mixer, dsp));
        // The removal has to wait for a call in progress. A caller may free the user data as soon
        // as it returns, and a late callback would then use freed memory.
        EXPECT_FALSE(t.inside.load());
        const int after = t.calls.load();
        // Several times the length of one callback, enough for a DSP that was still attached to be
        // counted again.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(t.calls.load(), after);
        // Setting this back is only sound because the removed DSP can no longer add to it.
        t.calls = 0;
    }
    stop = true;
    puller.join();
    EXPECT_FALSE(ChannelRemoveDSP(mixer, 12345));
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
}

struct SelfRemover {
    Handle channel = 0;
    Handle dsp = 0;
    int calls = 0;
};

// Runs inside the pull that called it. A removal that waited here for the running callback to
// finish would wait for itself and never return.
void RemoveMyself(Handle, Handle ch, float*, uint32_t, void* user)
{
    auto* s = static_cast<SelfRemover*>(user);
    ++s->calls;
    ChannelRemoveDSP(ch, s->dsp);
}

TEST_F(AudioEngine, ADspCanRemoveItselfFromInsideThePull)
{
    const Handle mixer = Mix(48000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    SelfRemover s{mixer};
    // The callback needs its own handle, which is known only after this call, so the first pull
    // must come later.
    s.dsp = ChannelSetDSP(mixer, RemoveMyself, &s, 0);
    std::vector<float> out;
    Pull(mixer, out, 10, 1);
    Pull(mixer, out, 10, 1);
    // The second pull no longer finds the DSP, so one call is all there is.
    EXPECT_EQ(s.calls, 1);
}

void CountSync(Handle, Handle, uint32_t, void* user) { ++*static_cast<int*>(user); }

TEST_F(AudioEngine, EndAndFreeSyncsFireOnce)
{
    const Handle h = StreamCreatePush(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    int ends = 0, frees = 0, oneTime = 0;
    ASSERT_NE(ChannelSetSync(h, SYNC_END | SYNC_MIXTIME, 0, CountSync, &ends), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_FREE, 0, CountSync, &frees), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_END | SYNC_ONETIME, 0, CountSync, &oneTime), 0u);
    EXPECT_EQ(ChannelSetSync(h, 0x7777, 0, CountSync, &ends), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLTYPE);
    const std::vector<float> v(4, 0.1f);
    StreamPutData(h, v.data(), 16 | STREAMPROC_END);
    std::vector<float> out;
    // This pull hands out the last 4 frames and does not fire the sync. The next one finds nothing
    // left and fires it, and a third pull after the end adds no further call.
    Pull(h, out, 10, 1);
    EXPECT_EQ(ends, 0);
    Pull(h, out, 10, 1);
    Pull(h, out, 10, 1);
    EXPECT_EQ(ends, 1);
    // New data after the end, then a second end.
    StreamPutData(h, v.data(), 16 | STREAMPROC_END);
    Pull(h, out, 10, 1);
    Pull(h, out, 10, 1);
    // New data revives a stream that has ended, so its second end counts again, while the
    // SYNC_ONETIME sync went away with the first.
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(oneTime, 1);
    StreamFree(h);
    // The free sync has run by the time StreamFree returns, so its user data must stay valid until
    // then.
    EXPECT_EQ(frees, 1);
}

TEST_F(AudioEngine, VolumeAttributeScalesASourceInTheMix)
{
    // A source in the mixer's layout and rate, one whose channels are mapped
    // (stereo into mono) and one that is resampled: each path takes the
    // volume once.
    const struct {
        int rate;
        int chans;
    } sources[] = {{48000, 1}, {48000, 2}, {24000, 1}};
    for (const auto& source : sources) {
        SCOPED_TRACE(testing::Message() << source.rate << " Hz, " << source.chans << " channel(s)");
        const Handle src = Push(source.rate, source.chans, STREAM_DECODE | SAMPLE_FLOAT);
        const Handle mixer = Mix(48000, 1);
        ASSERT_TRUE(MixerStreamAddChannel(mixer, src, MIXER_CHAN_LIMIT | MIXER_CHAN_DOWNMIX));
        ASSERT_TRUE(ChannelSetAttribute(src, ATTRIB_VOL, 0.5f));
        float vol = 0;
        ASSERT_TRUE(ChannelGetAttribute(src, ATTRIB_VOL, &vol));
        EXPECT_EQ(vol, 0.5f);
        // A negative volume is refused and leaves the old one in place, as the 0.4 expected
        // further down shows.
        EXPECT_FALSE(ChannelSetAttribute(src, ATTRIB_VOL, -1.0f));
        const std::vector<float> v(size_t(source.chans) * 4800, 0.8f);
        StreamPutData(src, v.data(), uint32_t(v.size() * 4));
        std::vector<float> out;
        // The 24 kHz source has 9600 output frames to give and the others exactly 4800. The lower
        // bound of 4000 leaves room for the resampler's delay.
        ASSERT_GE(Pull(mixer, out, 4800, 1), 4000);
        // 0.8 at half volume is 0.4; taken twice it would be 0.2, and not at all 0.8. The stereo
        // source averages to the same 0.8 before the volume. The resampled source is left out here
        // because its first samples carry the filter's start-up.
        if (source.rate == 48000) {
            EXPECT_FLOAT_EQ(out[0], 0.4f);
        }
        // Away from the resampler's edges every sample is the scaled input.
        const auto off = std::count_if(out.begin() + 1000, out.begin() + 3000,
            [](float x) { return std::fabs(x - 0.4f) > 1e-3f; });
        EXPECT_EQ(off, 0) << "samples not at 0.4, from sample 1000 to 3000";
    }
}

// ---- syncs that change their own mixer ------------------------------------------

struct MixerSyncs {
    Handle mixer = 0;
    Handle spare = 0;
    int calls = 0;
};

// Runs in the middle of the mixer's own pull, so the engine has to keep the mixer's data alive
// until that pull has returned.
void FreeTheMixer(Handle, Handle, uint32_t, void* user)
{
    auto* m = static_cast<MixerSyncs*>(user);
    ++m->calls;
    EXPECT_TRUE(StreamFree(m->mixer));
}

// Changes the list of sources while the mixer is going through it in a pull.
void AddTheSpare(Handle, Handle, uint32_t, void* user)
{
    auto* m = static_cast<MixerSyncs*>(user);
    ++m->calls;
    EXPECT_TRUE(MixerStreamAddChannel(m->mixer, m->spare, MIXER_CHAN_DOWNMIX));
}

TEST_F(AudioEngine, ASyncMayFreeOrChangeTheMixerItsChannelIsIn)
{
    const std::vector<float> v(8, 0.25f);
    {
        SCOPED_TRACE("the end of a source frees its mixer");
        MixerSyncs m;
        m.mixer = MixerStreamCreate(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
        const Handle a = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
        const Handle b = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
        ASSERT_TRUE(MixerStreamAddChannel(m.mixer, a, 0));
        ASSERT_TRUE(MixerStreamAddChannel(m.mixer, b, 0));
        ASSERT_NE(ChannelSetSync(a, SYNC_END | SYNC_MIXTIME, 0, FreeTheMixer, &m), 0u);
        StreamPutData(a, v.data(), 32 | STREAMPROC_END);
        StreamPutData(b, v.data(), 32);
        std::vector<float> out;
        // The sync frees the mixer during this pull, yet the 8 frames already mixed are still
        // delivered.
        EXPECT_EQ(Pull(m.mixer, out, 16, 1), 8);
        EXPECT_EQ(Pull(m.mixer, out, 16, 1), -1) << "the mixer is gone";
        EXPECT_EQ(m.calls, 1);
        EXPECT_EQ(MixerChannelGetMixer(b), 0u);
        // 0 means that b is merely empty. A failure would mean that it had been freed too or still
        // belonged to the mixer.
        EXPECT_EQ(Pull(b, out, 16, 1), 0) << "its sources live on";
    }
    {
        SCOPED_TRACE("an auto-freed source brings in another one");
        MixerSyncs m;
        m.mixer = Mix(48000, 1);
        m.spare = Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
        const Handle a = StreamCreatePush(48000, 1, STREAM_DECODE | SAMPLE_FLOAT);
        ASSERT_TRUE(MixerStreamAddChannel(m.mixer, a, STREAM_AUTOFREE));
        // Enough sources that adding one moves the mixer's list.
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(MixerStreamAddChannel(m.mixer, Push(48000, 1, STREAM_DECODE | SAMPLE_FLOAT), 0));
        // Adding to the list may move it in memory, so the pull cannot rely on a reference or
        // iterator into it that it held before the sync ran.
        ASSERT_NE(ChannelSetSync(a, SYNC_FREE, 0, AddTheSpare, &m), 0u);
        StreamPutData(a, v.data(), 32 | STREAMPROC_END);
        StreamPutData(m.spare, v.data(), 32);
        std::vector<float> out;
        // Takes exactly the 8 frames that a holds, so its end is noticed only by the next pull.
        EXPECT_EQ(Pull(m.mixer, out, 8, 1), 8);
        EXPECT_FLOAT_EQ(out[0], 0.25f);
        // The spare comes in too late to be part of this pull, although its data is already
        // queued.
        EXPECT_EQ(Pull(m.mixer, out, 8, 1), 0) << "a ends and is freed; its sync brings in the spare";
        EXPECT_EQ(Pull(m.mixer, out, 8, 1), 8);
        EXPECT_FLOAT_EQ(out[0], 0.25f);
        EXPECT_EQ(m.calls, 1);
        EXPECT_EQ(MixerChannelGetMixer(m.spare), m.mixer);
        ChannelInfo info;
        EXPECT_FALSE(ChannelGetInfo(a, &info));
    }
}

// ---- bounded queues and loss reports ------------------------------------------------

TEST_F(AudioEngine, PushStreamQueueIsCappedAndTellsWhatItDropped)
{
    std::vector<LossReport> losses;
    SetLossHandler([&](const LossReport& r) { losses.push_back(r); });
    // 8 kHz mono float: each sample holds its own frame number.
    const Handle h = Push(8000, 1, STREAM_DECODE | SAMPLE_FLOAT);
    std::vector<float> second(8000);
    // Puts 31 seconds into a queue that holds 30. The highest frame number is 247999, which a
    // float still holds exactly, so the first value pulled tells which part was dropped.
    for (int s = 0; s < 31; ++s) {
        for (int i = 0; i < 8000; ++i)
            second[size_t(i)] = float(s * 8000 + i);
        StreamPutData(h, second.data(), 8000 * 4);
    }
    SetLossHandler({});
    EXPECT_EQ(StreamPutData(h, nullptr, 0), 30 * 8000 * 4);
    uint64_t lost = 0;
    // Adds up the frames over all reports, because the loss may come in one report or in several.
    for (const LossReport& r : losses) {
        EXPECT_EQ(r.source, LossSource::PushStream);
        EXPECT_EQ(r.handle, h);
        lost += r.frames;
    }
    EXPECT_EQ(lost, 8000u);
    std::vector<float> out;
    // The first sample left is number 8000, so exactly the frames 0 to 7999 went.
    ASSERT_EQ(Pull(h, out, 4, 1), 4);
    EXPECT_EQ(out[0], 8000.0f) << "the oldest second made room";
}

TEST(LossRateLimiter, OneLinePerSourceAndIntervalWithWhatWasHeldBack)
{
    LossRateLimiter limiter(60000);
    LossReport jack{LossSource::Asio, 0, 0, 100, "xrun"};
    LossReport enc{LossSource::Encoder, -1, 7, 10, "queue full"};
    LossRateLimiter::Line line;
    // One report offered at a given time. The two counts matter only when a line is due; they are
    // 0 and unchecked otherwise.
    struct Step {
        const LossReport* report;
        int64_t atMs;
        bool due;
        uint64_t frames;
        uint64_t suppressed;
    };
    const std::vector<Step> steps{
        {&jack, 0, true, 100, 0},        // the first report of a source is told at once
        {&enc, 1000, true, 10, 0},       // another source has its own minute
        {&jack, 1000, false, 0, 0},      // held back
        {&jack, 30000, false, 0, 0},     // held back
        {&jack, 60000, true, 300, 2},    // a minute on: all three, two of them held back
        {&jack, 60001, false, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        // The line is read only when Offer returns true, as nothing here relies on its content
        // after a false.
        ASSERT_EQ(limiter.Offer(*s.report, s.atMs, &line), s.due);
        if (s.due) {
            EXPECT_EQ(line.report.frames, s.frames);
            EXPECT_EQ(line.suppressed, s.suppressed);
            EXPECT_EQ(line.report.reason, s.report->reason);
        }
    }
    // Only 40 s have passed since the line at 60000, so the report held back at 60001 has to wait.
    EXPECT_TRUE(limiter.Due(100000).empty()) << "not a minute since the last line";
    const auto due = limiter.Due(120000);
    // The encoder source had its only report told at 1000 and holds nothing back, so it does not
    // appear here.
    ASSERT_EQ(due.size(), 1u) << "a held-back report is told without waiting for the next loss";
    EXPECT_EQ(due[0].report.frames, 100u);
    // The one report held back is itself the line now, so none counts as suppressed beside it.
    EXPECT_EQ(due[0].suppressed, 0u);
    // The previous call told what was held, and an interval without new losses gives no line.
    EXPECT_TRUE(limiter.Due(200000).empty());
}

} // namespace
