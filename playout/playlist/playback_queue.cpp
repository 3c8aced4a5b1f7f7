/*
 * Keeps an ordered list of borrowed playlist and item pointers, with the front entry at index 0.
 * Edits end in Changed, which calls the owner's handler once the list is already in its new state.
 * Pausing leaves the entries in place but makes Get return the empty entry and AddScheduled do
 * nothing, while Add, AddFirst and Insert still work. Because the pointers are borrowed, Cleanup
 * has to run after items leave a playlist; the playlists call it when they report a change.
 */
#include "playout/playlist/playback_queue.h"

#include "playout/playlist/playlist.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelvoro {

namespace {

[[noreturn]] void RaiseIndexError(int index)
{
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

void TPlaybackQueue::Changed()
{
    if (OnChange)
        OnChange();
}

void TPlaybackQueue::SetPause(bool AValue)
{
    FPauseQueue = AValue;
    Changed();
}

void TPlaybackQueue::Add(TPlaylist* LV, TPlaylistItem* Item)
{
    FList.push_back({LV, Item, false});
    Changed();
}

void TPlaybackQueue::AddFirst(TPlaylist* LV, TPlaylistItem* Item)
{
    FList.insert(FList.begin(), {LV, Item, false});
    Changed();
}

void TPlaybackQueue::AddScheduled(TPlaylist* LV, int Idx, bool AfterScheduled, bool OnlyFirst)
{
    if (!LV || Idx < 0 || Idx >= LV->Count() || FPauseQueue)
        return;
    // With S1 S2 H1 queued (S scheduled, H by hand), AfterScheduled gives p = 2, so a block A B
    // makes S1 S2 A B H1.
    std::size_t p = 0;
    if (AfterScheduled) {
        while (p < FList.size() && FList[p].Scheduled)
            ++p;
    }
    int last = Idx;
    if (!OnlyFirst) {
        const int eventId = LV->GetPlaylistItem(Idx)->EventId;
        while (last + 1 < LV->Count() && LV->GetPlaylistItem(last + 1)->EventId == eventId)
            ++last;
    }
    // p moves on with each insert, which keeps the block in playlist order.
    for (int i = Idx; i <= last; ++i)
        FList.insert(FList.begin() + std::ptrdiff_t(p++), {LV, LV->GetPlaylistItem(i), true});
    Changed();
}

void TPlaybackQueue::Insert(int AIndex, const TPlaybackQueueItem& AValue)
{
    if (AIndex < 0 || AIndex > Count())
        RaiseIndexError(AIndex);
    FList.insert(FList.begin() + AIndex, AValue);
    Changed();
}

TPlaybackQueueItem TPlaybackQueue::Get(bool Delete, int AIndex)
{
    if (AIndex < 0 || AIndex >= Count() || FPauseQueue)
        return {};
    // A copy, since the erase in Delete would leave a reference into the list invalid.
    const TPlaybackQueueItem entry = FList[std::size_t(AIndex)];
    if (Delete)
        this->Delete(AIndex);
    return entry;
}

const TPlaybackQueueItem& TPlaybackQueue::GetItem(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseIndexError(AIndex);
    return FList[std::size_t(AIndex)];
}

bool TPlaybackQueue::Queued(const TPlaylist* LV, const TPlaylistItem* Item) const
{
    return std::any_of(FList.begin(), FList.end(),
                       [&](const TPlaybackQueueItem& e) { return e.Playlist == LV && e.Item == Item; });
}

bool TPlaybackQueue::QueuedScheduledOnly() const
{
    // The empty test is needed because all_of is true for an empty list.
    return !FList.empty() && std::all_of(FList.begin(), FList.end(), [](const auto& e) { return e.Scheduled; });
}

bool TPlaybackQueue::ActiveQueue() const { return !FList.empty() && !FPauseQueue; }

void TPlaybackQueue::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseIndexError(AIndex);
    FList.erase(FList.begin() + AIndex);
    Changed();
}

void TPlaybackQueue::Delete(const TPlaylist* LV, const TPlaylistItem* Item)
{
    const auto it = std::find_if(FList.begin(), FList.end(), [&](const TPlaybackQueueItem& e) {
        return e.Playlist == LV && (!Item || e.Item == Item);
    });
    if (it == FList.end())
        return;
    FList.erase(it);
    Changed();
}

void TPlaybackQueue::Cleanup()
{
    if (FList.empty())
        return;
    TPlaylistList live;
    if (OnGetPlaylistList)
        OnGetPlaylistList(live);
    else
        live = TPlaylist::AllPlaylists();
    const std::size_t before = FList.size();
    // Backwards, so that an erase does not shift the entries still to be checked.
    for (std::size_t i = FList.size(); i-- > 0;) {
        const TPlaybackQueueItem& e = FList[i];
        // The live test comes first and short-circuits, so a playlist that is gone is not
        // dereferenced. IndexOf compares pointers only, so a freed item is not read either.
        const bool gone = std::find(live.begin(), live.end(), e.Playlist) == live.end() ||
                          e.Playlist->IndexOf(e.Item) < 0;
        if (gone)
            FList.erase(FList.begin() + std::ptrdiff_t(i));
    }
    if (FList.size() != before)
        Changed();
}

void TPlaybackQueue::Clear()
{
    FList.clear();
    Changed();
}

} // namespace kelvoro
