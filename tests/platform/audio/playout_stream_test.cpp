// The stream engine's playout side: user, dummy and looping streams, file
// windows, position syncs, tempo streams, attribute slides and the mixer's
// start delays, length limits, pauses, seeks and envelopes. Most cases run
// on a counter signal (sample n holds n), so a lost, doubled or misplaced
// frame shows as a wrong number.
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/platform/audio/support/stream_owner_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <vector>

using namespace kelvoro::audio;

namespace {

// A mono float stream whose frame n holds n (exact in float up to 2^24).
struct Counter {
    // The number the next frame will hold. It runs on across calls, so the sequence does not
    // depend on how the engine divides its pulls into blocks.
    int64_t next = 0;
    int64_t end = -1; // frames before the stream ends, -1 = never
};

// Fills the buffer with consecutive frame numbers and returns the bytes written, with
// STREAMPROC_END added to the last block. With end at 1000, next at 900 and room for 333 frames,
// it writes 100 and returns 400 with the end flag.
uint32_t CounterProc(Handle, void* buffer, uint32_t length, void* user)
{
    auto* c = static_cast<Counter*>(user);
    auto* out = static_cast<float*>(buffer);
    // The length is in bytes, and a mono float frame takes four.
    uint32_t n = length / 4;
    bool end = false;
    // The comparison includes equality, so a block that fills up exactly at the end carries the
    // end flag itself and no empty call has to follow.
    if (c->end >= 0 && c->next + n >= c->end) {
        n = static_cast<uint32_t>(c->end - c->next);
        end = true;
    }
    for (uint32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(c->next++);
    return n * 4 | (end ? STREAMPROC_END : 0);
}

// An endless stream of full-scale samples.
uint32_t OnesProc(Handle, void* buffer, uint32_t length, void*)
{
    std::fill_n(static_cast<float*>(buffer), length / 4, 1.0f);
    return length;
}

// The helpers make decode streams by default, so audio moves only when a test pulls it and every
// frame number is predictable. New handles go through Own, and a stream made without it has to be
// freed by the test or by the stream that wraps it.
class Playout : public kelvoro::test::StreamOwnerTest {
protected:
    // The stream gets the address of c, and each pull advances it, so c must stay in place for as
    // long as the stream is pulled.
    Handle CounterStream(Counter& c, int freq = 48000)
    {
        return Own(StreamCreate(freq, 1, STREAM_DECODE | SAMPLE_FLOAT, CounterProc, &c));
    }
    Handle Mixer(int freq = 48000, int chans = 1, uint32_t flags = STREAM_DECODE | SAMPLE_FLOAT)
    {
        return Own(MixerStreamCreate(freq, chans, flags));
    }
    // Asks for a number of frames and returns the samples that came, which may be fewer. An error
    // and an empty result both give an empty vector, so a caller that must tell them apart reads
    // LastError().
    static std::vector<float> Pull(Handle h, int64_t frames, int chans = 1)
    {
        std::vector<float> out(static_cast<size_t>(frames) * chans);
        const int64_t got = ChannelGetData(h, out.data(), static_cast<uint32_t>(out.size() * 4));
        // The count that comes back is in bytes, or negative on failure: 4000 bytes leave 1000
        // floats, while -1 leaves none.
        out.resize(got > 0 ? static_cast<size_t>(got / 4) : 0);
        return out;
    }
    std::string TempPath(const char* name) { return dir_.filePath(name).toStdString(); }

    // The test framework builds a new fixture for each test, so each has its own directory, which
    // is deleted with the fixture.
    QTemporaryDir dir_;
};

// ---- user, dummy and push streams --------------------------------------------------

TEST_F(Playout, UserStreamDeliversItsProcsAudioAndEndsWhereTheProcSays)
{
    Counter c;
    c.end = 1000;
    const Handle h = CounterStream(c);
    // 1000 is not a multiple of 333, so after three full blocks one frame is left over, and that
    // short last block must arrive too.
    std::vector<float> all = kelvoro::test::PullAll(h, 1, 333);
    ASSERT_EQ(all.size(), 1000u);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], float(i));
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    // 1000 mono float frames are 4000 bytes.
    EXPECT_EQ(ChannelGetPosition(h), 4000);

