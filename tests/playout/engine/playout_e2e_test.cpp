// Real playback: a playlist of three tones played by the engines one after
// the other (0.5 s mixes, the last one fading out) into a playable mixer on
// the PulseAudio null sink, recorded back from its monitor and checked for
// order, mix overlap, fade and level.
#include "core/threads/main_thread.h"
#include "playout/engine/stream_manager.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/playout/engine/engine_test_support.h"
#include "tests/support/sink_recording.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <thread>

using namespace kelvoro;
using namespace kelvoro::enginetest;
using namespace std::chrono_literals;
namespace kt = kelvoro::test;

namespace {

TEST(PlayoutE2E, ThreeTonesMixAndFadeOnTheNullSink)
{
    QString error;
    ASSERT_TRUE(kt::EnsureAudioServices(&error)) << error.toStdString();
    kt::EnsureNoSoundDevice();
    InitEngineUnit();
    const int device = kt::FindOutputDevice(kt::kNullSink, 10s);
    ASSERT_GE(device, 2);
    if (!audio::Init(device, 44100)) {
        ASSERT_EQ(audio::LastError(), audio::AUDIO_ERROR_ALREADY);
    }
    ASSERT_TRUE(audio::SetDevice(device));
    const audio::Handle mixer = audio::MixerStreamCreate(44100, 2, audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
    ASSERT_NE(mixer, 0u) << audio::LastError();

    QTemporaryDir dir;
    const double freqs[3] = {440, 660, 880};
    std::vector<QString> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.filePath(QStringLiteral("t%1.wav").arg(i)));
        ASSERT_TRUE(kelvoro::test::WriteWavFloat(files.back(), 44100, 2, kt::Sine(44100, 2, 88200, freqs[i], 0.5f)));
    }

    kt::SinkRecording rec(dir.filePath(QStringLiteral("capture.raw")));
    ASSERT_TRUE(rec.Recording());

    TFakePlayer player;
    player.Settings.CrossfadeCurve = csLine;
    bool lastEnded = false;
    {
        TStreamManager manager(mixer, 0);
        manager.SetPlayback(&player);
        int next = 0;
        std::function<void()> start = [&] {
            const int i = next++;
            TPlaybackEngine* e = manager.NewStream(files[static_cast<size_t>(i)], false, 0);
            e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
            if (i < 2) {
                e->SetTimeMark(tmMix, 500);
                e->OnMixEvent = [&](TPlaybackEngine*) { start(); };
            } else {
                e->SetTimeMark(tmMix, 0);
                e->SetTimeMark(tmFadeOut, 1000);
                e->SetTimeMark(tmFadeOutDuration, 1000);
                e->OnEndEvent = [&](TPlaybackEngine*) { lastEnded = true; };
            }
            e->Play();
        };
        start();
        ASSERT_TRUE(audio::ChannelPlay(mixer));
        ASSERT_TRUE(WaitOnMainThread([&] { return lastEnded; }, 15000ms));
        std::this_thread::sleep_for(600ms);
    }
    const std::vector<float> samples = rec.Stop();
    audio::StreamFree(mixer);

    const float* s = samples.data();
    const size_t frames = samples.size();
    size_t first = 0;
    while (first < frames && std::fabs(s[first]) < 0.05f)
        ++first;
    ASSERT_LT(first + 48000 * 5, frames) << "the playlist did not reach the sink";
    // The tones at a time t (s) after the first sound, over 0.1 s.
    auto at = [&](double t, double f) { return Goertzel(s + first + static_cast<size_t>(t * 48000), 4800, f, 48000); };
    struct Window {
        double t;
        double a440, a660, a880;
    } windows[] = {
        {0.5, 0.5, 0, 0},    // the first alone
        {1.7, 0.5, 0.5, 0},  // the mix: both
        {2.6, 0, 0.5, 0},    // the second alone
        {3.2, 0, 0.5, 0.5},  // the second mix
        {3.8, 0, 0, 0.5},    // the third alone, before its fade
        {4.45, 0, 0, 0.25},  // half way through the linear fade
    };
    for (const Window& w : windows) {
        EXPECT_NEAR(at(w.t, 440), w.a440, 0.06) << "440 Hz at " << w.t;
        EXPECT_NEAR(at(w.t, 660), w.a660, 0.06) << "660 Hz at " << w.t;
        EXPECT_NEAR(at(w.t, 880), w.a880, 0.06) << "880 Hz at " << w.t;
    }
    // The fade: falling, and silent by its end.
    EXPECT_LT(at(4.45, 880), at(3.8, 880) - 0.05);
    EXPECT_LT(at(5.1, 880), 0.02);
}

} // namespace
