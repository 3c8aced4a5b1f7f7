// The layer's peaking equaliser and compressor, measured on tones against
// their formulas.
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kelvoro::audio;

namespace {

// Half of this rate is 24000 Hz, the centre frequency that the last test expects to be refused.
constexpr int kRate = 48000;

// The factor is 20 because the argument is a ratio of amplitudes, not of powers: 2.0 gives about
// 6.02 dB. A silent output gives minus infinity, which fails the near checks.
double Db(double gain) { return 20.0 * std::log10(gain); }

// Runs `seconds` of a tone of `peak` amplitude through a dummy stream with
// the effect `fx` on it; returns the peak of channel 0 over the last 100 ms.
class Fx : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelvoro::test::EnsureNoSoundDevice();
        // The dummy stream makes no sound of its own. The buffer handed to ChannelGetData is its
        // input, and the effects work on it in place.
        dummy_ = StreamCreate(kRate, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr);
        ASSERT_NE(dummy_, 0u);
    }
    void TearDown() override { StreamFree(dummy_); }

    double TailPeak(double freq, float peak, double seconds = 1.0)
    {
        std::vector<float> tone = kelvoro::test::Sine(kRate, 2, int64_t(seconds * kRate), freq, peak);
        // Each piece is 2048 floats, or 1024 stereo frames, and the last one is shorter. One
        // second is 96000 floats: 46 full pieces and one of 1792. Afterwards the vector holds the
        // processed tone.
        for (size_t at = 0; at < tone.size(); at += 2048) {
            const size_t n = std::min<size_t>(2048, tone.size() - at);
            EXPECT_EQ(ChannelGetData(dummy_, tone.data() + at, uint32_t(n * 4)), int64_t(n * 4));
        }
        double p = 0;
        // The window is 4800 frames, or 9600 floats, and the step of 2 stays on channel 0. Reading
        // only the end leaves out the time the effect needs to settle. The tone must last at least
        // 100 ms, or the unsigned start index wraps round.
        for (size_t i = tone.size() - kRate / 10 * 2; i < tone.size(); i += 2)
            p = std::max(p, double(std::fabs(tone[i])));
        return p;
    }

    // A test that frees the stream itself must set this back to 0, so that TearDown does not pass
    // on a handle that is already gone.
    Handle dummy_ = 0;
};

TEST_F(Fx, PeakEqGivesItsGainAtTheCentreAndLittleFarFromIt)
{
    const Handle eq = ChannelSetFX(dummy_, FX_BFX_PEAKEQ, 49);
    ASSERT_NE(eq, 0u);
    FxPeakEq band;
    ASSERT_TRUE(FXGetParameters(eq, &band));
    EXPECT_EQ(band.center, 1000.0f) << "the default band";
    EXPECT_EQ(band.gain, 0.0f);
    EXPECT_NEAR(TailPeak(1000, 0.25f), 0.25, 1e-3) << "a new equaliser changes nothing";

    struct Case {
        float gain;
        float bandwidth;
        float q;
    };
    // The first two cases give the width as a bandwidth with q at zero, the last as q with the
    // bandwidth at zero. The read-back after the loop relies on the case with q 2 being last.
    for (const Case& c : {Case{6.0f, 1.0f, 0.0f}, Case{-12.0f, 2.5f, 0.0f}, Case{9.0f, 0.0f, 2.0f}}) {
        SCOPED_TRACE(c.gain);
        band = FxPeakEq{};
        band.band = 1;
        band.center = 2000.0f;
        band.gain = c.gain;
        band.bandwidth = c.bandwidth;
        band.q = c.q;
        ASSERT_TRUE(FXSetParameters(eq, &band));
        // The reset keeps the sound of the previous case from running on into this measurement.
        FXReset(eq);
        EXPECT_NEAR(Db(TailPeak(2000, 0.1f) / 0.1), c.gain, 0.05) << "gain at the centre";
        // 2000 Hz halved five times is 62.5 Hz, so a 60 Hz tone lies just beyond five octaves.
        EXPECT_NEAR(Db(TailPeak(60, 0.1f) / 0.1), 0.0, 0.2) << "five octaves below";
    }
    // The band stays where it was set; reading a missing band fails.
    FxPeakEq read;
    // The caller fills in the band number before the call, and it selects which band is read.
    read.band = 1;
    ASSERT_TRUE(FXGetParameters(eq, &read));
    EXPECT_EQ(read.q, 2.0f);
    read.band = 5;
    EXPECT_FALSE(FXGetParameters(eq, &read));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
}