    // A 16-bit procedure that ends with no data at all: its DSPs still see float.
    int calls = 0;
    const Handle s16 = Own(StreamCreate(
        44100, 2, STREAM_DECODE,
        [](Handle, void* buf, uint32_t len, void* user) -> uint32_t {
            // The lambda captures nothing, so that it converts to a plain function pointer. Its
            // state comes in through the user pointer instead.
            int& calls = *static_cast<int*>(user);
            if (calls++ > 0)
                return STREAMPROC_END;
            // 16384 is half of the 16-bit full scale of 32768, so the DSP below must see 0.5.
            auto* s = static_cast<int16_t*>(buf);
            for (uint32_t i = 0; i < len / 2; ++i)
                s[i] = 16384;
            return len;
        },
        &calls));
    float seen = 0;
    ChannelSetDSP(s16, [](Handle, Handle, float* b, uint32_t, void* u) { *static_cast<float*>(u) = b[0]; }, &seen, 0);
    int16_t block[8];
    // Eight 16-bit samples make 16 bytes. The channel delivers its own sample format although the
    // DSP worked on floats.
    EXPECT_EQ(ChannelGetData(s16, block, sizeof block), 16);
    EXPECT_FLOAT_EQ(seen, 0.5f);
    // The second call returns the end flag with no bytes, so this pull has nothing to give and
    // reports -1.
    EXPECT_EQ(ChannelGetData(s16, block, sizeof block), -1);
}

TEST_F(Playout, DummyStreamRunsTheCallersBlockThroughItsDspsInPlace)
{
    const Handle dummy = Own(StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr));
    ChannelSetDSP(dummy, [](Handle, Handle, float* b, uint32_t len, void*) {
        for (uint32_t i = 0; i < len / 4; ++i)
            b[i] *= 3.0f;
    }, nullptr, 0);
    std::vector<float> block{0.1f, 0.2f, -0.1f, -0.2f};
    // A dummy stream has no source: the caller's buffer is both input and output. The 16 bytes are
    // two stereo frames, and the DSP triples each sample in place.
    EXPECT_EQ(ChannelGetData(dummy, block.data(), 16), 16);
    EXPECT_FLOAT_EQ(block[0], 0.3f);
    EXPECT_FLOAT_EQ(block[3], -0.6f);
}

TEST_F(Playout, PushStreamPositionZeroDropsItsQueue)
{
    const Handle push = Own(StreamCreate(48000, 1, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr));
    const std::vector<float> v(100, 0.5f);
    StreamPutData(push, v.data(), 400);
    EXPECT_TRUE(ChannelSetPosition(push, 0));
    // The zero-length put reads the queue's size, which shows that the seek dropped all 400 bytes.
    EXPECT_EQ(StreamPutData(push, nullptr, 0), 0);
    // Zero is accepted as a position above, but 400 is refused although that many bytes were once
    // pushed.
    EXPECT_FALSE(ChannelSetPosition(push, 400));
    EXPECT_EQ(LastError(), AUDIO_ERROR_POSITION);
}

// ---- file windows and loops ---------------------------------------------------------

