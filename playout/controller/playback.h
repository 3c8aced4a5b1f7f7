#pragma once
// TPlayback: the playout player. It owns its stream manager and engines, its
// play queue and options, its two evaluation timers and its four volume
// sliders (stream volume, microphone attenuation, voice-track level, a
// custom one), each with an update thread that sleeps until the player's
// DSP on the no-DSP mixer wakes it once per mixed block. With mixer 0 it
// plays nothing and attaches no DSP; the internet-stream source uses such a
// player to carry the network settings. Main thread.
#include "playout/engine/engine_player.h"
#include "playout/engine/stream_manager.h"
#include "playout/engine/volume_slider.h"
#include "platform/audio/handles.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace kelvoro {

class TPlaybackOptions;
class TPlaybackQueue;
class TPlaylistItem;
class TTrackListBase;

using TGetCurrentTime = std::function<QDateTime()>;

class TPlayback : public TEnginePlayer {
public:
    TPlayback(audio::Handle AMixer, TTrackListBase* ATrackList, TGetCurrentTime AGetTimeFunc);
    TPlayback(audio::Handle AMixer, audio::Handle AMixerNoDSP, TTrackListBase* ATrackList,
              TGetCurrentTime AGetTimeFunc);
    // Removes the slider DSP first, then frees the sliders (their threads
    // end and are joined), the engines and the rest. PlayerSettings is left
    // alone.
    ~TPlayback() override;
    TPlayback(const TPlayback&) = delete;
    TPlayback& operator=(const TPlayback&) = delete;

    // Not owned; null after construction.
    TPlayerSettings* GetPlayerSettings() const { return FPlayerSettings; }
    void SetPlayerSettings(TPlayerSettings* AValue) { FPlayerSettings = AValue; }

    TStreamManager& StreamManager() { return *FStreamManager; }
    TVolumeSlider& VolSliderStream() { return *FVolSliderStream; }
    TVolumeSlider& VolSliderMic() { return *FVolSliderMic; }
    TVolumeSlider& VolSliderCustom() { return *FVolSliderCustom; }
    TPlaybackQueue& PlaybackQueue() { return *FPlaybackQueue; }
    TPlaybackOptions& Options() { return *FOptions; }
    audio::Handle Mixer() const { return FMixer; }
    audio::Handle MixerNoDSP() const { return FMixerNoDSP; }
    // The channel whose position is the sliders' clock.
    audio::Handle SliderDSPChan() const { return FSliderDSPChan; }
    bool SliderDSPInstalled() const { return FSliderDSP != 0; }
    // Debug lines go here when set.
    std::function<void(const QString&)> OnDebugLog;
    std::function<void(TPlaybackEngine*)> OnPlaybackStateChange;

    // Levels copied into each new engine.
    double FStreamGain = 0;
    double FStreamVolume = 100;
    double FStreamMicAtt = 0;
    double FStreamGainVT = 0;
    bool FStreamMute = false;
    bool FMixDown = false;
    bool FVoicetrackNow = false;

    // TEnginePlayer
    const TPlayerSettings* PlayerSettings() const override { return FPlayerSettings; }
    bool MixDown() const override { return FMixDown; }
    QDateTime GetCurrentTime() const override;
    bool VoicetrackNow() const override { return FVoicetrackNow; }
    void DoReportEvent(const QString& AText, int AType) override;
    QObject* Wnd() override { return FWnd.get(); }
    void DebugLog(const QString& AText) override;
    void PlaybackStateChange(TPlaybackEngine* AEngine) override;
    double StreamGain() const override { return FStreamGain; }
    double StreamVolume() const override { return FStreamVolume; }
    double StreamMicAtt() const override { return FStreamMicAtt; }
    double StreamGainVT() const override { return FStreamGainVT; }
    bool StreamMute() const override { return FStreamMute; }
    TVolumeSlider& VolSliderVT() override { return *FVolSliderVT; }
    void UpdateMicBed(bool AIsMusic) override;
    int CurrentTrackItemId() const override { return -1; }

private:
    static void SliderDSP(audio::Handle dsp, audio::Handle channel, float* buffer, uint32_t length, void* user);
    double SliderClock() const;

    audio::Handle FMixer;
    audio::Handle FMixerNoDSP;
    audio::Handle FSliderDSPChan = 0;
    audio::Handle FSliderDSP = 0;
    TTrackListBase* FTrackList;
    TGetCurrentTime FGetTime;
    TPlayerSettings* FPlayerSettings = nullptr;
    std::unique_ptr<QObject> FWnd;
    std::unique_ptr<TStreamManager> FStreamManager;
    std::unique_ptr<QTimer> FNextTrackTimer;
    std::unique_ptr<QTimer> FEvalTimer;
    std::unique_ptr<TPlaybackQueue> FPlaybackQueue;
    std::unique_ptr<TPlaybackOptions> FOptions;
    std::unique_ptr<TPlaylistItem> FRelayInfo;
    std::unique_ptr<TVolumeSlider> FVolSliderStream;
    std::unique_ptr<TVolumeSlider> FVolSliderMic;
    std::unique_ptr<TVolumeSlider> FVolSliderVT;
    std::unique_ptr<TVolumeSlider> FVolSliderCustom;
};

} // namespace kelvoro
