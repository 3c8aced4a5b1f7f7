/*
 * Owns the ordered items of one playlist and reports changes to them from a single point. Edits
 * change FItems and then call PlaylistChanged, which stamps the change, refreshes the started
 * track's index, tells the handler, the player and the queue, and restarts a short timer. When
 * that timer fires, a TTrackInfoLoader is started, and InfoLoadTrackUpdated takes in results by
 * item index. BeginUpdate and EndUpdate bracket a batch of edits so that the notices go out once.
 * A list shared by the playlists holds those that exist, and a shutdown flag beside it silences
 * the notices.
 */
#include "playout/playlist/playlist.h"

#include "core/base/entry_tests.h"
#include "core/base/paths.h"
#include "core/persist/object_text.h"
#include "playout/playlist/m3u_playlist.h"
#include "playout/playlist/playback_link.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/track_info_loader.h"
#include "playout/util/playlist_state.h"
#include "playout/util/playout_log.h"
#include "playout/util/title_format.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace kelvoro {

namespace {

// Borrowed pointers: a playlist enters in its constructor and leaves in its destructor.
std::vector<TPlaylist*> gAllPlaylists;
int gNextPlaylistId = 0;
bool gShutdown = false;

constexpr int kMaxUndo = 5;
constexpr int kInfoLoadDelayMs = 100;

[[noreturn]] void RaiseListIndexError(int index)
{
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index).toStdString());
}

} // namespace

// ---- Unit state --------------------------------------------------------------

void InitPlaylists()
{
    ResetItemIds();
    gNextPlaylistId = 0;
    // Forgets the registered playlists without deleting them, so it belongs before the first one
    // is created.
    gAllPlaylists.clear();
    gShutdown = false;
}

void FreePlaylists()
{
    gAllPlaylists.clear();
    gAllPlaylists.shrink_to_fit();
}

void ShutdownPlaylists()
{
    // Set before the loaders are stopped, so that a change arriving from now on returns from
    // PlaylistChanged before it restarts the timer.
    gShutdown = true;
    for (TPlaylist* p : gAllPlaylists)
        p->StopInfoLoad();
}

bool PlaylistsShutdown() { return gShutdown; }

const std::vector<TPlaylist*>& TPlaylist::AllPlaylists() { return gAllPlaylists; }

// ---- Construction ------------------------------------------------------------

TPlaylist::TPlaylist(TClock& clock) : FClock(clock), FPlaylistId(gNextPlaylistId++)
{
    FInfoLoadTimer = std::make_unique<QTimer>();
    FInfoLoadTimer->setSingleShot(true);
    FInfoLoadTimer->setInterval(kInfoLoadDelayMs);
    QObject::connect(FInfoLoadTimer.get(), &QTimer::timeout, [this] { OnInfoLoadTimer(); });
    gAllPlaylists.push_back(this);
}

TPlaylist::~TPlaylist()
{
    // The order matters: with the timer stopped and FDestroying set, stopping the loader does not
    // log to the player, and InfoLoadTrackUpdated ignores a late result; the items go only after
    // that.
    FInfoLoadTimer->stop();
    FDestroying = true;
    StopInfoLoad();
    FInfoLoadTimer.reset();
    // Cleared directly instead of through SetCurrentTrack, so no handler is called with a
    // half-destroyed playlist.
    FCurrentTrack = nullptr;
    FItems.clear();
    FUndoList.clear();
    std::erase(gAllPlaylists, this);
}

// ---- Access --------------------------------------------------------------------

int TPlaylist::IndexOf(const TPlaylistItem* AItem) const
{
    // Compares addresses only, so a pointer to an item that has been freed may be passed; the
    // queue's Cleanup relies on this.
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i].get() == AItem)
            return int(i);
    }
    return -1;
}

TPlaylistItem* TPlaylist::GetItemById(int AId) const
{
    for (const auto& item : FItems) {
        if (item->ItemId == AId)
            return item.get();
    }
    return nullptr;
}