TEST_F(Playout, FileWindowIsPlayedAsAWholeFileAndBadWindowsFail)
{
    // 3 s of 8 kHz mono 16-bit (48000 bytes of samples after a 44-byte header).
    std::vector<int16_t> samples(24000);
    // With 24000 samples the remainder never wraps, so each sample holds its own index.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i % 30000);
    const std::string path = TempPath("window.wav");
    ASSERT_TRUE(kelvoro::test::WriteWav16(path, 8000, 1, samples));

    // The first 1 s and a bit: the stream is that long, a seek past it fails.
    const Handle h = Own(StreamCreateFile(path, 0, 44 + 16000, STREAM_DECODE | SAMPLE_FLOAT));
    // The window is measured in file bytes and includes the header: 16000 bytes of 16-bit samples
    // are 8000 frames. The channel's length is in decoded bytes, four to a float, so 32000.
    EXPECT_EQ(ChannelGetLength(h), 8000 * 4);
    // Frame 16000 exists in the file but lies outside the window, so the window's end is the
    // limit.
    EXPECT_FALSE(ChannelSetPosition(h, 2 * 8000 * 4));
    EXPECT_EQ(LastError(), AUDIO_ERROR_POSITION);
    const std::vector<float> all = kelvoro::test::PullAll(h, 1);
    ASSERT_EQ(all.size(), 8000u);
    EXPECT_FLOAT_EQ(all[7999], 7999.0f / 32768.0f);

    // A length past the end is cut there; an offset at or past the end fails.
    const Handle whole = Own(StreamCreateFile(path, 0, 1 << 21, STREAM_DECODE | SAMPLE_FLOAT));
    EXPECT_EQ(ChannelGetLength(whole), 24000 * 4);
    // 44 header bytes and 48000 of samples make 48044, so this offset is the first one past the
    // end.
    EXPECT_EQ(StreamCreateFile(path, 48044, 0, STREAM_DECODE), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_POSITION);
    // Offset plus length would wrap around to 0 in 64 bits and look like a valid small window, so
    // it must be refused as an illegal parameter.
    EXPECT_EQ(StreamCreateFile(path, 1, UINT64_MAX, STREAM_DECODE), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
}

TEST_F(Playout, LoopJoinsWithoutAMissingOrDoubledFrameAndPositionStartsAgain)
{
    std::vector<int16_t> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i);
    const std::string path = TempPath("loop.wav");
    ASSERT_TRUE(kelvoro::test::WriteWav16(path, 8000, 1, samples));
    const Handle h = Own(StreamCreateFile(path, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | SAMPLE_LOOP));
    int ends = 0;
    ChannelSetSync(h, SYNC_END, 0, [](Handle, Handle, uint32_t, void* u) { ++*static_cast<int*>(u); }, &ends);
    std::vector<float> got;
    // The blocks end at frames 700, 1033, 2533, 2535 and 3500. Three of them therefore run across
    // a join, at 1000, 2000 and 3000, and the others lie within one pass.
    for (int64_t block : {700, 333, 1500, 2, 965})
        for (float v : Pull(h, block))
            got.push_back(v);
    ASSERT_EQ(got.size(), 3500u);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::lround(got[i] * 32768.0f), long(i % 1000)) << "frame " << i;
    // After 3500 frames the third join is 500 frames back, and the position counts from there.
    EXPECT_EQ(ChannelGetPosition(h), 500 * 4);
    // A looping stream never stops, but its end sync still comes once at each of the three joins.
    EXPECT_EQ(ends, 3);
}

// ---- position syncs ------------------------------------------------------------------

struct SyncLog {
    Handle channel = 0;
    std::vector<int64_t> positions; // the channel's byte position when each call came
};

// Reads the position from inside the callback. It matches the sync's frame only if the engine has
// stopped exactly there, which is what the tests check.
void LogPosition(Handle, Handle ch, uint32_t, void* user)
{
    auto* log = static_cast<SyncLog*>(user);
    log->positions.push_back(ChannelGetPosition(ch));
}

TEST_F(Playout, PositionSyncFiresAtExactlyItsFrame)
{
    Counter c;
    const Handle h = CounterStream(c);
    SyncLog once, every, behind, removed;
    // Sync positions are in the channel's bytes, so frame 1234 of this mono float stream is byte
    // 4936.
    ASSERT_NE(ChannelSetSync(h, SYNC_POS | SYNC_ONETIME, 1234 * 4, LogPosition, &once), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_POS | SYNC_MIXTIME, 5000 * 4, LogPosition, &every), 0u);
    // Removed before anything is pulled. The long pull below passes frame 3000, so a sync that
    // survived would be logged.
    const Handle gone = ChannelSetSync(h, SYNC_POS, 3000 * 4, LogPosition, &removed);
    ASSERT_TRUE(ChannelRemoveSync(h, gone));

    const std::vector<float> first = Pull(h, 8000); // one pull across both
    ASSERT_EQ(first.size(), 8000u);
    EXPECT_EQ(first[7999], 7999.0f) << "the pull is whole though it stopped at each sync";
    EXPECT_EQ(once.positions, (std::vector<int64_t>{1234 * 4}));
    EXPECT_EQ(every.positions, (std::vector<int64_t>{5000 * 4}));
    EXPECT_TRUE(removed.positions.empty());

    // A sync set behind the position is not called until the position comes back to it.
    ASSERT_NE(ChannelSetSync(h, SYNC_POS, 100 * 4, LogPosition, &behind), 0u);
    // Moves from frame 8000 to 9000, so frame 100 is not crossed.
    Pull(h, 1000);
    EXPECT_TRUE(behind.positions.empty());
}

