#pragma once
// TPlaybackEngine: the engine that plays one playlist item (or one
// stand-alone file) for a player: the item's time marks, its levels, its
// automatic gain, its music bed, and the events through which it tells the
// player about mix, end, fade-out and other points. The concrete engines
// fill in the operations (engine_bass.h, playback_engines.h). Main thread.
#include "core/settings/shared/base_types.h"
#include "playout/engine/auto_amp.h"
#include "playout/engine/track_scanner.h"
#include "playout/engine/volume_slider.h"
#include "playout/playlist/preamp_values.h"
#include "platform/audio/handles.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace kelvoro {

class TEnginePlayer;
class TPlaylistItem;
struct TPlaylistEntry;

enum TTimeMarkType : int {
    tmFadeIn,
    tmFadeOut,
    tmFadeOutDuration,
    tmMix,
    tmCueIn,
    tmCueOut,
    tmLen,
    tmIntro,
    tmOutro,
    tmEndSilence,
};
inline constexpr int kTimeMarkCount = tmEndSilence + 1;

enum TPlayerKind { pkDefault, pkNetworkStream, pkLineInput, pkVideo };
// A scoped enumeration: psNone is taken by the auto-jingle position type.
enum class TPlaybackState { psNone, psPlay, psPause, psEnd };
inline constexpr TPlaybackState psPlay = TPlaybackState::psPlay;
inline constexpr TPlaybackState psPause = TPlaybackState::psPause;
inline constexpr TPlaybackState psEnd = TPlaybackState::psEnd;

class TPlaybackEngine;
using TPlaybackEvent = std::function<void(TPlaybackEngine* ASender)>;

class TPlaybackEngine {
public:
    TPlaybackEngine(const QString& AFN, audio::Handle AMixer);
    virtual ~TPlaybackEngine();
    TPlaybackEngine(const TPlaybackEngine&) = delete;
    TPlaybackEngine& operator=(const TPlaybackEngine&) = delete;

    virtual int GetTimeMark(TTimeMarkType AIndex) const;
    // tmEndSilence is computed: writing it raises std::logic_error.
    virtual void SetTimeMark(TTimeMarkType AIndex, int Value);
    virtual TPlayerKind ReadKind() const { return pkDefault; }
    // ms until the auto-intro starts / ms left of it; -1 when none.
    virtual int64_t ReadAJBeforeStart() = 0;
    virtual int64_t ReadAJRemain() = 0;
    virtual void SetPlaybackState(TPlaybackState AState);
    virtual void UpdateSyncs() = 0;
    virtual void InitPlayback() = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void FadeIn() = 0;
    virtual void FadeOut() = 0;
    virtual void Pause(int AFadeLen) = 0;
    virtual void Unpause(int AFadeLen) = 0;
    virtual int GetPlaybackPos() = 0;
    virtual void SetPlaybackPos(int Value) = 0;
    virtual int GetPlaybackLen() = 0;
    virtual int GetPlaybackEndPos() { return GetTimeMark(tmCueOut); }
    virtual int GetPlaybackMixPos() { return GetPlaybackLen() - GetTimeMark(tmMix); }
    // The gain of the running fade, -1 when none runs.
    virtual double GetVolume() = 0;
    virtual void ProcessTimeMarks() = 0;
    virtual void SetDurationLimit(int AEventID, int ADurationLimit) = 0;

    TPlayerKind Kind() const { return ReadKind(); }
    // Writes "<engine> <text>" to the player's debug log.
    void EngineDebugLog(const QString& S);
    // Measures the item's leading and trailing silence and sets the cue marks.
    void ScanTrack(const TPlaylistEntry& AT, bool ACutSilence);
    // Only a simple stream's item can be replaced (std::logic_error otherwise).
    void SetItem(std::unique_ptr<TPlaylistItem> Value);
    // The player's copy of the item it starts on this engine (voice-over
    // values are read from it); ItemId keeps naming the playlist's item.
    void SetStartedItem(std::unique_ptr<TPlaylistItem> Value);
    TPlaylistItem* Item() const { return FItem.get(); }
    void SetLoop(bool Value) { FLoop = Value; }
    bool Loop() const { return FLoop; }
    void SetAutoIntro(const TAJParams& Value) { FAutoIntro = Value; }
    const TAJParams& AutoIntro() const { return FAutoIntro; }

    // Events (main thread).
    TPlaybackEvent OnMixEvent, OnEndEvent, OnFadeOutEvent, OnOutroEvent, OnStartSilenceEnd, OnPreloadEvent,
        OnUpdate, OnDurationLimit;

    bool MixSyncCalled() const { return FMixSyncCalled; }
    bool FadeOutSyncCalled() const { return FFadeOutSyncCalled; }
    TPlaybackState PlaybackState() const { return FPlaybackState; }
    TPreampValues& Preamp() { return *FPreamp; }
    TPreampValues* BedPreamp() { return FBedPreamp.get(); }
    TAutoAmp& AutoAmp() { return *FAutoAmp; }
    TPlaybackBed& Bed() { return *FBed; }
    uint32_t ErrorCode() const { return FErrorCode; }
    const QString& FN() const { return FFN; }
    int ItemId() const { return FItemId; }
    bool HasReplayGain() const { return FHasReplayGain; }
    int64_t VOPos() const { return FVOPos; }
    int VOLen() const { return FVOLen; }
    int64_t AJPosStart() const { return FAJPosStart; }
    bool IsVoicetrack() const { return FIsVoicetrack; }
    // Set by the player when it starts the engine.
    void SetIsVoicetrack(bool AValue) { FIsVoicetrack = AValue; }
    void SetHasReplayGain(bool AValue) { FHasReplayGain = AValue; }
    bool SilenceNow() const { return FSilenceNow; }
    bool IsSimpleStream() const { return FIsSimpleStream; }
    int DurationLimitEventId() const { return FDurationLimitEventId; }
    const TTrackScanData& ScanData() const { return FScanData; }
    TEnginePlayer* Playback() const { return FPlayback; }

    // Written by the owner.
    unsigned TimeMarkFixed = 0;  // bit per TTimeMarkType set by hand
    int StartDelay = 0;          // ms of silence before the item
    double TimeStretchPercent = 0;
    bool IsPrelisten = false;

protected:
    friend class TStreamManager;
    // The window for an internet stream's notifications: the player's.
    QObject* GetWnd() const;
    const class TPlayerSettings& Settings() const;

    std::array<int, kTimeMarkCount> FTimeMarks{};
    std::unique_ptr<TAutoAmp> FAutoAmp;
    std::unique_ptr<TPlaybackBed> FBed;
    std::unique_ptr<TPreampValues> FPreamp;
    QObject* FWnd = nullptr;
    int FItemId = 0;
    TEnginePlayer* FPlayback = nullptr;
    TTrackScanData FScanData;
    bool FHasReplayGain = false;
    TAJParams FAutoIntro;
    std::unique_ptr<TPlaylistItem> FItem;
    bool FLoop = false;
    bool FIsVoicetrack = false;
    bool FIsSimpleStream = false;
    int FDurationLimitEventId = 0;
    int64_t FVOPos = 0;
    int FVOLen = 0;
    QString FFN;
    audio::Handle FPlaybackMixer = 0;
    uint32_t FErrorCode = 0;
    TPlaybackState FPlaybackState = TPlaybackState::psNone;
    std::unique_ptr<TPreampValues> FBedPreamp;
    bool FSilenceNow = false;
    int64_t FAJPosStart = 0;
    bool FMixSyncCalled = false;
    bool FFadeOutSyncCalled = false;
};

} // namespace kelvoro
