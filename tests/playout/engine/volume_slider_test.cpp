// Volume sliders on their idle threads, driven by the audio clock (a test
// clock here, the player's mixer in the player cases), the player's four
// sliders and their teardown, beds and track data.
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "playout/controller/playback.h"
#include "playout/engine/volume_slider.h"
#include "tests/platform/audio/support/audio_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

using namespace kelvoro;
using namespace std::chrono_literals;

namespace {

struct SliderRig {
    std::atomic<double> now{0};
    TVolumeSlider slider{[this] { return now.load(); }};
    std::vector<double> delivered;
    SliderRig()
    {
        slider.OnSliderUpdate = [this](TVolumeSlider* s) { delivered.push_back(s->Position()); };
    }
    // One signal at audio time t, and wait for its delivery.
    void Tick(double t)
    {
        now = t;
        const size_t before = delivered.size();
        slider.Signal();
        WaitOnMainThread([&] { return delivered.size() > before; }, 2000ms);
    }
};

TEST(VolumeSlider, MovesInAStraightLineByAudioTimeAndEndsExactlyOnTarget)
{
    SliderRig rig;
    rig.now = 10.0;
    rig.slider.StartSlider(0, -12, 2000);
    EXPECT_TRUE(rig.slider.Active());
    rig.Tick(10.5);
    rig.Tick(11.0);
    rig.Tick(11.5);
    ASSERT_EQ(rig.delivered.size(), 3u);
    EXPECT_NEAR(rig.delivered[0], -3.0, 1e-9);
    EXPECT_NEAR(rig.delivered[1], -6.0, 1e-9);
    EXPECT_NEAR(rig.delivered[2], -9.0, 1e-9);
    // Time over: the last value is the target itself, not a step past it.
    rig.Tick(12.3);
    EXPECT_EQ(rig.delivered.back(), -12.0);
    EXPECT_FALSE(rig.slider.Active());
}

TEST(VolumeSlider, EdgeCasesOfStartStopAndZeroDuration)
{
    {
        // Equal start and target: no slide, nothing delivered.
        SliderRig rig;
        rig.slider.StartSlider(5, 5, 1000);
        EXPECT_FALSE(rig.slider.Active());
        rig.slider.Signal();
        // A slide started afterwards is what the next delivery shows, so the
        // signal above had nothing to deliver.
        rig.slider.StartSlider(0, 10, 0);
        rig.Tick(1.0);
        ASSERT_EQ(rig.delivered.size(), 1u);
        EXPECT_EQ(rig.delivered[0], 10.0) << "zero duration jumps to the target at the first signal";
        EXPECT_EQ(rig.slider.Position(), 10.0);
    }
    {
        SliderRig rig;
        rig.slider.StartSlider(0, 100, 1000);
        rig.Tick(0.25);
        rig.slider.Stop();
        EXPECT_NEAR(rig.slider.Position(), 25.0, 1e-9) << "Stop keeps the position";
    }
}

TEST(VolumeSlider, PlayerWithoutMixerKeepsFourIdleSlidersAndFreesThemPromptly)
{
    auto player = std::make_unique<TPlayback>(0, nullptr, [] { return QDateTime::currentDateTime(); });
    EXPECT_FALSE(player->SliderDSPInstalled());
    EXPECT_EQ(player->GetPlayerSettings(), nullptr);
    TPlayerSettings settings;
    player->SetPlayerSettings(&settings);
    EXPECT_EQ(player->PlayerSettings(), &settings);
    // Never signalled: a slide stays at its start.
    player->VolSliderStream().StartSlider(0, -6, 100);
    EXPECT_EQ(player->VolSliderStream().Position(), 0.0);
    const auto t0 = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(VolumeSlider, PlayerSlidersFollowItsMixerAndStopWithIt)
{
    kelvoro::test::EnsureNoSoundDevice();
    const audio::Handle mixer =
        audio::MixerStreamCreate(44100, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
    ASSERT_NE(mixer, 0u);
    {
        TPlayback player(mixer, nullptr, nullptr);
        ASSERT_TRUE(player.SliderDSPInstalled());
        std::vector<double> seen;
        player.VolSliderVT().OnSliderUpdate = [&](TVolumeSlider* s) { seen.push_back(s->Position()); };
        player.VolSliderVT().StartSlider(0, -12, 2000);
        std::vector<float> block(4410 * 2);
        // One second of audio: half way.
        for (int i = 0; i < 10; ++i)
            audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
        // The clock is read while the last block is mixed, so the slide may
        // stand up to one block (0.1 s, 0.6 dB) behind.
        ASSERT_TRUE(WaitOnMainThread([&] { return !seen.empty() && seen.back() <= -5.39; }, 2000ms));
        EXPECT_GE(seen.back(), -6.0);
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_LE(seen[i], seen[i - 1]) << "the slide only falls";
        // The mixer not pulled: the slide waits.
        EXPECT_TRUE(player.VolSliderVT().Active());
        for (int i = 0; i < 12; ++i)
            audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
        ASSERT_TRUE(WaitOnMainThread([&] { return !seen.empty() && seen.back() == -12.0; }, 2000ms));
        EXPECT_FALSE(player.VolSliderVT().Active());
    }
    // The player took its DSP off the mixer before its sliders went.
    std::vector<float> block(441 * 2);
    EXPECT_GT(audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4)), 0);
    audio::StreamFree(mixer);
}

uint32_t OnesProc(audio::Handle, void* buffer, uint32_t length, void*)
{
    std::fill_n(static_cast<float*>(buffer), length / 4, 1.0f);
    return length;
}

TEST(VolumeSlider, BedFadesItsChannelAndTrackDataStartsUndetermined)
{
    kelvoro::test::EnsureNoSoundDevice();
    TPlaybackBed bed;
    EXPECT_FALSE(bed.Enabled);
    EXPECT_EQ(bed.Chan, 0u);
    const audio::Handle mixer = audio::MixerStreamCreate(44100, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    bed.Chan = audio::StreamCreate(44100, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT, &OnesProc, nullptr);
    ASSERT_NE(bed.Chan, 0u);
    ASSERT_TRUE(audio::MixerStreamAddChannel(mixer, bed.Chan, 0));
    std::vector<float> block(4410 * 2);  // 0.1 s
    auto pull = [&](int blocks) {
        for (int i = 0; i < blocks; ++i)
            audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
    };
    bed.FadeOut(500);
    pull(3);
    EXPECT_NEAR(block.back(), 0.4f, 0.03f) << "300 ms into a 500 ms fade to 0";
    pull(3);
    EXPECT_EQ(block.back(), 0.0f);
    bed.FadeIn(500);
    pull(6);
    EXPECT_NEAR(block.back(), 1.0f, 1e-4);
    audio::StreamFree(bed.Chan);
    audio::StreamFree(mixer);

    TTrackData data;
    EXPECT_EQ(data.ScanData.PrescannedLength, -1);
    EXPECT_EQ(data.ScanData.DetectedMixPoint, -1);
    EXPECT_FALSE(data.Scanned);
}

} // namespace