TEST_F(Playout, PositionSyncsComeBackAfterASeekAndASyncAtTheStartFiresFirst)
{
    std::vector<int16_t> samples(8000, 100);
    const std::string path = TempPath("seek.wav");
    ASSERT_TRUE(kelvoro::test::WriteWav16(path, 8000, 1, samples));
    const Handle h = Own(StreamCreateFile(path, 0, 0, STREAM_DECODE | SAMPLE_FLOAT));
    SyncLog start, mid;
    ChannelSetSync(h, SYNC_POS, 0, LogPosition, &start);
    ChannelSetSync(h, SYNC_POS, 4000 * 4, LogPosition, &mid);
    Pull(h, 6000);
    EXPECT_EQ(start.positions, (std::vector<int64_t>{0}));
    EXPECT_EQ(mid.positions, (std::vector<int64_t>{4000 * 4}));
    // Frame 1000 lies after the first sync and before the second. Pulling 6000 frames from here
    // passes 4000 again but never 0, and stops at 7000, short of the file's end.
    ASSERT_TRUE(ChannelSetPosition(h, 1000 * 4));
    Pull(h, 6000);
    EXPECT_EQ(start.positions.size(), 1u) << "behind the new position";
    EXPECT_EQ(mid.positions, (std::vector<int64_t>{4000 * 4, 4000 * 4}));
}

TEST_F(Playout, PositionSyncOfAMixerSourceFiresInThePullThatReachesIt)
{
    Counter c;
    const Handle src = CounterStream(c);
    const Handle mixer = Mixer();
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, 0));
    SyncLog log;
    // Frame 2500 falls in the middle of the third pull, which covers source frames 2000 to 2999.
    ChannelSetSync(src, SYNC_POS | SYNC_ONETIME, 2500 * 4, LogPosition, &log);
    Pull(mixer, 1000);
    Pull(mixer, 1000);
    EXPECT_TRUE(log.positions.empty());
    const std::vector<float> third = Pull(mixer, 1000);
    ASSERT_EQ(log.positions.size(), 1u);
    EXPECT_EQ(third.front(), 2000.0f) << "no frame lost where the pull stopped at the sync";
    EXPECT_EQ(third.back(), 2999.0f);
}

// ---- tempo ----------------------------------------------------------------------------

