#pragma once
// TPlaylist: the list of items a player plays from. Editing with change
// notification and update brackets, an undo stack of five snapshots, sorting
// through a caller's comparer, insertion of playlist files and folders with
// their saved item state, the scheduled-item operations, hour-marker rows,
// the search for the next playable item, and the background loading of the
// items' track information (TTrackInfoLoader) 100 ms after a change.
//
// Every playlist lives on the main thread; the information loader reaches it
// only through calls it runs on the main thread. Every live playlist is in
// AllPlaylists.
#include "core/threads/clock.h"
#include "playout/playlist/playlist_item.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class QTimer;

namespace kelvoro {

class TPlaybackLink;
class TPlaylist;
class TTrackInfoLoader;

// The list's range error (a bad index for Move, Exchange, InsertItem,
// DelTrack, and the "Bounds error" of a saved state that does not fit).
class EListError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// TPlaylistStateLoadFlags: a set of these bits.
enum TPlaylistStateLoadFlag : unsigned { lfLoadScheduled = 1, lfLoadPlayed = 2 };
using TPlaylistStateLoadFlags = unsigned;

enum TPlaylistScheduledTrackType { stAll, stPlayed };
enum TPlaylistInfoLoadState { lsLoading, lsLoaded, lsDone, lsNeedUpdate };
enum TPlaylistClearFlag { cfAll, cfAbove, cfBelow };

struct TPlaylistScheduleCheckData {
    bool HasScheduledTracks = false;
    bool HasAnyScheduledTracks = false;
    bool HasExpirationTracks = false;
    std::int64_t TS = 0;  // the change stamp the values were computed for
};

struct TScheduleDelRes {
    int DeletedBeforePlaying = 0;
    bool PlayingDeleted = false;
};

// The parameters of AddTrack and InsertTracks; a scheduled event's data
// (TPlaylistEventData) goes to every item they add.
struct TPlaylistAddParams : TPlaylistEventData {
    int Position = -1;  // insert index; -1 appends
    bool Shuffle = false;
    bool IsFolder = false;
    bool Scheduled = false;
    QString BroadcastTitle;
    QString UserDir;
    TPlaylistStateLoadFlags LoadFlags = 0;
    bool PlaylistDirectInput = false;  // the "file name" is the playlist's text

    void Init() { *this = TPlaylistAddParams(); }
};

using TPlaylistChangeNotify = std::function<void()>;
using TPlaylistCurrentTrackChanged = std::function<void(TPlaylist* Sender)>;
using TPlaylistTracksInfoLoaded = std::function<void(TPlaylist* Sender)>;
using TPlaylistTrackInfoUpdatedNotify = std::function<void(unsigned AIndex)>;
// Negative, 0 or positive for (column, left, right).
using TPlaylistSortComparer = std::function<int(int ASortColumn, const TPlaylistItem& L, const TPlaylistItem& R)>;

class TPlaylist {
public:
    // The clock gives the change stamps and the hour-marker rate guard.
    explicit TPlaylist(TClock& clock = SystemClock());
    virtual ~TPlaylist();
    TPlaylist(const TPlaylist&) = delete;
    TPlaylist& operator=(const TPlaylist&) = delete;

    // ---- Access ---------------------------------------------------------
    int Count() const { return int(FItems.size()); }
    int IndexOf(const TPlaylistItem* AItem) const;
    TPlaylistItem* GetItemById(int AId) const;
    // Raises EListError "Argument out of range (%d/%d)." for a bad index.
    TPlaylistItem* GetPlaylistItem(int AIndex) const;

    TPlaylistItem* CurrentTrack() const { return FCurrentTrack; }
    // Raises OnCurrentTrackChanged, also for the same item.
    void SetCurrentTrack(TPlaylistItem* AItem);
    // -1 when there is no current track.
    int GetCurrentTrackIndex();

