// TPlayback: choosing the item that plays next and making it current.
#include "core/base/entry_tests.h"
#include "playout/controller/playback.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"

namespace kelvoro {

void TPlayback::InvalidateNextTrack()
{
    if (!FCurrentPlaylist)
        return;
    DebugLog(QStringLiteral("InvalidateNextTrack"));
    FNextTrack = nullptr;
    EnableEvalTimer(true);
}

void TPlayback::EvaluateNextTrack(int ADepth)
{
    DebugLog(QStringLiteral("EvaluateNextTrack-In"));
    EnableEvalTimer(false);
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
                if (FRandomTrack.ItemId == circular->ItemId) {
                    FRandomTrack.Index = -1;
                    FRandomTrack.ItemId = -1;
                }
                FPlaybackQueue->Delete(FNextPlaylist, circular);
                FNextTrack = nullptr;
                EvaluateNextTrack(0);
                return;
            }
            ExpandItem(FNextPlaylist, FNextPlaylist->IndexOf(FNextTrack), QString());
            EvaluateNextTrack(ADepth + 1);
            return;
        }
        if (FNextTrack != CurrentTrack())
            FNextTrack->T.Filename = fn;
        if (FTrackList && FTrackList->GetSerialNumber() != FTrackList->GetTLSerialNumber(fn))
            FTrackList->InvalidateTL(fn);
        if (IsFolderWildcardEntry(fn) && FTrackList) {
            if (FNextTrack != CurrentTrack())
                FNextTrack->TrackTitle.clear();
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
    UpdateCurrentTrackMixFade(false);
    if (OnNextTrackUpdate)
        OnNextTrackUpdate();
}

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
    auto valid = [pl](int i) { return i >= 0 && i < pl->Count(); };
    int cur = pl->GetCurrentTrackIndex();
    const bool curScheduled = valid(cur) && pl->GetPlaylistItem(cur)->Scheduled;
    int last = 0;
    const int next = pl->FindNextPlayable(cur, 1, last);
    const bool nextScheduled = valid(next) && pl->GetPlaylistItem(next)->Scheduled;
    bool repeat = FOptions->RepeatTrack() && !FOptions->ManualNext;
    if (cur == -1) {
        cur = FLastStarted.Index == -2 ? -1 : FLastStarted.Index;
        if ((!FOptions->Break() || !FOptions->ManualNext) && cur >= 0 && !CurrentTrack() && !repeat) {
            int l = 0;
            cur = pl->FindNextPlayable(cur, -1, l);
        }
        last = cur;
    }
    if (repeat && CurrentTrack() && IsCommandFile(CurrentTrack()->FN))
        repeat = false;
    if (!repeat || cur == -1)
        cur = pl->FindNextPlayable(cur, 1, last);
    if (FOptions->RepeatList() && last >= pl->Count())
        cur = pl->FindNextPlayable(-1, 1, last);
    if (FOptions->Shuffle() && !repeat && !FOptions->RepeatList() && pl->Count() > 0 && !nextScheduled) {
        if (!curScheduled)
            cur = RandomSelection();
        else if (cur < 0 && last >= pl->Count())
            cur = 0;
        FRandomTrack.Index = cur;
    }
    if (valid(cur)) {
        AItem = pl->GetPlaylistItem(cur);
        FRandomTrack.ItemId = AItem->ItemId;
    }
    FOptions->ManualNext = false;
}

TPlaylistItem* TPlayback::NextTrack2()
{
    DebugLog(QStringLiteral("GetNextTrack2"));
    if (!FNextPlaylist || !FNextTrack)
        return nullptr;
    FPlaybackQueue->Cleanup();
    TPlaylistItem* answer = nullptr;
    if (FPlaybackQueue->ActiveQueue() && FPlaybackQueue->Count() > 1)
        answer = FPlaybackQueue->GetItem(1).Item;
    if (answer || FOptions->Shuffle())
        return answer;
    TPlaylist* pl = FNextPlaylist;
    int idx = pl->IndexOf(FNextTrack);
    const bool repeat = FOptions->RepeatTrack() && !(CurrentTrack() && IsCommandFile(CurrentTrack()->FN));
    int last = idx;
    if (!repeat)
        idx = pl->FindNextPlayable(idx, 1, last);
    if (FOptions->RepeatList() && last >= pl->Count())
        idx = pl->FindNextPlayable(-1, 1, last);
    return idx >= 0 && idx < pl->Count() ? pl->GetPlaylistItem(idx) : nullptr;
}

void TPlayback::SetNextTrack()
{
    if (FNextPlaylist) {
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
    if (!FNextTrack)
        EvaluateNextTrack(0);
    SetNextTrack();
    Play(-1, false);
}

} // namespace kelvoro