TEST_F(Playout, TempoKeepsPitchScalesLengthAndReportsSourceTime)
{
    const int rate = 44100;
    const int64_t frames = rate * 2;
    const std::string path = TempPath("tone.wav");
    ASSERT_TRUE(kelvoro::test::WriteWav16(path, rate, 2, kelvoro::test::ToS16(kelvoro::test::Sine(rate, 2, frames, 440, 0.5f))));
    // The 88200 frames shrink to 70560 at +25 percent (ratio 1.25) and grow to 110250 at -20
    // percent (ratio 0.8). The allowance of 0.5 percent of the source is 441 frames.
    for (float percent : {25.0f, -20.0f}) {
        SCOPED_TRACE(percent);
        const double ratio = 1.0 + percent / 100.0;
        // Not passed to Own, because FX_FREESOURCE makes the tempo stream free its source.
        const Handle src = StreamCreateFile(path, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        const Handle tempo = Own(TempoCreate(src, FX_FREESOURCE));
        ASSERT_TRUE(ChannelSetAttribute(tempo, ATTRIB_TEMPO, percent));
        SyncLog log;
        ChannelSetSync(tempo, SYNC_POS | SYNC_ONETIME, 44100 * 8, LogPosition, &log); // 1 s of source
        const std::vector<float> out = kelvoro::test::PullAll(tempo, 2, 1024);
        const double outFrames = double(out.size()) / 2;
        EXPECT_NEAR(outFrames, frames / ratio, 0.005 * frames) << "length scaled";
        // Leaves out 0.1 s at each end, so that the edges of the stretched sound do not disturb
        // the frequency measurement.
        const size_t skip = 4410;
        EXPECT_NEAR(kelvoro::test::MeasureFrequency(out.data() + skip * 2, size_t(outFrames) - 2 * skip, 2, rate), 440.0,
                    2.0)
            << "pitch kept";
        ASSERT_EQ(log.positions.size(), 1u);
        // The tolerance of 8 bytes is one stereo float frame.
        EXPECT_NEAR(double(log.positions[0]), 44100.0 * 8, 8.0) << "position in source time";
        EXPECT_EQ(ChannelGetPosition(tempo), frames * 8) << "the whole source was played";
        EXPECT_EQ(ChannelGetLength(tempo), frames * 8);
    }
}

TEST_F(Playout, TempoZeroPassesTheSourceUntouchedAndBadTemposFail)
{
    Counter c;
    c.end = 5000;
    const Handle src = CounterStream(c);
    const Handle tempo = Own(TempoCreate(src, 0));
    // A source has a single puller. Were the owner to take frames as well, the tempo stream would
    // miss them.
    EXPECT_EQ(ChannelGetData(src, nullptr, 0), -1) << "only the tempo stream pulls its source";
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOTAVAIL);
    const std::vector<float> all = kelvoro::test::PullAll(tempo, 1, 777);
    ASSERT_EQ(all.size(), 5000u);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], float(i));
    // At -100 percent the speed ratio would be 0 and below that negative. NAN is in the list
    // because ordinary range comparisons with it are false, so it can slip past a check written
    // for numbers.
    for (float bad : {-100.0f, -150.0f, 5000.0f, NAN, INFINITY}) {
        EXPECT_FALSE(ChannelSetAttribute(tempo, ATTRIB_TEMPO, bad)) << bad;
        EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    }
    EXPECT_FALSE(ChannelSetAttribute(src, ATTRIB_TEMPO, 10.0f)) << "a plain stream has no tempo";
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLTYPE);
    const Handle mixer = Mixer();
    Counter c2;
    const Handle inMixer = CounterStream(c2);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, inMixer, 0));
    // The single-puller rule also holds the other way round: a stream already in a mixer cannot be
    // wrapped.
    EXPECT_EQ(TempoCreate(inMixer, 0), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ALREADY);
    EXPECT_FALSE(MixerStreamAddChannel(mixer, src, 0)) << "wrapped by the tempo stream";
}

// ---- slides -----------------------------------------------------------------------------

TEST_F(Playout, VolumeSlideToMinusOneReachesSilenceAndStopsOnTime)
{
    // With a constant input of 1.0, each output sample is the gain that was applied to it.
    const Handle one = Own(StreamCreate(48000, 1, STREAM_DECODE | SAMPLE_FLOAT, OnesProc, nullptr));
    // MIXER_NONSTOP keeps the mixer delivering full blocks after its only source has gone, so the
    // silence can be checked up to frame 6000.
    const Handle mixer = Mixer(48000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, one, STREAM_AUTOFREE));
    int freed = 0;
    ChannelSetSync(one, SYNC_FREE, 0, [](Handle, Handle, uint32_t, void* u) { ++*static_cast<int*>(u); }, &freed);
    // The target -1 means fade to silence and then stop, not a gain of -1. The gain at frame i is
    // 1 - i / 4800, which gives 0.5 at 2400; a real slide to -1 would already be at 0 there.
    ASSERT_TRUE(ChannelSlideAttribute(one, ATTRIB_VOL, -1.0f, 100)); // 4800 frames
    EXPECT_TRUE(ChannelIsSliding(one, ATTRIB_VOL));
    // Attribute 0 asks whether anything is sliding at all.
    EXPECT_TRUE(ChannelIsSliding(one, 0));
    EXPECT_FALSE(ChannelIsSliding(one, ATTRIB_PAN));
    const std::vector<float> out = Pull(mixer, 6000);
    ASSERT_EQ(out.size(), 6000u);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[2400], 0.5f, 1e-3f);
    EXPECT_NEAR(out[4799], 1.0f / 4800, 1e-5f) << "the last frame before silence";
    for (size_t i = 4800; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    // One more pull, so that the auto-free has certainly been carried out before its sync is
    // counted.
    Pull(mixer, 100);
    EXPECT_EQ(freed, 1) << "stopped, then freed as an auto-free source";
    // The answer is false because the handle no longer exists, as the error code below shows.
    EXPECT_FALSE(ChannelIsSliding(one, ATTRIB_VOL));
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
}