    TPlaybackLink* Playback() const { return FPlayback; }
    void SetPlayback(TPlaybackLink* APlayback) { FPlayback = APlayback; }
    int PlaylistId() const { return FPlaylistId; }
    const TPlaylistScheduleCheckData& ScheduleCheckData() const { return FScheduleCheck; }
    // The change stamp: the tick count (ms) of the last change, and always
    // above the stamp before it.
    std::int64_t LastChanged() const { return FLastChanged; }
    bool QueueMode() const { return FQueueMode; }
    void SetQueueMode(bool AValue) { FQueueMode = AValue; }
    bool HourMarkers() const { return FHourMarkers; }
    // Stores the switch and brings the hour markers in line with it.
    void SetHourMarkers(bool AValue);
    bool SkipUpdateHourMarkers() const { return FSkipUpdateHourMarkers; }
    // Clearing the switch brings the hour markers up to date.
    void SetSkipUpdateHourMarkers(bool AValue);
    int LastUpdatedTrackIdx() const { return FLastUpdatedTrackIdx; }
    TPlaylistInfoLoadState InfoLoadState() const { return FInfoLoadState; }
    // A value the owner keeps here; the playlist does not use it.
    std::int64_t RemainingPlaybackTime = 0;

    TPlaylistChangeNotify OnPlaylistChange;
    TPlaylistChangeNotify OnPlaylistUpdated;
    TPlaylistCurrentTrackChanged OnCurrentTrackChanged;
    TPlaylistTrackInfoUpdatedNotify OnTrackInfoUpdated;
    TPlaylistTracksInfoLoaded OnTracksInfoLoaded;

    // ---- Editing (each stops a running information load and notifies) ----
    void BeginUpdate();
    // With AChanged, the last bracket closed notifies once.
    void EndUpdate(int AChangeId, bool AChanged);

    void AddItem(std::unique_ptr<TPlaylistItem> AItem);
    // A new item for AFN (a comment or hour-marker row by its extension),
    // appended or inserted at AParams.Position.
    void AddTrack(const QString& AFN, const TPlaylistAddParams& AParams);
    void Move(int CurIndex, int NewIndex);
    // Moves the items at AIndexes (strictly ascending) by ADelta places as a
    // block; an index list that is not strictly ascending or a block that
    // would leave the list changes nothing and notifies nothing.
    void Relocate(const std::vector<int>& AIndexes, int ADelta);
    // Deletes the item (the current track is cleared first); its former index or -1.
    int Remove(const TPlaylistItem* AItem);
    // cfAll: every item; cfAbove / cfBelow: the items before / after the
    // current track (nothing without one). The undo stack stays.
    void ClearPlaylist(TPlaylistClearFlag AClearFlag);
    void DelTrack(int AIndex);
    void Exchange(int AIndex1, int AIndex2);
    void InsertItem(std::unique_ptr<TPlaylistItem> AItem, int APos);
    // Takes an undo snapshot, then sorts by AComparer × ASortDirection
    // (1 ascending, -1 descending). Does not stop a running load.
    void SortList(int ASortColumn, int ASortDirection, const TPlaylistSortComparer& AComparer);

    // ---- Undo --------------------------------------------------------------
    // Pushes a copy of every item; at most 5 snapshots are kept, newest first.
    void AddUndo();
    bool CanUndo() const { return !FUndoList.empty(); }
    int UndoCount() const { return int(FUndoList.size()); }
    // Replaces the items with copies of the newest snapshot (new ItemIds,
    // nothing played, no start times) and clears the current track.
    void Undo();

    // ---- Playlist files and folders -------------------------------------
    // Inserts the entries of a playlist file (or, with PlaylistDirectInput,
    // of the playlist text AFN) or of a folder (IsFolder; a name ending in
    // "/" is shuffled), then applies the file's saved item state. The number
    // of entries, or -1 when the playlist cannot be read. Raises EListError
    // "Bounds error. …" when applying the saved state fails; the items stay.
    int InsertTracks(const QString& AFN, const TPlaylistAddParams& AParams);