TPlaylistItem* TPlaylist::GetPlaylistItem(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw EListError(QString::asprintf("Argument out of range (%d/%d).", AIndex, Count()).toStdString());
    return FItems[std::size_t(AIndex)].get();
}

void TPlaylist::SetCurrentTrack(TPlaylistItem* AItem)
{
    // -1 marks the cached index as unknown; GetCurrentTrackIndex looks it up again on demand.
    // AItem is not checked to be in this list.
    FCurrentTrackIdx = -1;
    FCurrentTrack = AItem;
    if (OnCurrentTrackChanged)
        OnCurrentTrackChanged(this);
}

int TPlaylist::GetCurrentTrackIndex()
{
    // The cached index counts only while the item at that place is still the current track;
    // otherwise the list is searched and the result, possibly -1, is cached.
    if (FCurrentTrackIdx != -1 && FCurrentTrackIdx < Count() && FCurrentTrack &&
        FItems[std::size_t(FCurrentTrackIdx)].get() == FCurrentTrack)
        return FCurrentTrackIdx;
    FCurrentTrackIdx = FCurrentTrack ? IndexOf(FCurrentTrack) : -1;
    return FCurrentTrackIdx;
}

void TPlaylist::DebugLog(const QString& text) const
{
    if (FPlayback && !FDestroying)
        FPlayback->DebugLog(text);
}

// ---- Change notification ---------------------------------------------------------

void TPlaylist::PlaylistChanged(int AChangeId)
{
    // The stamp moves on with every change, also within one millisecond, so
    // a value computed for an earlier stamp is never taken for a later one.
    FLastChanged = std::max<std::int64_t>(std::int64_t(FClock.TickMs()), FLastChanged + 1);
    FCurrentTrackIdx = -1;
    // Done before the early return, so the player's index follows the edits inside a BeginUpdate
    // bracket too.
    if (FPlayback && FPlayback->CurrentPlaylist() == this && FCurrentTrack)
        FPlayback->LastStarted().Index = GetCurrentTrackIndex();
    // Inside a bracket the notices wait for the EndUpdate that brings the count to 0.
    if (FUpdateCount >= 1 || gShutdown)
        return;
    if (OnPlaylistChange)
        OnPlaylistChange();
    if (FPlayback) {
        DebugLog(QStringLiteral("PlaylistChanged; Id=%1").arg(AChangeId));
        FPlayback->PlaylistChange(this);
        if (TPlaybackQueue* queue = FPlayback->PlaybackQueue())
            queue->Cleanup();
    }
    if (FInfoLoadTimer)
        FInfoLoadTimer->start();
}

void TPlaylist::PlaylistUpdated()
{
    if (OnPlaylistUpdated)
        OnPlaylistUpdated();
}

void TPlaylist::BeginUpdate() { ++FUpdateCount; }

void TPlaylist::EndUpdate(int AChangeId, bool AChanged)
{
    if (FUpdateCount > 0)
        --FUpdateCount;
    // Only the call that closes the outermost bracket reports, and by its own AChanged, so that
    // call must pass true when anything inside changed.
    if (AChanged && FUpdateCount == 0) {
        DebugLog(QStringLiteral("PlaylistEndUpdate; Id=%1").arg(AChangeId));
        PlaylistChanged(8);
    }
}

// ---- Editing ---------------------------------------------------------------------

void TPlaylist::CheckIndex(int AIndex, int ACount) const
{
    if (AIndex < 0 || AIndex >= ACount)
        RaiseListIndexError(AIndex);
}

void TPlaylist::DeleteAt(int AIndex)
{
    // The handler runs while the item still exists; erasing first would leave FCurrentTrack
    // dangling. The callers check the index.
    if (FItems[std::size_t(AIndex)].get() == FCurrentTrack)
        SetCurrentTrack(nullptr);
    FItems.erase(FItems.begin() + AIndex);
}