TEST_F(Playout, SlidesReachTheirTargetsAndBadSlidesFail)
{
    Counter c;
    const Handle src = CounterStream(c);
    const Handle mixer = Mixer(48000, 2);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, src, MIXER_CHAN_DOWNMIX));
    // Ten milliseconds at 48 kHz are 480 frames, so the slide is over well before the last of the
    // 1000 frames checked below.
    ASSERT_TRUE(ChannelSlideAttribute(src, ATTRIB_PAN, -1.0f, 10)); // 480 frames
    const std::vector<float> out = Pull(mixer, 1000, 2);
    EXPECT_EQ(out[2 * 999 + 1], 0.0f) << "right side silent at pan -1";
    // The left side keeps its plain level: at full left pan the sample still equals its frame
    // number and is not boosted.
    EXPECT_EQ(out[2 * 999], 999.0f);
    float pan = 0;
    ASSERT_TRUE(ChannelGetAttribute(src, ATTRIB_PAN, &pan));
    EXPECT_EQ(pan, -1.0f);
    // Setting the attribute ends its slide.
    ASSERT_TRUE(ChannelSlideAttribute(src, ATTRIB_VOL, 0.0f, 1000));
    ASSERT_TRUE(ChannelSetAttribute(src, ATTRIB_VOL, 0.25f));
    EXPECT_FALSE(ChannelIsSliding(src, ATTRIB_VOL));

    struct Bad {
        Attrib attrib;
        float value;
        int error;
    };
    // The volume target -1 has a special meaning in slides, but no other negative value is
    // accepted. A tempo slide fails by type, since this source is no tempo stream.
    for (const Bad& b : {Bad{ATTRIB_VOL, -0.5f, AUDIO_ERROR_ILLPARAM}, Bad{ATTRIB_VOL, NAN, AUDIO_ERROR_ILLPARAM},
                         Bad{ATTRIB_PAN, 1.5f, AUDIO_ERROR_ILLPARAM}, Bad{ATTRIB_TEMPO, 10.0f, AUDIO_ERROR_ILLTYPE}}) {
        EXPECT_FALSE(ChannelSlideAttribute(src, b.attrib, b.value, 100));
        EXPECT_EQ(LastError(), b.error);
    }

    // A tempo slide moves with the tempo stream's audio.
    Counter c2;
    const Handle tempo = Own(TempoCreate(CounterStream(c2), 0));
    ASSERT_TRUE(ChannelSlideAttribute(tempo, ATTRIB_TEMPO, 50.0f, 100));
    // The refused slide must leave the running one untouched, so 50 percent is still reached
    // below.
    EXPECT_FALSE(ChannelSlideAttribute(tempo, ATTRIB_TEMPO, -95.0f, 100));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    // 100 ms at 48 kHz are exactly the 4800 frames pulled here, so the slide has to be complete at
    // the end of this one pull.
    Pull(tempo, 4800);
    float percent = 0;
    ASSERT_TRUE(ChannelGetAttribute(tempo, ATTRIB_TEMPO, &percent));
    EXPECT_EQ(percent, 50.0f);
    EXPECT_FALSE(ChannelIsSliding(tempo, ATTRIB_TEMPO));
}

// ---- mixer sources ------------------------------------------------------------------------

