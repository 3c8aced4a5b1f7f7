// TPlayback: the item that plays next (the play queue first, then the
// playlist's choice, ChooseNextItem in next_item.h), expanding a chosen
// playlist or folder, and making the next item current.
#include "core/base/entry_tests.h"
#include "playout/controller/next_item.h"
#include "playout/controller/playback.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"

namespace kelvoro {

// Drops the choice and leaves the new one to the evaluation timer, which EvaluateNextTrack
// switches off again.
void TPlayback::InvalidateNextTrack()
{
    if (!FCurrentPlaylist)
        return;
    DebugLog(QStringLiteral("InvalidateNextTrack"));
    FNextTrack = nullptr;
    EnableEvalTimer(true);
}

// Chooses the next item and replaces it until it is neither a playlist nor a folder. ADepth counts
// the expansions in a row.
void TPlayback::EvaluateNextTrack(int ADepth)
{
    DebugLog(QStringLiteral("EvaluateNextTrack-In"));
    EnableEvalTimer(false);
    // During a break without a manual choice, the item chosen before is kept.
    if (!FOptions->Break() || FOptions->ManualNext)
        PeekNextTrack(FNextTrack, FNextPlaylist);
    bool awaitList = false;
    if (FNextTrack) {
        const QString fn = FNextTrack->FN;
        if (IsPlaylistOrFolder(fn)) {
            if (ADepth >= 20) {
                DoReportEvent(
                    QStringLiteral("Possible circular playlist reference detected. Moving to next track."), prFailure);
                // The item is passed over in the choice: skipped in the list,
                // out of the queue and no longer the random choice. The item
                // after it is chosen instead and starts at the mix point like
                // any other; the item playing goes on until then.
                TPlaylistItem* circular = FNextTrack;
                circular->Kind = ikSkipTrack;
                // The random choice is matched by item id, because indexes shift when playlists
                // are expanded.
                if (FRandomTrack.ItemId == circular->ItemId) {
                    FRandomTrack.Index = -1;
                    FRandomTrack.ItemId = -1;
                }
                FPlaybackQueue->Delete(FNextPlaylist, circular);
                FNextTrack = nullptr;
                EvaluateNextTrack(0);
                return;
            }
            // The queue can supply an item from another playlist, so the expansion works on
            // FNextPlaylist. It deletes the chosen item, which is why the choice is made anew
            // right after.
            ExpandItem(FNextPlaylist, FNextPlaylist->IndexOf(FNextTrack), QString());
            EvaluateNextTrack(ADepth + 1);
            return;
        }
        // When an item repeats, it is current and next at once. Its T.Filename names the file now
        // playing and is still needed for the mix update, so it must not be overwritten.
        if (FNextTrack != CurrentTrack())
            FNextTrack->T.Filename = fn;
        if (FTrackList && FTrackList->GetSerialNumber() != FTrackList->GetTLSerialNumber(fn))
            FTrackList->InvalidateTL(fn);
        if (IsFolderWildcardEntry(fn) && FTrackList) {
            if (FNextTrack != CurrentTrack())
                FNextTrack->TrackTitle.clear();
            // A mixdown picks the file from the folder at once. Otherwise the request is handed
            // over together with FWnd, and the update at the end of this method is left out.
            if (FMixDown) {
                FTrackList->GetNextTrack(fn, false, true);
            } else {
                FTrackList->GetNextTrackThrd(FWnd.get(), fn, false, true);
                awaitList = true;
            }
        }
    }
    if (DebugOn())
        DebugLog(QStringLiteral("Next track update: %1 (%2)")
                     .arg(quintptr(FNextTrack), 0, 16)
                     .arg(FNextTrack ? CleanStreamURL(FNextTrack->FN, true) : QString()));
    if (!awaitList) {
        DebugLog(QStringLiteral("EvaluateNextTrack-Out(2)"));
        DoOnNextTrackUpdate();
    }
}

void TPlayback::DoOnNextTrackUpdate()
{
    DebugLog(QStringLiteral("DoOnNextTrackUpdate"));
    // The mix points are brought up to date before the handler is called, so it sees values that
    // fit the new item.
    UpdateCurrentTrackMixFade(false);
    if (OnNextTrackUpdate)
        OnNextTrackUpdate();
}

// Chooses without making anything current: the first queued item, or else the playlist's choice.
// AItem stays null if there is none. ManualNext holds for one choice and is cleared on every way
// out.
void TPlayback::PeekNextTrack(TPlaylistItem*& AItem, TPlaylist*& APlaylist)
{
    DebugLog(QStringLiteral("PeekNextTrack"));
    AItem = nullptr;
    APlaylist = FCurrentPlaylist;
    FPlaybackQueue->Cleanup();
    if (FPlaybackQueue->ActiveQueue()) {
        const TPlaybackQueueItem& first = FPlaybackQueue->GetItem(0);
        APlaylist = first.Playlist;
        AItem = first.Item;
        FOptions->ManualNext = false;
        return;
    }
    TPlaylist* pl = FCurrentPlaylist;
    if (!pl) {
        FOptions->ManualNext = false;
        return;
    }
    // The options are read here while ManualNext still has its value.
    const TNextItemChoice choice = ChooseNextItem(*pl, FLastStarted.Index, NextItemOptions());
    const int cur = choice.Random ? RandomSelection() : choice.Index;
    if (choice.Shuffled)
        FRandomTrack.Index = cur;
    if (cur >= 0 && cur < pl->Count()) {
        AItem = pl->GetPlaylistItem(cur);
        // The id is stored for a choice of any kind, not just a random one.
        FRandomTrack.ItemId = AItem->ItemId;
    }
    FOptions->ManualNext = false;
}

// Looks one item beyond the next without changing the choice. Under shuffle the answer is null
// unless the queue supplies it.
TPlaylistItem* TPlayback::NextTrack2()
{
    DebugLog(QStringLiteral("GetNextTrack2"));
    if (!FNextPlaylist || !FNextTrack)
        return nullptr;
    FPlaybackQueue->Cleanup();
    TPlaylistItem* answer = nullptr;
    // Entry 0 is the next item itself, so the one after it is entry 1.
    if (FPlaybackQueue->ActiveQueue() && FPlaybackQueue->Count() > 1)
        answer = FPlaybackQueue->GetItem(1).Item;
    if (answer || FOptions->Shuffle())
        return answer;
    const int idx = ChooseItemAfter(*FNextPlaylist, FNextPlaylist->IndexOf(FNextTrack), CurrentTrack(), NextItemOptions());
    return idx >= 0 ? FNextPlaylist->GetPlaylistItem(idx) : nullptr;
}

TNextItemOptions TPlayback::NextItemOptions() const
{
    return TNextItemOptions{FOptions->RepeatTrack(), FOptions->RepeatList(), FOptions->Shuffle(), FOptions->Break(),
                            FOptions->ManualNext};
}

void TPlayback::SetNextTrack()
{
    if (FNextPlaylist) {
        // Only one playlist may have a current track, so the old one gives it up before the
        // switch.
        if (FCurrentPlaylist && FCurrentPlaylist != FNextPlaylist)
            FCurrentPlaylist->SetCurrentTrack(nullptr);
        FLastStarted.Index = -1;
        FCurrentPlaylist = FNextPlaylist;
        if (OnCurrentPlaylistChange)
            OnCurrentPlaylistChange();
    }
    if (FCurrentPlaylist)
        FCurrentPlaylist->SetCurrentTrack(FNextTrack);
    DebugLog(QStringLiteral("SetNextTrack"));
    InvalidateNextTrack();
}

void TPlayback::PlayNextTrack()
{
    // The timer may not have run since the last invalidation, so a missing choice is made here at
    // once.
    if (!FNextTrack)
        EvaluateNextTrack(0);
    SetNextTrack();
    Play(-1, false);
}

} // namespace kelvoro