TEST_F(Fx, CompressorFollowsThresholdAndRatio)
{
    const Handle comp = ChannelSetFX(dummy_, FX_BFX_COMPRESSOR2, 49);
    ASSERT_NE(comp, 0u);
    FxCompressor2 p;
    ASSERT_TRUE(FXGetParameters(comp, &p));
    EXPECT_EQ(p.threshold, -15.0f);
    EXPECT_EQ(p.ratio, 3.0f);
    p.threshold = -20.0f;
    p.ratio = 4.0f;
    p.gain = 3.0f;
    p.attack = 5.0f;
    p.release = 100.0f;
    ASSERT_TRUE(FXSetParameters(comp, &p));
    struct Case {
        double inDb;
        double outDb; // in - (in - threshold)(1 - 1/ratio) + gain, or in + gain below the threshold
    };
    // With the threshold at -20 and ratio 4, an input of -6 dB is 14 dB over, loses 10.5 and gains
    // 3, giving -13.5. An input of -12 gives -15. An input of -30 is below the threshold and only
    // gains 3, giving -27.
    for (const Case& c : {Case{-6.0, -6.0 - 14.0 * 0.75 + 3.0}, Case{-12.0, -12.0 - 8.0 * 0.75 + 3.0},
                          Case{-30.0, -30.0 + 3.0}}) {
        SCOPED_TRACE(c.inDb);
        FXReset(comp);
        // This is the inverse of Db: -6 dB becomes an amplitude of about 0.501.
        const float peak = float(std::pow(10.0, c.inDb / 20.0));
        EXPECT_NEAR(Db(TailPeak(500, peak, 2.0)), c.outDb, 0.25);
    }
}

TEST_F(Fx, BadParametersFailAndAnEffectGoesWithItsChannel)
{
    const Handle eq = ChannelSetFX(dummy_, FX_BFX_PEAKEQ, 0);
    const Handle comp = ChannelSetFX(dummy_, FX_BFX_COMPRESSOR2, 0);
    EXPECT_EQ(ChannelSetFX(dummy_, 0x12345, 0), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLTYPE);
    // Each set starts from the defaults and has one field changed, so a refusal can only come from
    // that field.
    auto eqWith = [](auto change) {
        FxPeakEq p;
        change(p);
        return p;
    };
    // A zero bandwidth is not wrong in itself: the first test sets one together with a q of 2, and
    // that is accepted.
    for (const FxPeakEq& bad : {eqWith([](FxPeakEq& p) { p.center = 24000.0f; }), // at Nyquist
                                eqWith([](FxPeakEq& p) { p.gain = NAN; }),
                                eqWith([](FxPeakEq& p) { p.bandwidth = 0.0f; }),
                                eqWith([](FxPeakEq& p) { p.band = kPeakEqMaxBands; })}) {
        EXPECT_FALSE(FXSetParameters(eq, &bad));
        EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    }
    FxCompressor2 c;
    c.ratio = 0.5f;
    EXPECT_FALSE(FXSetParameters(comp, &c));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    // Going back to the defaults removes the bad ratio, so the attack is tested alone.
    c = FxCompressor2{};
    c.attack = NAN;
    EXPECT_FALSE(FXSetParameters(comp, &c));
    EXPECT_FALSE(FXSetParameters(eq, nullptr));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);

    EXPECT_TRUE(ChannelRemoveFX(dummy_, eq));
    // The struct is a compressor's, but the handle error shows that the call fails on the removed
    // effect and not on the parameters.
    EXPECT_FALSE(FXSetParameters(eq, &c));
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    ASSERT_TRUE(StreamFree(dummy_));
    dummy_ = 0;
    EXPECT_FALSE(FXGetParameters(comp, &c)) << "freed with its channel";
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
}

} // namespace
