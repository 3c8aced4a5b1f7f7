// Teardown while audio runs: a thread pulls the player's mixer the whole
// time while the main thread frees engines in mid-fade with duration limits
// and overlays, the player with its moving sliders, and the message thread
// with messages queued. Run under the sanitizer tree, a callback that
// outlives its object or a thread that outlives its owner shows up here.
#include "core/settings/shared/settings_base.h"
#include "platform/audio/testing/test_backend.h"
#include "playout/controller/playback.h"
#include "playout/engine/playback_engines.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/playout/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace kelvoro;
using namespace kelvoro::enginetest;
using namespace std::chrono_literals;

namespace {

TEST(Teardown, EnginesPlayerAndMessageThreadGoWhileTheMixerIsPulled)
{
    kelvoro::test::EnsureNoSoundDevice();
    InitEngineUnit();
    QTemporaryDir dir;
    const QString fn = dir.filePath(QStringLiteral("t.wav"));
    ASSERT_TRUE(kelvoro::test::WriteWavFloat(fn, 44100, 2, Level(44100, 2, 3000, 0.5f)));
    const audio::Handle mixer =
        audio::MixerStreamCreate(44100, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
    std::atomic<bool> run{true};
    std::atomic<int64_t> pulled{0};
    std::thread puller([&] {
        std::vector<float> block(441 * 2);
        while (run.load()) {
            audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
            pulled += 441;
        }
    });
    TPlayerSettings settings;
    const size_t handlesBefore = audio::testbackend::LiveHandleCount();
    for (int round = 0; round < 5; ++round) {
        auto player = std::make_unique<TPlayback>(mixer, nullptr, nullptr);
        player->SetPlayerSettings(&settings);
        player->VolSliderStream().StartSlider(0, -20, 200);
        player->VolSliderVT().StartSlider(0, -10, 300);
        int events = 0;
        for (int i = 0; i < 4; ++i) {
            TPlaybackEngine* e = player->StreamManager().NewStream(fn, false, 0);
            e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
            e->SetTimeMark(tmFadeIn, 100 * i);
            e->SetTimeMark(tmMix, 2990);  // mix messages right away
            e->StartDelay = 20 * i;
            e->SetDurationLimit(500 + round, 0);
            e->AutoAmp().Preset = FX_AUTOAMPPRESET{0.5f, 0.01f, 0.001f, 0.1f};
            e->AutoAmp().Add();
            e->OnMixEvent = [&](TPlaybackEngine*) { ++events; };
            e->OnDurationLimit = [&](TPlaybackEngine*) { ++events; };
            e->Play();
            if (i == 3)
                e->Pause(400);  // a pause fade in flight
        }
        const int64_t start = pulled.load();
        WaitOnMainThread([&] { return pulled.load() > start + 4410; }, 2000ms);
        ProcessMainThreadQueue();
        // Freed with audio running and messages possibly still queued.
        player.reset();
        if (round % 2 == 1) {
            FreeEngineUnit();
            InitEngineUnit();
        }
        DrainEngineMessages();
        RemoveDurationPlayed(500 + round);
    }
    run = false;
    puller.join();
    // Every stream, mixer, DSP and sync of the engines and the player went
    // with them.
    EXPECT_EQ(audio::testbackend::LiveHandleCount(), handlesBefore);
    audio::StreamFree(mixer);
    DrainEngineMessages();
}

} // namespace