void TPlaylist::AddItem(std::unique_ptr<TPlaylistItem> AItem)
{
    // An index reported by the loader refers to the order before the edit, so the loader is ended
    // first; the timer started by PlaylistChanged begins a new one.
    StopInfoLoad();
    FItems.push_back(std::move(AItem));
    PlaylistChanged(1);
}

std::unique_ptr<TPlaylistItem> TPlaylist::NewTrackItem(const QString& AFN, const TPlaylistAddParams& AParams) const
{
    auto item = std::make_unique<TPlaylistItem>();
    item->FN = AFN;
    item->T.Filename = AFN;
    item->TrackTitle = GetEntryTitle(item->T, QString(), false);
    item->Scheduled = AParams.Scheduled;
    item->BroadcastTitle = AParams.BroadcastTitle;
    item->EventData() = AParams.EventData();
    if (AFN.endsWith(QLatin1String(".comment"), Qt::CaseInsensitive))
        item->Kind = ikComment;
    else if (AFN.endsWith(QLatin1String(".hourmarker"), Qt::CaseInsensitive))
        item->Kind = ikHourMarker;
    return item;
}

void TPlaylist::AddTrack(const QString& AFN, const TPlaylistAddParams& AParams)
{
    StopInfoLoad();
    auto item = NewTrackItem(AFN, AParams);
    if (AParams.Position == -1 || AParams.Position >= Count()) {
        FItems.push_back(std::move(item));
    } else {
        if (AParams.Position < 0)
            RaiseListIndexError(AParams.Position);
        FItems.insert(FItems.begin() + AParams.Position, std::move(item));
    }
    PlaylistChanged(2);
}

void TPlaylist::Move(int CurIndex, int NewIndex)
{
    StopInfoLoad();
    CheckIndex(CurIndex, Count());
    CheckIndex(NewIndex, Count());
    auto item = std::move(FItems[std::size_t(CurIndex)]);
    FItems.erase(FItems.begin() + CurIndex);
    // NewIndex is the place after the removal: moving 0 to 2 in A B C D gives B C A D.
    FItems.insert(FItems.begin() + NewIndex, std::move(item));
    PlaylistChanged(3);
}

void TPlaylist::Relocate(const std::vector<int>& AIndexes, int ADelta)
{
    if (AIndexes.empty())
        return;
    // Each index must lie in the list, land in it, and come strictly after
    // the one before: a repeated index would move an item twice.
    for (std::size_t k = 0; k < AIndexes.size(); ++k) {
        const int idx = AIndexes[k];
        if (idx < 0 || idx >= Count() || idx + ADelta < 0 || idx + ADelta >= Count())
            return;
        if (k > 0 && idx <= AIndexes[k - 1])
            return;
    }
    StopInfoLoad();
    std::vector<std::unique_ptr<TPlaylistItem>> taken(AIndexes.size());
    // From the back, so the smaller indexes still to be taken stay valid.
    for (std::size_t k = AIndexes.size(); k-- > 0;) {
        taken[k] = std::move(FItems[std::size_t(AIndexes[k])]);
        FItems.erase(FItems.begin() + AIndexes[k]);
    }
    // Inserting in rising order lands each item on its final index: A B C D E with indexes 1, 2
    // and delta 2 shrinks to A D E, then grows to A D E B and A D E B C.
    for (std::size_t k = 0; k < AIndexes.size(); ++k)
        FItems.insert(FItems.begin() + AIndexes[k] + ADelta, std::move(taken[k]));
    PlaylistChanged(4);
}

int TPlaylist::Remove(const TPlaylistItem* AItem)
{
    StopInfoLoad();
    const int index = IndexOf(AItem);
    if (index >= 0)
        DeleteAt(index);  // clears the current track first when it is this item
    // Runs also when the item was not found: it restarts the timer that StopInfoLoad stopped, so
    // the information still gets loaded.
    PlaylistChanged(5);
    return index;
}

