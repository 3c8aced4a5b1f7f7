// The shared recording state: the peak meter, the level's age rule, the
// recorded time and the error texts of failed audio steps.
#include "platform/audio/audio.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "tests/recorder/support/recorder_fixture.h"

#include <vector>

using namespace kelvoro;
using namespace kelvoro::test;

using RecStateTest = RecorderFixture;

namespace {

// Reads Level directly under its lock instead of through GetLevel(), so the age rule can't alter
// what was just measured. MeasurePeak takes a byte count, hence 4 per float sample.
uint32_t Meter(Recorder& recorder, std::vector<float> samples, int channels)
{
    recorder.UseChannelsForTesting(0, 0, channels, 48000);
    recorder.MeasurePeak(samples.data(), uint32_t(samples.size() * 4));
    std::shared_lock lock(recorder.State().LevelLock);
    return recorder.State().Level;
}

// Left goes in the low 16 bits and right in the high 16. Full scale is 32768, which still fits a
// half without spilling into the other.
uint32_t Pack(uint32_t left, uint32_t right)
{
    return (right << 16) | left;
}

} // namespace

TEST_F(RecStateTest, PeakMeterTakesMagnitudesAndClampsAtFullScale)
{
    // Expected values are the largest magnitude per channel times 32768: in the second case left
    // peaks at 0.5, giving 16384, and right at 0.25, giving 8192. Mono has one peak, here 0.5 from
    // the negative sample, repeated in both halves.
    const struct {
        const char* name;
        std::vector<float> samples;
        int channels;
        uint32_t level;
    } cases[] = {
        {"full-scale left, silent right", {1.0f, 0.0f, 0.5f, 0.0f}, 2, Pack(32768, 0)},
        {"negative half-waves count", {-0.5f, -0.25f, -0.1f, -0.1f}, 2, Pack(16384, 8192)},
        {"overload clamps", {3.0f, -2.5f}, 2, Pack(32768, 32768)},
        {"mono shows both halves", {0.25f, -0.5f, 0.1f}, 1, Pack(16384, 16384)},
        {"silence", {0.0f, 0.0f}, 2, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Meter(Rec(), c.samples, c.channels), c.level) << c.name;
    EXPECT_EQ(State().LastUpd, int64_t(clock->TickMs()));
}

TEST_F(RecStateTest, LevelOlderThan15SecondsIsGivenOnceMoreThenZero)
{
    Meter(Rec(), {0.5f, 0.5f}, 2);
    const uint32_t level = Pack(16384, 16384);
    // An age of exactly 15000 ms still counts as fresh, so this read doesn't use up the one last
    // showing.
    clock->Advance(15000);
    EXPECT_EQ(State().GetLevel(), level);
    // Now 16000 ms old: the first read returns the stale level, the second zero.
    clock->Advance(1000);
    EXPECT_EQ(State().GetLevel(), level);
    EXPECT_EQ(State().GetLevel(), 0u);
    Meter(Rec(), {0.25f, 0.25f}, 2); // the meter runs again
    EXPECT_EQ(State().GetLevel(), Pack(8192, 8192));
}

TEST_F(RecStateTest, RecordedSecondsWithoutAMixerAreZero)
{
    Rec().UseChannelsForTesting(0, 0, 2, 48000);
    // Five seconds of stereo float at 8 bytes a frame; without a mixer they still count as zero.
    State().RecordedBytes = 48000 * 8 * 5;
    EXPECT_EQ(State().GetRecordedSeconds(), 0);
    audio::Init(0, 48000);
    const audio::Handle mixer = audio::MixerStreamCreate(48000, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    Rec().UseChannelsForTesting(mixer, 0, 2, 48000);
    // 1920100 / 384000 is just over 5, and the 100 spare bytes don't add a second.
    State().RecordedBytes = 48000 * 8 * 5 + 100;
    EXPECT_EQ(State().GetRecordedSeconds(), 5);
    State().RecordedBytes = 0;
    EXPECT_FALSE(State().IsRecording());
    // Detaches the mixer before it is freed, so the recorder isn't left with a dead handle.
    Rec().UseChannelsForTesting(0, 0, 2, 48000);
    audio::StreamFree(mixer);
}

TEST_F(RecStateTest, FailedStepsRaiseTheTextTheLogShows)
{
    audio::WasapiGetDeviceInfo(999, nullptr); // fails: no such device
    try {
        CheckBassError(7);
        FAIL() << "no exception";
    } catch (const EAudioException& e) {
        EXPECT_EQ(e.Message(), "[7] wrong device selected, please check settings (code=23).");
    }
    try {
        // A negative number drops the bracketed prefix. No call fails in between, so the first
        // check must have left code 23 readable.
        CheckBassError(-1);
        FAIL() << "no exception";
    } catch (const EAudioException& e) {
        EXPECT_EQ(e.Message(), "wrong device selected, please check settings (code=23).");
    }
    audio::Init(0, 48000);
    audio::Init(0, 48000); // "already initialised" passes
    EXPECT_NO_THROW(CheckBassError(0));
    audio::AsioInit(999, 0);
    try {
        CheckAsioError();
        FAIL() << "no exception";
    } catch (const EAudioException& e) {
        EXPECT_EQ(e.Message(), "wrong device selected, please check settings (23) (code=23).");
    }
}
