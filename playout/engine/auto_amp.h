#pragma once
// TAutoAmp: the automatic gain of one playback engine. When on, a DSP on the
// engine's channel raises quiet material towards a target peak and pulls
// loud material down, sample by sample, in steps. PrescanPeakGain turns the
// peak of ten seconds of a file into a starting gain.
#include "core/settings/shared/settings_types.h"
#include "platform/audio/handles.h"

#include <QString>

#include <functional>
#include <shared_mutex>

namespace kelvoro {


struct AUTOAMPSTUFF {
    float multiplier = 0;
    int delay_b = 0;  // delay in bytes of the channel
    int count = 0;    // bytes of output below target since the last change
    int quiet = 0;    // consecutive quiet input values
    float high = 0;   // highest output below target since the last change
    float target_lev = 0;
    float quiet_lev = 0;
    float rate = 0;
    float delay = 0;
};

// The gain that brings the loudest sample of seconds 20 to 30 of the file
// (read through a window of its first 2 MiB) to full scale, limited to
// 0.1 .. 14; 1.0 when that cannot be measured.
float PrescanPeakGain(const QString& FN);

// Runs the gain control over AValues floats in place (the DSP's work),
// updating AState's running values. Any thread.
void AutoAmpProcess(AUTOAMPSTUFF& AState, float* AValues, int64_t ACount);

class TAutoAmp {
public:
    // AStream gives the engine's current channel; AHasReplayGain whether the
    // engine's item carries its own level.
    TAutoAmp(std::function<audio::Handle()> AStream, std::function<bool()> AHasReplayGain);
    TAutoAmp(const TAutoAmp&) = delete;
    TAutoAmp& operator=(const TAutoAmp&) = delete;

    FX_AUTOAMPPRESET Preset;
    // Installs the DSP on the engine's channel (priority 100); nothing when
    // on already or when the item has replay gain. The gain restarts at 1.
    void Add();
    void Delete();
    // Copies the preset into the running state.
    void Update();
    // The starting gain from the file's peak.
    void Prescan(const QString& FN);
    AUTOAMPSTUFF StateData() const;
    bool IsAutoAmp() const { return FIsAutoAmp; }

private:
    static void AutoAmpDSP(audio::Handle dsp, audio::Handle channel, float* buffer, uint32_t length, void* user);

    std::function<audio::Handle()> FStream;
    std::function<bool()> FHasReplayGain;
    mutable std::shared_mutex FDataLock;
    AUTOAMPSTUFF FStateData;
    audio::Handle FhAutoAmp = 0;
    audio::Handle FChan = 0;
    bool FIsAutoAmp = false;
};

} // namespace kelvoro