void TPlaylist::ClearPlaylist(TPlaylistClearFlag AClearFlag)
{
    StopInfoLoad();
    switch (AClearFlag) {
    case cfAll:
        // Cleared before the items it may point to are freed; the handler is called through
        // SetCurrentTrack only once the list is empty.
        FCurrentTrack = nullptr;
        FItems.clear();
        SetCurrentTrack(nullptr);
        break;
    case cfAbove:
    case cfBelow: {
        // A current track that is not in this list has nothing above or
        // below it here.
        const int current = FCurrentTrack ? GetCurrentTrackIndex() : -1;
        if (current < 0)
            break;
        // With the current track at 3, cfAbove removes 0 to 2 and leaves it at 0; cfBelow removes
        // 4 and up.
        if (AClearFlag == cfAbove)
            FItems.erase(FItems.begin(), FItems.begin() + current);
        else
            FItems.erase(FItems.begin() + current + 1, FItems.end());
        break;
    }
    }
    // A current track that is still in this list gets its real index back in PlaylistChanged;
    // without a current track the -2 stays.
    if (FPlayback && FPlayback->CurrentPlaylist() == this && FPlayback->LastStarted().Index != -1)
        FPlayback->LastStarted().Index = -2;
    // PlaylistChanged skips its own cleanup inside a BeginUpdate bracket, and the freed items must
    // not stay queued until then.
    if (FPlayback) {
        if (TPlaybackQueue* queue = FPlayback->PlaybackQueue())
            queue->Cleanup();
    }
    PlaylistChanged(6);
}

void TPlaylist::DelTrack(int AIndex)
{
    StopInfoLoad();
    CheckIndex(AIndex, Count());
    DeleteAt(AIndex);
    PlaylistChanged(7);
}

void TPlaylist::Exchange(int AIndex1, int AIndex2)
{
    StopInfoLoad();
    CheckIndex(AIndex1, Count());
    CheckIndex(AIndex2, Count());
    std::swap(FItems[std::size_t(AIndex1)], FItems[std::size_t(AIndex2)]);
    PlaylistChanged(9);
}

void TPlaylist::InsertItem(std::unique_ptr<TPlaylistItem> AItem, int APos)
{
    StopInfoLoad();
    CheckIndex(APos, Count() + 1);
    FItems.insert(FItems.begin() + APos, std::move(AItem));
    PlaylistChanged(10);
}

void TPlaylist::SortList(int ASortColumn, int ASortDirection, const TPlaylistSortComparer& AComparer)
{
    AddUndo();
    std::stable_sort(FItems.begin(), FItems.end(), [&](const auto& l, const auto& r) {
        const int c = AComparer(ASortColumn, *l, *r);
        // Reduced to -1, 0 or 1 before the multiplication, so a large comparer result cannot
        // overflow. With direction -1 the order turns round; equal items keep their order either
        // way because the sort is stable.
        return (c < 0 ? -1 : c > 0 ? 1 : 0) * ASortDirection < 0;
    });
    PlaylistChanged(11);
}

// ---- Undo ------------------------------------------------------------------------

void TPlaylist::AddUndo()
{
    std::vector<std::unique_ptr<TPlaylistItem>> snapshot;
    snapshot.reserve(FItems.size());
    for (const auto& item : FItems)
        snapshot.push_back(item->Clone());
    // Newest first; the sixth snapshot pushes the oldest out.
    FUndoList.insert(FUndoList.begin(), std::move(snapshot));
    while (FUndoList.size() > std::size_t(kMaxUndo))
        FUndoList.pop_back();
}

void TPlaylist::Undo()
{
    if (!CanUndo())
        return;
    StopInfoLoad();
    // The restored items are clones, so no pointer to an old item fits them: the current track is
    // dropped, not carried over.
    FCurrentTrack = nullptr;
    FItems.clear();
    for (const auto& item : FUndoList.front())
        FItems.push_back(item->Clone());
    FUndoList.erase(FUndoList.begin());
    SetCurrentTrack(nullptr);
    PlaylistChanged(12);
}