    // ---- Navigation, queue mode, scheduled items, hour markers ----------
    // The next playable item after AIdx in the direction ADelta, -1 when
    // none. From the player's current track forward, items the file-type
    // skip rules reject are passed over and marked ifSkippedOnNext.
    int GetNextPlayableIndex(int AIdx, int ADelta);
    // The same, also giving the last index looked at.
    int FindNextPlayable(int AIdx, int ADelta, int& ALast);
    // In queue mode: deletes what has just been played. True when any item went.
    bool RemovePlayedTrack();
    bool CheckHasUnplayedScheduledTracks();
    TScheduleDelRes ClearScheduledTracks(TPlaylistScheduledTrackType T);
    // Clears the expiry of the run of items from AStart (-1: the current
    // track) that share the expiry of the first.
    void ResetSchedulerExpires(int AStart);
    void UpdateHourMarkers();
    bool InsertHourMarkers();
    bool RemoveHourMarkers();
    bool HourMarkersUpToDate() const;

    // ---- Track information ----------------------------------------------
    // Starts loading the items' information 100 ms from now.
    void LoadTrackInfo();
    // From the loader, on the main thread: item AIndex was updated, or all
    // are done (-1).
    void InfoLoadTrackUpdated(int AIndex);
    void SetInfoLoadStateDone(bool AAlways);
    void SetInfoLoadStateNeedUpdate(bool AForce);
    // Stops the timer and hands a running loader to a background terminator
    // without waiting for it.
    void StopInfoLoad();
    // The timer's work: starts a loader over the playlist now.
    void DoStartInfoLoad();
    // Raises OnPlaylistUpdated (for the player).
    void PlaylistUpdated();

    // Every live playlist, oldest first. Main thread.
    static const std::vector<TPlaylist*>& AllPlaylists();

private:
    void PlaylistChanged(int AChangeId);
    void DebugLog(const QString& text) const;
    void CheckIndex(int AIndex, int ACount) const;
    void DeleteAt(int AIndex);
    std::unique_ptr<TPlaylistItem> NewTrackItem(const QString& AFN, const TPlaylistAddParams& AParams) const;
    int InsertTracksInBracket(const QString& AFN, const TPlaylistAddParams& AParams);
    void ApplyPlaylistState(const QString& AStateFN, int S, int C, TPlaylistStateLoadFlags AFlags);
    bool ItemIsSkipped(int AIdx);
    void OnInfoLoadTimer();

    TClock& FClock;
    std::vector<std::unique_ptr<TPlaylistItem>> FItems;
    std::unique_ptr<QTimer> FInfoLoadTimer;
    bool FInInfoLoadTimer = false;
    int FUpdateCount = 0;
    TTrackInfoLoader* FInfoLoadThrd = nullptr;
    TPlaylistItem* FCurrentTrack = nullptr;
    int FCurrentTrackIdx = -1;
    int FLastUpdatedTrackIdx = -1;
    TPlaylistInfoLoadState FInfoLoadState = lsDone;
    std::vector<std::vector<std::unique_ptr<TPlaylistItem>>> FUndoList;  // newest first
    TPlaybackLink* FPlayback = nullptr;
    TPlaylistScheduleCheckData FScheduleCheck;
    std::int64_t FLastChanged = 0;
    bool FDestroying = false;
    std::int64_t FLastHourMarkerInsert = 0;
    int FMarkerInsertCallCount = 0;
    bool FSkipUpdateHourMarkers = false;
    bool FQueueMode = false;
    int FPlaylistId;
    bool FHourMarkers = false;
};

// The player unit's shutdown: sets the flag every playlist checks before it
// notifies or starts a loader, then stops the loader of every playlist.
// Main thread.
void ShutdownPlaylists();
bool PlaylistsShutdown();

// The unit's start-up and shut-down: the item and playlist counters start at
// 0 and the registry empty; the shutdown flag is cleared.
void InitPlaylists();
void FreePlaylists();

} // namespace kelvoro
