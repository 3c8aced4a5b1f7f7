#pragma once
// Helpers of the engine tests: WAV fixtures written at test time, a player
// stand-in that records what the engines call, and a pull loop that runs the
// engines' messages after every block.
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "playout/engine/engine_bass.h"
#include "playout/engine/engine_player.h"
#include "playout/engine/volume_slider.h"
#include "tests/support/wav_writer.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace kelvoro::enginetest {

// A constant level, ms long.
inline std::vector<float> Level(int rate, int chans, int ms, float value)
{
    return std::vector<float>(static_cast<size_t>(static_cast<int64_t>(rate) * ms / 1000 * chans), value);
}

// The power of freq in x (Goertzel), normalised to the amplitude of a sine.
inline double Goertzel(const float* x, size_t n, double freq, int rate)
{
    const double w = 2 * std::numbers::pi * freq / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// Runs main-thread calls until the engines' message thread is idle.
inline void DrainEngineMessages()
{
    WaitOnMainThread([] { return !TPlaybackEngineBass::CheckQueuedEvents(); }, std::chrono::milliseconds(5000));
    ProcessMainThreadQueue();
}

// The player as the engines see it: settings, levels and a VT slider; it
// records state changes and report lines.
class TFakePlayer : public TEnginePlayer {
public:
    TFakePlayer() : FSlider([] { return 0.0; }) {}
    TPlayerSettings Settings;
    bool FMixDown = false;
    std::vector<QString> Reports;
    int StateChanges = 0;
    int MicBedUpdates = 0;
    int ItemId = 7;

    const TPlayerSettings* PlayerSettings() const override { return &Settings; }
    bool MixDown() const override { return FMixDown; }
    QDateTime GetCurrentTime() const override { return QDateTime(QDate(2026, 1, 5), QTime(12, 0)); }
    bool VoicetrackNow() const override { return false; }
    void DoReportEvent(const QString& AText, int) override { Reports.push_back(AText); }
    QObject* Wnd() override { return nullptr; }
    void DebugLog(const QString&) override {}
    void PlaybackStateChange(TPlaybackEngine*) override { ++StateChanges; }
    double StreamGain() const override { return 0; }
    double StreamVolume() const override { return 100; }
    double StreamMicAtt() const override { return 0; }
    double StreamGainVT() const override { return 0; }
    bool StreamMute() const override { return false; }
    TVolumeSlider& VolSliderVT() override { return FSlider; }
    void UpdateMicBed(bool) override { ++MicBedUpdates; }
    int CurrentTrackItemId() const override { return ItemId; }

    TVolumeSlider FSlider;
};

} // namespace kelvoro::enginetest