TEST_F(Playout, DelayedAndLimitedSourceStartsAndEndsAtItsFrames)
{
    Counter c;
    const Handle src = CounterStream(c);
    const Handle mixer = Mixer(48000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    int freed = 0;
    ChannelSetSync(src, SYNC_FREE, 0, [](Handle, Handle, uint32_t, void* u) { ++*static_cast<int*>(u); }, &freed);
    // Start and length are given in bytes: the source is silent for 300 frames and then plays 500,
    // so it occupies mixer frames 300 to 799.
    ASSERT_TRUE(MixerStreamAddChannelEx(mixer, src, STREAM_AUTOFREE, 300 * 4, 500 * 4));
    std::vector<float> out;
    // The blocks end at frames 128, 384 and 1384, so the start falls inside the second block and
    // the end inside the third. Neither may be rounded to a block edge.
    for (int64_t block : {128, 256, 1000})
        for (float v : Pull(mixer, block))
            out.push_back(v);
    for (size_t i = 0; i < out.size(); ++i) {
        const float want = i < 300 || i >= 800 ? 0.0f : float(i - 300);
        ASSERT_EQ(out[i], want) << "frame " << i;
    }
    EXPECT_EQ(freed, 1);
    // Called without a list, it only counts the sources, and the auto-free one has left the mixer.
    EXPECT_EQ(MixerStreamGetChannels(mixer, nullptr, 0), 0);
}

TEST_F(Playout, PausedSourceWaitsAndMayBePulledByItsOwner)
{
    Counter a, b;
    const Handle first = CounterStream(a);
    const Handle second = CounterStream(b);
    const Handle mixer = Mixer(48000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    ASSERT_TRUE(MixerStreamAddChannel(mixer, first, 0));
    ASSERT_TRUE(MixerStreamAddChannel(mixer, second, MIXER_CHAN_PAUSE));
    Handle list[4] = {};
    EXPECT_EQ(MixerStreamGetChannels(mixer, list, 4), 2);
    EXPECT_EQ(list[0], first);
    // Both sources count from 0, so the tenth frame would be 18 if the paused one were mixed in.
    EXPECT_EQ(Pull(mixer, 10)[9], 9.0f) << "the paused source adds nothing";
    EXPECT_EQ(Pull(second, 5).size(), 5u) << "its owner may pull it while it is paused";
    // Only bits in the mask change, so flags 0 with this mask clears the pause. The result is the
    // set of flags after the change.
    EXPECT_EQ(MixerChannelFlags(second, 0, MIXER_CHAN_PAUSE), 0);
    // The first source has given ten frames to the mixer and stands at 10. The second stands at 5,
    // because its owner's pull moved it on.
    EXPECT_EQ(Pull(mixer, 1)[0], 10.0f + 5.0f);
    EXPECT_TRUE(Pull(second, 5).empty()) << "not while it plays in the mixer";
    EXPECT_EQ(LastError(), AUDIO_ERROR_NOTAVAIL);
    EXPECT_EQ(MixerChannelFlags(mixer, MIXER_CHAN_PAUSE, MIXER_CHAN_PAUSE), -1) << "not a source";
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    // STREAM_AUTOFREE is among the flags but not in the mask, so it is ignored and only the pause
    // bit comes back.
    EXPECT_EQ(MixerChannelFlags(first, MIXER_CHAN_PAUSE | STREAM_AUTOFREE, MIXER_CHAN_PAUSE),
              int64_t(MIXER_CHAN_PAUSE)) << "only the masked flags change";
}

TEST_F(Playout, SeekOfAMixerSourcePlaysNoFrameFromBeforeIt)
{
    // The mixer runs at 48000, so the first round needs no rate conversion and the second goes
    // through a resampler, which holds frames of its own that the seek must discard.
    for (int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> samples(rate * 2);
        // The two halves are about 0.03 and 0.61 as floats. A single stale frame from the first
        // half is far outside the 0.01 tolerance below.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i < size_t(rate) ? 1000 : 20000; // the second second is louder
        const std::string path = TempPath("steps.wav");
        ASSERT_TRUE(kelvoro::test::WriteWav16(path, rate, 1, samples));
        const Handle src = Own(StreamCreateFile(path, 0, 0, STREAM_DECODE | SAMPLE_FLOAT));
        const Handle mixer = Mixer();
        ASSERT_TRUE(MixerStreamAddChannel(mixer, src, 0));
        Pull(mixer, 1000); // the mixer holds more of the first second than it gave
        // Lands 100 frames inside the loud half, with four bytes to each mono float frame.
        ASSERT_TRUE(ChannelSetPosition(src, int64_t(rate + 100) * 4));
        const std::vector<float> after = Pull(mixer, 2000);
        ASSERT_FALSE(after.empty());
        const size_t settle = rate == 48000 ? 0 : 64; // the fresh resampler's own start
        for (size_t i = settle; i < after.size(); ++i)
            ASSERT_NEAR(after[i], 20000.0f / 32768, 0.01f) << "frame " << i << " after the seek";
    }
}

TEST_F(Playout, VolumeEnvelopeFollowsItsNodes)
{
    const Handle one = Own(StreamCreate(48000, 1, STREAM_DECODE | SAMPLE_FLOAT, OnesProc, nullptr));
    const Handle mixer = Mixer();
    // A delay of 100 frames and a length of 0, which sets no limit: the source still has to play
    // for the later envelope nodes.
    ASSERT_TRUE(MixerStreamAddChannelEx(mixer, one, 0, 100 * 4, 0));
    // Node positions are in bytes. The level rises over frames 0 to 200, holds until 600 and falls
    // to zero at 800.
    const MixerNode nodes[] = {{0, 0.0f}, {200 * 4, 1.0f}, {600 * 4, 1.0f}, {800 * 4, 0.0f}};
    ASSERT_TRUE(MixerChannelSetEnvelope(one, MIXER_ENV_VOL, nodes, 4));
    const std::vector<float> out = Pull(mixer, 1000);
    ASSERT_EQ(out.size(), 1000u);
    // Positions count from the source's own first frame (after the 100-frame delay).
    EXPECT_EQ(out[50], 0.0f);
    // Source frame 100 is halfway up the first ramp, so linear interpolation gives 0.5. Frame 700
    // is halfway down the last one in the same way.
    EXPECT_NEAR(out[100 + 100], 0.5f, 1e-6f);
    EXPECT_EQ(out[100 + 400], 1.0f);
    EXPECT_NEAR(out[100 + 700], 0.5f, 1e-6f);
    // Past the last node its level is kept, so the output stays silent although the source plays
    // on.
    EXPECT_EQ(out[100 + 850], 0.0f);
    // Nodes must be in ascending order of position, and these go from 400 back to 0.
    const MixerNode backwards[] = {{400, 1.0f}, {0, 1.0f}};
    EXPECT_FALSE(MixerChannelSetEnvelope(one, MIXER_ENV_VOL, backwards, 2));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    EXPECT_FALSE(MixerChannelSetEnvelope(one, 1, nodes, 4));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLTYPE);
}

TEST_F(Playout, ZeroAndStaleHandlesFailWithHandleErrorInThePlayoutCalls)
{
    // Freed at once, so the number was a real handle before it went stale, unlike 0, which never
    // is one.
    const Handle stale = StreamCreate(48000, 1, STREAM_DECODE, STREAMPROC_DUMMY, nullptr);
    ASSERT_TRUE(StreamFree(stale));
    for (Handle h : {Handle{0}, stale}) {
        SCOPED_TRACE(h);
        // A valid node, so that the handle is the only thing the envelope call can object to.
        const MixerNode node{0, 1.0f};
        EXPECT_EQ(TempoCreate(h, 0), 0u);
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_FALSE(ChannelSlideAttribute(h, ATTRIB_VOL, 0.5f, 10));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_FALSE(ChannelIsSliding(h, 0));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        // The same bad handle stands for both mixer and source.
        EXPECT_FALSE(MixerStreamAddChannelEx(h, h, 0, 0, 0));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_EQ(MixerChannelFlags(h, 0, 0), -1);
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_EQ(MixerStreamGetChannels(h, nullptr, 0), -1);
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_FALSE(MixerChannelSetEnvelope(h, MIXER_ENV_VOL, &node, 1));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_FALSE(ChannelRemoveSync(h, 1));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_EQ(ChannelSetFX(h, FX_BFX_PEAKEQ, 0), 0u);
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        FxPeakEq eq;
        // The effect calls take an effect's handle and not a channel's, but bad values give the
        // same handle error.
        EXPECT_FALSE(FXSetParameters(h, &eq));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_FALSE(FXGetParameters(h, &eq));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
        EXPECT_FALSE(ChannelRemoveFX(h, h));
        EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    }
}

} // namespace