// ---- Playlist files and folders -----------------------------------------------

int TPlaylist::InsertTracks(const QString& AFN, const TPlaylistAddParams& AParams)
{
    StopInfoLoad();
    BeginUpdate();
    int count;
    try {
        count = InsertTracksInBracket(AFN, AParams);
    } catch (...) {
        // The bracket must close on an exception too, or the count would stay up and silence later
        // changes.
        EndUpdate(3, true);
        throw;
    }
    EndUpdate(3, true);
    return count;
}

int TPlaylist::InsertTracksInBracket(const QString& AFN, const TPlaylistAddParams& AParams)
{
    TPlaylistAddParams params = AParams;
    QString fn = AFN;
    // A name relative to the user's folder: a plain name, or one written
    // from the root of a Windows drive ("\lists\x.m3u"). An absolute Linux
    // path stays as it is.
    if (!params.PlaylistDirectInput && !params.UserDir.isEmpty() && IsRelativePlaylistPath(fn) &&
        !fn.startsWith(QLatin1Char('/'))) {
        if (fn.size() > 1 && fn.startsWith(QLatin1Char('\\')))
            fn.remove(0, 1);
        fn = JoinPath(params.UserDir, NormalizeSeparators(fn));
    }

    TPlaylistEntryArr entries;
    if (params.IsFolder) {
        ReadFolderAsPlaylist(fn, entries);
        if (fn.size() > 1 && fn.endsWith(QLatin1Char('/')))
            params.Shuffle = true;
    } else if (ReadM3U(fn, entries, params.PlaylistDirectInput) < 0) {
        return -1;
    }
    if (params.Shuffle) {
        // Fisher-Yates: each k from the last down to 1 swaps with a random place in 0 to k; lists
        // of 0 or 1 entries are left alone.
        for (std::size_t k = entries.size(); k-- > 1;)
            std::swap(entries[k], entries[std::size_t(QRandomGenerator::global()->bounded(quint64(k + 1)))]);
    }

    const int count = int(entries.size());
    // Fixed before the inserts move Count() and Position on; the saved state is applied from here.
    const int start = params.Position == -1 ? Count() : params.Position;
    const QString broadcastTitle = params.BroadcastTitle;
    for (const TPlaylistEntry& e : entries) {
        // Reset for each entry, since the line below may have set the previous entry's title.
        params.BroadcastTitle = broadcastTitle;
        if (!params.IsFolder && broadcastTitle.isEmpty() &&
            (IsPauseEntry(e.Filename) || IsURL(e.Filename) || IsLineIn(e.Filename) || IsTeaserEntry(e.Filename)))
            params.BroadcastTitle = e.Title;
        AddTrack(e.Filename, params);
        if (params.Position != -1)
            ++params.Position;
    }
    // A playlist given as text has no file beside which its state could lie.
    if (!params.IsFolder && !params.PlaylistDirectInput)
        ApplyPlaylistState(PlaylistStateFileName(fn), start, count, params.LoadFlags);
    return count;
}

void TPlaylist::ApplyPlaylistState(const QString& AStateFN, int S, int C, TPlaylistStateLoadFlags AFlags)
{
    if (!QFileInfo::exists(AStateFN))
        return;
    TPlaylistState state;
    try {
        if (!LoadPlaylistState(state, AStateFN, C))
            return;  // more saved items than entries: not this playlist's state
    } catch (const EPersistError& e) {
        qCInfo(lcPlayout) << "Playlist state ignored:" << e.what();
        return;  // unreadable or damaged
    }
    // The state is matched by position alone, so its count has to equal the number of entries
    // inserted.
    if (state.C.Count() != C || S + C > Count())
        return;
    try {
        for (int i = 0; i < C; ++i) {
            const TPlaylistStateItem& saved = state.C.Item(i);
            TPlaylistItem* item = GetPlaylistItem(S + i);
            // Played and scheduled marks are optional; fades, cues, mix and level are taken over
            // whenever the state fits.
            if (AFlags & lfLoadPlayed)
                item->Played = saved.Played;
            if (AFlags & lfLoadScheduled)
                item->Scheduled = saved.Scheduled;
            item->FadeIn = saved.FadeIn;
            item->FadeOut = saved.FadeOut;
            item->CueIn = saved.CueIn;
            item->CueOut = saved.CueOut;
            item->Mix = saved.Mix;
            item->Level = saved.Level;
        }
    } catch (const std::out_of_range&) {
        throw EListError(
            QString::asprintf("Bounds error. LC=%d S=%d C=%d QC=%d", Count(), S, C, state.C.Count()).toStdString());
    }
}

