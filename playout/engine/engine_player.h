#pragma once
// TEnginePlayer: what the playback engines and their stream manager call on
// the player that owns them. The playback controller implements it. Main
// thread.
#include <QDateTime>
#include <QString>

class QObject;

namespace kelvoro {

class TPlayerSettings;
class TPlaybackEngine;
class TVolumeSlider;

class TEnginePlayer {
public:
    virtual ~TEnginePlayer() = default;

    // nullptr when none (the engines then use the defaults of TPlayerSettings).
    virtual const TPlayerSettings* PlayerSettings() const = 0;
    // Items are mixed down (no preloading).
    virtual bool MixDown() const = 0;
    virtual QDateTime GetCurrentTime() const = 0;
    // A voice track is playing now.
    virtual bool VoicetrackNow() const = 0;
    // A line of the player's event report (type 0: information).
    virtual void DoReportEvent(const QString& AText, int AType) = 0;
    // The object that receives an internet stream's notifications.
    virtual QObject* Wnd() = 0;
    // One line of the player's debug log.
    virtual void DebugLog(const QString& AText) = 0;
    // An engine's state changed.
    virtual void PlaybackStateChange(TPlaybackEngine* AEngine) = 0;
    // The player's stream levels, copied into each new engine.
    virtual double StreamGain() const = 0;
    virtual double StreamVolume() const = 0;
    virtual double StreamMicAtt() const = 0;
    virtual double StreamGainVT() const = 0;
    virtual bool StreamMute() const = 0;
    // The voice-track level slider.
    virtual TVolumeSlider& VolSliderVT() = 0;
    // The microphone bed follows whether music plays.
    virtual void UpdateMicBed(bool AIsMusic) = 0;
    // ItemId of the current playlist's current item (-1 when none).
    virtual int CurrentTrackItemId() const = 0;
};

} // namespace kelvoro
