/*
 * Implements what the concrete engines share: time marks, state changes, settings lookup, silence
 * scanning and item ownership. The player pointer may be null, so the helpers that use it test it
 * first, and Settings falls back to defaults. ScanTrack writes its results through the virtual
 * SetTimeMark, so a descendant's override takes part, and it needs GetPlaybackLen to be valid by
 * then.
 */
#include "playout/engine/playback_engine.h"

#include "core/settings/shared/settings_base.h"
#include "playout/engine/engine_player.h"
#include "playout/playlist/playlist_item.h"
#include "playout/util/value_parsing.h"

#include <stdexcept>

namespace kelvoro {

// The lambda reads FHasReplayGain when called, so a later SetHasReplayGain still reaches the
// automatic gain.
TPlaybackEngine::TPlaybackEngine(const QString& AFN, audio::Handle AMixer)
    : FAutoAmp(std::make_unique<TAutoAmp>(nullptr, [this] { return FHasReplayGain; })),
      FBed(std::make_unique<TPlaybackBed>()),
      FPreamp(std::make_unique<TPreampValues>()),
      FFN(AFN),
      FPlaybackMixer(AMixer)
{
}

// Defined here because destroying FItem needs the complete TPlaylistItem, which the header only
// forward-declares.
TPlaybackEngine::~TPlaybackEngine() = default;

int TPlaybackEngine::GetTimeMark(TTimeMarkType AIndex) const
{
    if (AIndex == tmEndSilence)
        return FTimeMarks[tmLen] - FTimeMarks[tmCueOut];
    return FTimeMarks[AIndex];
}

void TPlaybackEngine::SetTimeMark(TTimeMarkType AIndex, int Value)
{
    if (AIndex == tmEndSilence)
        throw std::logic_error("Assign to a read only property (tmEndSilence)");
    FTimeMarks[AIndex] = Value;
}

void TPlaybackEngine::SetPlaybackState(TPlaybackState AState)
{
    // Stored before the notification, so the player reads the new state from inside its callback.
    FPlaybackState = AState;
    if (FPlayback)
        FPlayback->PlaybackStateChange(this);
}

void TPlaybackEngine::EngineDebugLog(const QString& S)
{
    if (FPlayback)
        FPlayback->DebugLog(QStringLiteral("%1 %2").arg(reinterpret_cast<quintptr>(this), 0, 16).arg(S));
}

const TPlayerSettings& TPlaybackEngine::Settings() const
{
    static const TPlayerSettings defaults;
    const TPlayerSettings* s = FPlayback ? FPlayback->PlayerSettings() : nullptr;
    return s ? *s : defaults;
}

QObject* TPlaybackEngine::GetWnd() const
{
    if (FWnd)
        return FWnd;
    return FPlayback ? FPlayback->Wnd() : nullptr;
}

void TPlaybackEngine::ScanTrack(const TPlaylistEntry& AT, bool ACutSilence)
{
    const TPlayerSettings& s = Settings();
    double rg = 0;
    if (!GetReplayGain(AT, s.ReplayGainType, s.ReplayGainPreampRG, s.ReplayGainPreampNoRG, rg))
        rg = 0;
    TTrackScanner scanner(s.Threshold, s.ThresholdEnd, rg, 0, s.PrescanMP3, AT.Level, 0);
    if (AT.CueIn >= 0)
        scanner.StartSec = AT.CueIn / 1000.0;
    if (AT.CueOut >= 0)
        scanner.EndSec = AT.CueOut / 1000.0;
    TTrackScanType kinds = 0;
    // Silence is measured only if a cue is still -1; an entry with both cues set skips it.
    if (ACutSilence && (scanner.StartSec == -1 || scanner.EndSec == -1))
        kinds |= stSilence;
    FScanData = scanner.Scan(AT.Filename, kinds);
    if (FScanData.start_sec > 0)
        SetTimeMark(tmCueIn, static_cast<int>(FScanData.start_sec * 1000));
    // The end value is counted back from the length: 200000 ms and 3.5 s give a cue-out of 196500.
    // Zero or less leaves the mark as it was.
    if (FScanData.end_sec > 0)
        SetTimeMark(tmCueOut, GetPlaybackLen() - static_cast<int>(FScanData.end_sec * 1000));
}

void TPlaybackEngine::SetItem(std::unique_ptr<TPlaylistItem> Value)
{
    if (!FIsSimpleStream)
        throw std::logic_error("Attempt to change item for regular engine.");
    FItem = std::move(Value);
    // Passing null drops the item but keeps the previous FItemId.
    if (FItem)
        FItemId = FItem->ItemId;
}

void TPlaybackEngine::SetStartedItem(std::unique_ptr<TPlaylistItem> Value)
{
    FItem = std::move(Value);
}

} // namespace kelvoro