// ---- Track information ---------------------------------------------------------

void TPlaylist::LoadTrackInfo()
{
    if (FInfoLoadTimer)
        FInfoLoadTimer->start();
}

void TPlaylist::OnInfoLoadTimer()
{
    if (FInInfoLoadTimer)
        return;
    FInInfoLoadTimer = true;
    try {
        DoStartInfoLoad();
    } catch (const std::exception& e) {
        qCWarning(lcPlayout) << "Cannot start loading the track information:" << e.what();
    }
    FInInfoLoadTimer = false;
}

void TPlaylist::DoStartInfoLoad()
{
    DebugLog(QStringLiteral("DoStartInfoLoad[PLid=%1]").arg(FPlaylistId));
    if (gShutdown)
        return;
    // At most one loader belongs to the playlist at a time; a previous one is handed off first.
    StopInfoLoad();
    FInfoLoadState = lsLoading;
    // Without a player the information still loads, with no track list.
    auto* loader = new TTrackInfoLoader(this, FPlayback ? FPlayback->TrackList() : nullptr);
    FInfoLoadThrd = loader;
    loader->Start();
}

void TPlaylist::StopInfoLoad()
{
    if (FInfoLoadTimer)
        FInfoLoadTimer->stop();
    if (!FInfoLoadThrd)
        return;
    DebugLog(QStringLiteral("StopInfoLoad[PLid=%1]").arg(FPlaylistId));
    TTrackInfoLoader* loader = FInfoLoadThrd;
    FInfoLoadThrd = nullptr;
    loader->Terminate();
    FreeThreadInBackground(loader, -1);
}

void TPlaylist::InfoLoadTrackUpdated(int AIndex)
{
    if (QCoreApplication::closingDown() || FDestroying || gShutdown)
        return;
    // -1 reports the end of the load; another index outside the list is ignored.
    if (AIndex >= 0 && AIndex < Count()) {
        FLastUpdatedTrackIdx = AIndex;
        TPlaylistItem* item = FItems[std::size_t(AIndex)].get();
        // The title derives from T, so it is built again for the updated item before the handler
        // reads it.
        item->TrackTitle = GetEntryTitle(item->T, QString(), false);
        if (OnTrackInfoUpdated)
            OnTrackInfoUpdated(unsigned(AIndex));
        if (FPlayback && item == FPlayback->NextTrack()) {
            DebugLog(QStringLiteral("NextTrack Info Update[%1,%2]").arg(FPlaylistId).arg(AIndex));
            FPlayback->DoOnNextTrackUpdate();
        }
    } else if (AIndex == -1) {
        FInfoLoadState = lsLoaded;
        FLastUpdatedTrackIdx = -1;
        if (OnTracksInfoLoaded)
            OnTracksInfoLoaded(this);
    }
}

void TPlaylist::SetInfoLoadStateDone(bool AAlways)
{
    // The usual path is loading, loaded, done, need update; without AAlways only lsLoaded moves
    // on, so a load still running is not marked done.
    if (FInfoLoadState == lsLoaded || AAlways)
        FInfoLoadState = lsDone;
}

void TPlaylist::SetInfoLoadStateNeedUpdate(bool AForce)
{
    if (FInfoLoadState == lsDone || AForce)
        FInfoLoadState = lsNeedUpdate;
}

} // namespace kelvoro
