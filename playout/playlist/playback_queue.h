#pragma once
// TPlaybackQueue: the play queue, (playlist, item) pairs that play before the
// playlist goes on. The items of a scheduled event can be queued as a block
// ahead of the entries queued by hand; entries whose playlist or item has
// gone are dropped by Cleanup. Entries borrow their playlist and item.
// Main thread.
#include <functional>
#include <vector>

namespace kelvoro {

class TPlaylist;
class TPlaylistItem;

struct TPlaybackQueueItem {
    TPlaylist* Playlist = nullptr;
    TPlaylistItem* Item = nullptr;
    bool Scheduled = false;  // queued as part of a scheduled event
};

using TPlaylistList = std::vector<TPlaylist*>;
// Fills the list with the owner's live playlists.
using TPlaybackQueueGetPlaylistList = std::function<void(TPlaylistList& AList)>;
using TPlaybackQueueChangeEvent = std::function<void()>;

class TPlaybackQueue {
public:
    int Count() const { return int(FList.size()); }
    bool Pause() const { return FPauseQueue; }
    // Stores the switch, then the change event.
    void SetPause(bool AValue);

    TPlaybackQueueGetPlaylistList OnGetPlaylistList;
    TPlaybackQueueChangeEvent OnChange;

    void Add(TPlaylist* LV, TPlaylistItem* Item);
    void AddFirst(TPlaylist* LV, TPlaylistItem* Item);
    // Queues the items of the scheduled event at Idx of LV (the unbroken run
    // of items from Idx with its EventId; only Idx with OnlyFirst) as
    // scheduled entries: at the front, or with AfterScheduled behind the
    // scheduled entries already at the front. Nothing for a bad Idx or
    // while paused.
    void AddScheduled(TPlaylist* LV, int Idx, bool AfterScheduled, bool OnlyFirst);
    // Raises std::out_of_range for an index outside 0 .. Count.
    void Insert(int AIndex, const TPlaybackQueueItem& AValue);
    // The entry (removed first with Delete); the empty entry for a bad index
    // or while paused.
    TPlaybackQueueItem Get(bool Delete, int AIndex);
    // Raises std::out_of_range for a bad index.
    const TPlaybackQueueItem& GetItem(int AIndex) const;
    bool Queued(const TPlaylist* LV, const TPlaylistItem* Item) const;
    // Not empty, and every entry is scheduled.
    bool QueuedScheduledOnly() const;
    // Not empty and not paused.
    bool ActiveQueue() const;
    // Raises std::out_of_range for a bad index.
    void Delete(int AIndex);
    // The first entry of LV with Item (any item of LV when Item is null); the
    // change event only when one was removed.
    void Delete(const TPlaylist* LV, const TPlaylistItem* Item);
    // Drops the entries whose playlist is no longer live (OnGetPlaylistList,
    // or every live playlist when the owner gives no list) or whose item is
    // no longer in its playlist.
    void Cleanup();
    void Clear();

private:
    void Changed();

    bool FPauseQueue = false;
    std::vector<TPlaybackQueueItem> FList;
};

} // namespace kelvoro
