// TPlayback: transport (next, previous, stop, pause) and the engines' events.
#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/net/network_stream.h"
#include "core/settings/shared/settings_base.h"
#include "playout/controller/playback.h"
#include "playout/engine/playback_engines.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playlist.h"
#include "playout/util/title_format.h"

#include <algorithm>

namespace kelvoro {

// Moves playback between items on request and reacts to what the engines report. SetEngineHandlers
// routes each engine's events here: the mix event of the main stream starts the next item while
// the old one still sounds, and its end event settles what a break or a late option change left
// open. MixEvent records the repeat and break options so that EndEvent can tell whether they
// changed in between. Events from engines that are no longer the main stream do not move the
// playlist on. Next and Prev fade everything out before they choose an item, and network stream
// reports are matched to an engine by item id.
void TPlayback::Next(int AFadeLen)
{
    DebugLog(QStringLiteral("Next"));
    FDelayTrackStart = 0;
    FadeOutAll(AFadeLen, true);
    FOptions->ManualNext = true;
    EvaluateNextTrack(0);
    PlayNextTrack();
}

// The fade comes first, so with no playable item before the current one, playback simply fades
// out.
void TPlayback::Prev(int AFadeLen)
{
    DebugLog(QStringLiteral("Prev"));
    FDelayTrackStart = 0;
    FadeOutAll(AFadeLen, true);
    if (!FCurrentPlaylist)
        return;
    const int cur = FCurrentPlaylist->GetCurrentTrackIndex();
    if (cur < 1)
        return;
    int last = 0;
    const int prev = FCurrentPlaylist->FindNextPlayable(cur, -1, last);
    if (prev < 0)
        return;
    FCurrentPlaylist->SetCurrentTrack(FCurrentPlaylist->GetPlaylistItem(prev));
    InvalidateNextTrack();
    // -1 because the engines are already fading with AFadeLen; a second fade would replace that
    // length.
    Play(-1, false);
}

// The first call fades and sets FStopFlag; a second one before the next start cuts every engine at
// once.
void TPlayback::Stop(int AFadeOutMs)
{
    DebugLog(QStringLiteral("Stop"));
    FExpectedPlaying = false;
    FDelayTrackStart = 0;
    // Kept before the record is cleared, so that RemovePlayedTracks can still find the playlist at
    // the next start.
    if (FLastStarted.OriginalItem)
        CopyStarted(FPrevTrack2, FLastStarted);
    ClearStarted(FLastStarted);
    FCurrentArtwork.reset();
    FCurrentFileType = 1;
    if (FStopFlag) {
        // A second stop cuts everything at once.
        for (const auto& e : FStreamManager->List())
            e->Stop();
    } else {
        FStopFlag = true;
        if (FCurrentPlaylist)
            FCurrentPlaylist->SetCurrentTrack(nullptr);
        for (const auto& e : FStreamManager->List()) {
            // Only a playing engine can fade; a paused one, or a fade length of 0, is stopped
            // directly.
            if (e->PlaybackState() == psPlay && AFadeOutMs > 0) {
                e->SetTimeMark(tmFadeOutDuration, AFadeOutMs);
                // Marks the length as fixed, so a later FadeOutAll without AAll does not replace
                // it.
                e->TimeMarkFixed |= 1u << tmFadeOutDuration;
                e->FadeOut();
            } else {
                e->Stop();
            }
        }
    }
    if (OnStop)
        OnStop(this, false);
    InvalidateNextTrack();
    FStreamManager->CleanupStreams();
}

void TPlayback::Pause(int AFadeLen)
{
    DebugLog(QStringLiteral("Pause"));
    FExpectedPlaying = false;
    for (const auto& e : FStreamManager->List())
        e->Pause(AFadeLen);
}

void TPlayback::Unpause(int AFadeLen)
{
    DebugLog(QStringLiteral("Unpause"));
    FExpectedPlaying = true;
    for (const auto& e : FStreamManager->List())
        e->Unpause(AFadeLen);
}

// With AAll false, engines whose fade-out length was fixed keep it and are passed over; with true,
// every engine gets the new length.
void TPlayback::FadeOutAll(int AFadeLen, bool AAll)
{
    DebugLog(QStringLiteral("FadeOutAll"));
    for (const auto& e : FStreamManager->List()) {
        if (!AAll && (e->TimeMarkFixed & (1u << tmFadeOutDuration)))
            continue;
        e->SetTimeMark(tmFadeOutDuration, AFadeLen);
        e->FadeOut();
    }
}

// The handlers capture this controller, so it must outlive the engines. Mix and end events are
// passed on from every engine and filtered in their methods, while the outro and update handlers
// check for the main stream here.
void TPlayback::SetEngineHandlers(TPlaybackEngine* AEngine)
{
    AEngine->OnMixEvent = [this](TPlaybackEngine* e) { MixEvent(e); };
    AEngine->OnEndEvent = [this](TPlaybackEngine* e) { EndEvent(e); };
    AEngine->OnFadeOutEvent = [this](TPlaybackEngine* e) {
        if (OnFadeOutPoint)
            OnFadeOutPoint(e);
    };
    AEngine->OnOutroEvent = [this](TPlaybackEngine* e) {
        if (e == MainStream() && OnOutroMark)
            OnOutroMark();
    };
    AEngine->OnUpdate = [this](TPlaybackEngine* e) {
        if (e == MainStream() && OnStreamInfoUpdate)
            OnStreamInfoUpdate();
    };
    AEngine->OnStartSilenceEnd = [this](TPlaybackEngine*) {
        FStreamManager->UpdateVTLevels();
        FStreamManager->UpdateMicBed();
    };
    AEngine->OnPreloadEvent = [this](TPlaybackEngine* e) { PreloadEvent(e); };
    AEngine->OnDurationLimit = [this](TPlaybackEngine* e) { DurationLimitEvent(e); };
    if (auto* url = dynamic_cast<TPlaybackEngineURL*>(AEngine))
        url->OnStreamStatus = [this](TPlaybackEngineURL* e, const TNetStreamStatus& s) { NetStreamStatus(e, s); };
}

void TPlayback::MixEvent(TPlaybackEngine* AEngine)
{
    DebugLog(QStringLiteral("MixEvent"));
    FMixEventRepeatState = FOptions->RepeatTrack() ? 1 : 0;
    FMixEventBreakState = FOptions->Break() ? 1 : 0;
    // Mix events in quick succession (items that end at once) are handled
    // from the timer from the third one on, so starts cannot nest; the timer
    // then starts the next item.
    const uint64_t now = FClock.TickMs();
    // Gaps under a second raise the count: events at 5000, 5300, 5600 and 5900 ms after a quiet
    // spell give 0, 1, 2 and 3, and the last one is deferred.
    if (now - FPrevMixEventTS < 1000)
        ++FNextTrackCount;
    else
        FNextTrackCount = 0;
    // The time is not moved on once the count reaches 3, so a run ends a second after the last
    // event handled directly: in that example an event at 6700 ms starts again from 0.
    if (FNextTrackCount < 3)
        FPrevMixEventTS = now;
    if (!AEngine || AEngine == MainStream()) {
        if (FOptions->Break()) {
            FExpectedPlaying = false;
            // Without an engine no end event will follow, so the break is completed here;
            // otherwise the engine's own end event does it.
            if (!AEngine)
                EndEvent(nullptr);
            return;
        }
        if (DebugOn())
            DebugLog(
                QStringLiteral("MixEvent-Main FNTC=%1; NT=%2").arg(FNextTrackCount).arg(quintptr(FNextTrack), 0, 16));
        // The next-track processing runs from the timer or the message loop,
        // outside any engine's event: a start deferred to it happens there.
        if (FNextTrackCount < 3 || FMixDown || FInNextTrackTimer) {
            PlayNextTrack();
        } else {
            DebugLog(QStringLiteral("Using delayed NextTrack processing"));
            PostMessage(WM_PLAYBACK_NEXT, 0, 0);
        }
    }
    if (OnMixPoint)
        OnMixPoint(AEngine);
}

void TPlayback::EndEvent(TPlaybackEngine* AEngine)
{
    DebugLog(QStringLiteral("EndEvent"));
    // The title may still show the last song the stream announced, so the entry's own title is put
    // back.
    if (AEngine && AEngine->Kind() == pkNetworkStream && FCurrentPlaylist) {
        if (TPlaylistItem* item = FCurrentPlaylist->GetItemById(AEngine->ItemId())) {
            item->TrackTitle = GetEntryTitle(item->T, QString(), false);
            FCurrentPlaylist->PlaylistUpdated();
        }
    }
    if (!AEngine || AEngine == MainStream()) {
        DebugLog(QStringLiteral("EndEvent: MainStream"));
        if (FOptions->Break()) {
            if (FCurrentPlaylist) {
                FCurrentPlaylist->SetCurrentTrack(nullptr);
                // MixEvent has already cleared the flag if the break was on at the mix point; this
                // covers a break switched on after it.
                if (FMixEventBreakState == 0)
                    FExpectedPlaying = false;
                // Removing the item moves the following ones up by one, so the remembered index
                // goes down with them.
                if (FCurrentPlaylist->RemovePlayedTrack())
                    --FLastStarted.Index;
            }
            EnableEvalTimer(false);
            if (OnStop)
                OnStop(this, true);
        }
        // The option changed after the mix point, where no next item started.
        if ((FOptions->RepeatTrack() && FMixEventRepeatState == 0) || (!FOptions->Break() && FMixEventBreakState == 1))
            PostMessage(WM_PLAYBACK_NEXT, 0, 0);
        // The one-time break is cleared after the test above. Cleared earlier, it would look like
        // a break switched off since the mix point, and the next item would start.
        if (FOptions->Break() && Profile().Break1 && UseProfileBreak1)
            FOptions->SetBreak(false);
    }
    FStreamManager->UpdateVTLevels();
    FStreamManager->UpdateMicBed();
    if (FExternalProcs.GetFileAllowDelete && AEngine)
        FExternalProcs.GetFileAllowDelete(AEngine->FN());
    if (OnTrackEnd)
        OnTrackEnd(AEngine);
}

// Ends an event whose time is up: its remaining items are taken out of play, then the next item
// starts with the engine's own fade-out length.
void TPlayback::DurationLimitEvent(TPlaybackEngine* AEngine)
{
    if (AEngine != MainStream())
        return;
    DebugLog(QStringLiteral("DurationLimitEvent"));
    if (OnDurationLimit)
        OnDurationLimit();
    if (FCurrentPlaylist) {
        // The event's items run on from the engine's own item (in queue
        // mode that is the first one).
        int i = 0;
        if (TPlaylistItem* own = FCurrentPlaylist->GetItemById(AEngine->ItemId()))
            i = std::max(0, FCurrentPlaylist->IndexOf(own));
        for (; i < FCurrentPlaylist->Count(); ++i) {
            TPlaylistItem* item = FCurrentPlaylist->GetPlaylistItem(i);
            // The event's items stand together, so the first one with another EventId ends the
            // run.
            if (item->EventId != AEngine->DurationLimitEventId())
                break;
            // Marked before the next track is evaluated below, so the choice is made with these
            // items already played and no longer tracks.
            item->Played = true;
            item->Kind = ikSkipTrack;
        }
    }
    const int fade = AEngine->GetTimeMark(tmFadeOutDuration);
    EvaluateNextTrack(0);
    SetNextTrack();
    Play(fade, false);
}

QString TPlayback::ShownStreamAddress(const TPlaylistItem& AItem) const
{
    if (Profile().HideStreamURL)
        return Settings().StrStreamHideURL;
    return CleanStreamURL(AItem.FN, true);
}

void TPlayback::NetStreamStatus(TPlaybackEngineURL* AEngine, const TNetStreamStatus& AStatus)
{
    if (SilenceDetector)
        SilenceDetector->Reset();
    const int id = AStatus.StreamID;
    TPlaybackEngine* engine = nullptr;
    for (const auto& e : FStreamManager->List()) {
        // The preloaded engine is left out here and looked for separately, because it must be
        // treated differently below.
        if (e->ItemId() == id && e->Kind() == pkNetworkStream && e.get() != FPreloaded.E.get()) {
            engine = e.get();
            break;
        }
    }
    bool preloaded = false;
    if (!engine && FPreloaded.E && FPreloaded.E->ItemId() == id && FPreloaded.E->Kind() == pkNetworkStream) {
        engine = FPreloaded.E.get();
        preloaded = true;
    }
    // If no engine carries the id, url stays null and the report has no effect beyond resetting
    // the silence detector.
    auto* url = engine == AEngine ? AEngine : dynamic_cast<TPlaybackEngineURL*>(engine);
    TPlaylistItem* item = FCurrentPlaylist ? FCurrentPlaylist->GetItemById(id) : nullptr;
    switch (AStatus.Code) {
    case nsStatusChanged:
        if (url && item) {
            const QString status = url->NSStatus();
            const QString shown = ShownStreamAddress(*item);
            item->TrackTitle = status.isEmpty() ? shown : QStringLiteral("[%1] %2").arg(status, shown);
            FCurrentPlaylist->PlaylistUpdated();
        }
        break;
    case nsStreamReady:
        if (url) {
            url->StartChecker();
            // A preloaded stream is not on air yet, so it is not faded in.
            if (!preloaded)
                url->FadeIn();
            if (OnNetStreamReady)
                OnNetStreamReady();
            if (item && item == FNextTrack) {
                DebugLog(QStringLiteral("NETSTATUS_READY-NextTrack"));
                DoOnNextTrackUpdate();
            }
        }
        break;
    case nsTitleChanged:
        if (url && item) {
            QString title = url->NSSongTitle();
            // With song "A" and station "B" the title becomes "A (B)"; a blank song title leaves
            // just "B".
            if (Profile().IncludeStreamNameInTitle)
                title = title.trimmed().isEmpty() ? url->NSStreamName()
                                                  : QStringLiteral("%1 (%2)").arg(title, url->NSStreamName());
            if (item == CurrentTrack() || (preloaded && FPreloaded.E->ItemId() == item->ItemId)) {
                if (!item->BroadcastTitle.isEmpty())
                    title = item->BroadcastTitle;
                item->TrackTitle = title;
                // Kept for DoStartPlayback, which shows the title once this stream really starts.
                if (preloaded) {
                    FPreloaded.NeedSendTitle = true;
                    FPreloaded.StreamTitle = title;
                }
            }
            FCurrentPlaylist->PlaylistUpdated();
            if (engine == MainStream() && OnPlayingTitleUpdate)
                OnPlayingTitleUpdate();
        }
        break;
    case nsStreamError:
        if (url)
            DoReportEvent(QStringLiteral("Unable to play! Error code %1 (%2).")
                              .arg(url->NSErrCode())
                              .arg(BassErrorText(url->NSErrCode())),
                prFailure);
        break;
    default:
        break;
    }
}

// A change in the current or the next playlist can make the chosen next track wrong, so it is
// dropped; other playlists are only reported.
void TPlayback::PlaylistChange(TPlaylist* APlaylist)
{
    if (APlaylist == FCurrentPlaylist) {
        DebugLog(QStringLiteral("CurPlUpd"));
        InvalidateNextTrack();
    } else if (APlaylist == FNextPlaylist) {
        DebugLog(QStringLiteral("NextPlUpd"));
        InvalidateNextTrack();
    }
    if (OnPlaylistChange)
        OnPlaylistChange(this, APlaylist);
}

void TPlayback::RemovePlayedTracks()
{
    const auto& all = TPlaylist::AllPlaylists();
    // A remembered playlist may have been deleted since, so its pointer is only compared with the
    // existing ones before it is used.
    auto live = [&all](TPlaylist* p) { return p && std::find(all.begin(), all.end(), p) != all.end(); };
    if (live(FLastStarted.Playlist))
        FLastStarted.Playlist->RemovePlayedTrack();
    else if (live(FPrevTrack2.Playlist))
        FPrevTrack2.Playlist->RemovePlayedTrack();
}

} // namespace kelvoro
