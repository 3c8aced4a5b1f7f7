// TPlaylist: the search for the next playable item with the file-type skip
// rules, the removal of played items in queue mode, the scheduled items and
// the hour-marker rows.
#include "playout/playlist/playback_link.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"
#include "playout/util/title_format.h"

#include "core/settings/shared/settings_base.h"
#include "core/settings/shared/settings_types.h"

#include <QLocale>

#include <algorithm>
#include <map>

namespace kelvoro {

namespace {

// The hour an item starts in; an item without a start time counts as hour 0.
int HourOf(const QDateTime& t) { return t.isValid() ? t.time().hour() : 0; }

// A new clock hour after h0: a later hour, or any hour after 23 (midnight).
bool IsNewHour(int h, int h0) { return h > h0 || (h0 == 23 && h < 23); }

// The window runs from the call that opened it, not from the latest one. Calls 2, 3 and 4 within
// 250 ms still go through; the fifth brings the count to 4 and is refused.
constexpr int kMarkerGuardMs = 250;
constexpr int kMarkerGuardCalls = 3;

} // namespace

// ---- Next playable item --------------------------------------------------------

int TPlaylist::GetNextPlayableIndex(int AIdx, int ADelta)
{
    int last = 0;
    return FindNextPlayable(AIdx, ADelta, last);
}

// Steps from AIdx by ADelta to the first playable item and returns -1 once the list ends. ALast
// receives the last index looked at, even one outside the list: from index 4 of 5 items with
// ADelta 1 it becomes 5. The skip rules decide only in a search by +1 that starts at the
// playback's current track; other searches go by Playable alone.
int TPlaylist::FindNextPlayable(int AIdx, int ADelta, int& ALast)
{
    ALast = AIdx;
    if (ADelta == 0)
        return -1;  // no direction: nothing follows
    const bool skipMode = ADelta == 1 && FPlayback && AIdx >= 0 && AIdx < Count() &&
                          FItems[std::size_t(AIdx)].get() == FPlayback->CurrentTrack();
    for (;;) {
        AIdx += ADelta;
        ALast = AIdx;
        if (AIdx < 0 || AIdx >= Count())
            return -1;
        const bool skipped = ItemIsSkipped(AIdx);
        TPlaylistItem* item = FItems[std::size_t(AIdx)].get();
        if (skipMode && skipped) {
            // The mark outlives this search: RemovePlayedTrack deletes marked rows along with the
            // played one, and ClearScheduledTracks no longer counts them as still to play.
            item->ItemFlags |= ifSkippedOnNext;
            continue;
        }
        if (item->Playable()) {
            item->ItemFlags &= ~unsigned(ifSkippedOnNext);
            return AIdx;
        }
    }
}

// Judges the item at AIdx, which must be a valid index, against the track now playing. The rules
// come from the candidate's own file type, so an item whose type is not in the list is never
// skipped.
bool TPlaylist::ItemIsSkipped(int AIdx)
{
    if (!FPlayback)
        return false;
    const TPlaylistItem* current = FPlayback->CurrentTrack();
    const TFileTypesArray* types = FPlayback->FileTypes();
    if (!current || !types)
        return false;
    const TPlaylistItem* x = FItems[std::size_t(AIdx)].get();
    const int fc = current->GetFileTypeIndex(types);
    const int fx = x->GetFileTypeIndex(types);
    if (fx < 0 || fx >= types->Count())
        return false;
    const TPlFileType& tx = types->Item(fx);
    const bool repeatTrack = FPlayback->Options().RepeatTrack();

    // Unlike the two rules below, this one applies even while RepeatTrack is on.
    if (current->Scheduled && tx.SkipAfterScheduled && !x->Scheduled) {
        DebugLog(QStringLiteral("ItemIsSkipped = 1 (scheduled)"));
        return true;
    }
    if (tx.SkipAfterFileTypes && fc >= 2 && fc < types->Count() &&
        tx.SkipFTList.contains(types->Item(fc).Name, Qt::CaseInsensitive) && !repeatTrack) {
        DebugLog(QStringLiteral("ItemIsSkipped = 1 (after FT)"));
        return true;
    }
    // Looks at the row directly after the candidate, whether or not that row could itself be
    // played. The last row has no successor, so this rule cannot hit it.
    if (tx.SkipBeforeFileTypes && AIdx + 1 < Count()) {
        const int fn = FItems[std::size_t(AIdx + 1)]->GetFileTypeIndex(types);
        if (fn >= 2 && fn < types->Count() && tx.SkipBeforeFTList.contains(types->Item(fn).Name, Qt::CaseInsensitive) &&
            !repeatTrack) {
            DebugLog(QStringLiteral("ItemIsSkipped = 1 (before FT)"));
            return true;
        }
    }
    return false;
}

// ---- Queue mode -------------------------------------------------------------------

bool TPlaylist::RemovePlayedTrack()
{
    // Deletes the last played item and, without shuffle, the rows passed over between it and the
    // current track. A repeating list keeps its items because they are due again.
    if (!FQueueMode || !FPlayback || FPlayback->Options().RepeatList())
        return false;
    const TPlaybackStartedTrack* ref;
    const TPlaylistItem* keep;
    // LastStarted names the played track if it is set, otherwise PrevTrack2 does and the coming
    // track has to be peeked. keep is that coming track, which must not be deleted even if it was
    // played before.
    if (FPlayback->LastStarted().Item) {
        ref = &FPlayback->LastStarted();
        keep = FPlayback->NextTrack();
    } else if (FPlayback->PrevTrack2().Item) {
        TPlaylistItem* peeked = nullptr;
        TPlaylist* peekedList = nullptr;
        FPlayback->PeekNextTrack(peeked, peekedList);
        keep = peeked;
        ref = &FPlayback->PrevTrack2();
    } else {
        return false;
    }

    // OriginalIndex is only a hint, since rows may have moved in the meantime. The pointer
    // comparison decides whether it still fits; if not, the item is looked up.
    int idx = ref->OriginalIndex;
    if (idx < 0 || idx >= Count() || FItems[std::size_t(idx)].get() != ref->OriginalItem)
        idx = IndexOf(ref->OriginalItem);
    if (idx < 0)
        return false;
    const TPlaylistItem* played = FItems[std::size_t(idx)].get();
    if (!played->Played || played == FCurrentTrack || played == keep)
        return false;

    const bool shuffle = FPlayback->Options().Shuffle();
    int top;
    if (shuffle) {
        top = idx;
    } else {
        // The sweep reaches up to the row before the current track: with the played item at 2 and
        // the current one at 5, rows 4, 3 and 2 are examined. A played item at 6 raises top to 6,
        // so only that row is.
        top = std::min(std::max(GetCurrentTrackIndex() - 1, 0), Count() - 1);
        if (top == -1)
            return false;
    }
    top = std::max(top, idx);

    const TPlaybackQueue* queue = FPlayback->PlaybackQueue();
    bool removed = false;
    // Runs backwards so that a deletion does not shift the rows still to be visited. Queued items
    // stay, the played one included.
    for (int i = top; i >= idx; --i) {
        const TPlaylistItem* item = FItems[std::size_t(i)].get();
        if (queue && queue->Queued(this, item))
            continue;
        if (i == idx || (item->ItemFlags & ifSkippedOnNext) || (!shuffle && item->Kind == ikComment)) {
            DelTrack(i);
            removed = true;
        }
    }
    return removed;
}

// ---- Scheduled items ------------------------------------------------------------

bool TPlaylist::CheckHasUnplayedScheduledTracks()
{
    // The scan is cached under the FLastChanged stamp, so a change to Played, Scheduled or Expires
    // is noticed here only if the stamp moves with it.
    if (FScheduleCheck.TS == FLastChanged)
        return FScheduleCheck.HasScheduledTracks;
    TPlaylistScheduleCheckData d;
    for (const auto& item : FItems) {
        d.HasScheduledTracks = d.HasScheduledTracks || (item->Scheduled && !item->Played);
        d.HasAnyScheduledTracks = d.HasAnyScheduledTracks || item->Scheduled;
        d.HasExpirationTracks = d.HasExpirationTracks || item->Expires.isValid();
        if (d.HasScheduledTracks && d.HasAnyScheduledTracks && d.HasExpirationTracks)
            break;
    }
    d.TS = FLastChanged;
    FScheduleCheck = d;
    return d.HasScheduledTracks;
}

TScheduleDelRes TPlaylist::ClearScheduledTracks(TPlaylistScheduledTrackType T)
{
    BeginUpdate();
    TScheduleDelRes res;
    int deleted = 0;
    auto deleteScheduled = [&](auto shouldDelete) {
        // i stays put after a deletion, because the next item then moves into its place.
        for (int i = 0; i < Count();) {
            TPlaylistItem* item = FItems[std::size_t(i)].get();
            if (!shouldDelete(item)) {
                ++i;
                continue;
            }
            if (item == FCurrentTrack) {
                res.DeletedBeforePlaying = deleted;
                res.PlayingDeleted = true;
            }
            // Keeps the stored index in step with the list: deleting row 2 turns 4 into 3. If the
            // started row itself goes, the index ends up on the row before it.
            if (FPlayback && FPlayback->LastStarted().Index >= i)
                --FPlayback->LastStarted().Index;
            DelTrack(i);
            ++deleted;
        }
    };
    try {
        if (T == stAll) {
            deleteScheduled([](const TPlaylistItem* item) { return item->Scheduled; });
        } else {
            // An event is finished when none of its items is still to play;
            // one item still to play keeps the whole event.
            std::map<int, bool> pending;
            for (const auto& item : FItems) {
                if (!item->Scheduled)
                    continue;
                const auto it = pending.find(item->EventId);
                if (it != pending.end() && it->second)
                    continue;
                // The current track counts as still to play, so its event is never deleted here.
                // An event with two played items and one marked as skipped is finished; one more
                // unplayed, playable, unmarked item would keep all four.
                const bool toPlay = item.get() == FCurrentTrack ||
                                    (!item->Played && item->Playable() && !(item->ItemFlags & ifSkippedOnNext));
                pending[item->EventId] = toPlay;
            }
            const bool anyFinished = std::any_of(pending.begin(), pending.end(), [](auto& p) { return !p.second; });
            if (anyFinished) {
                deleteScheduled([&pending](const TPlaylistItem* item) {
                    return item->Scheduled && !pending[item->EventId];
                });
            }
        }
    } catch (...) {
        // Closes the update on failure too and still reports the rows already deleted.
        EndUpdate(2, deleted > 0);
        throw;
    }
    EndUpdate(2, deleted > 0);
    return res;
}

// Clears the expiry of the row at AStart (the current track for -1) and of the unbroken run after
// it with the same time. If rows 3 to 5 expire at 10:00, row 6 at 11:00 and row 7 at 10:00, a
// start at 3 leaves rows 6 and 7 alone.
void TPlaylist::ResetSchedulerExpires(int AStart)
{
    if (AStart == -1)
        AStart = GetCurrentTrackIndex();
    if (AStart == -1)
        return;
    // Has to be a copy: the first pass of the loop clears the field it came from.
    const QDateTime expires = GetPlaylistItem(AStart)->Expires;
    if (!expires.isValid())
        return;
    for (int i = AStart; i < Count() && FItems[std::size_t(i)]->Expires == expires; ++i)
        FItems[std::size_t(i)]->Expires = QDateTime();
}

// ---- Hour markers ---------------------------------------------------------------

void TPlaylist::SetHourMarkers(bool AValue)
{
    FHourMarkers = AValue;
    UpdateHourMarkers();
}

void TPlaylist::SetSkipUpdateHourMarkers(bool AValue)
{
    // Releasing the hold runs an update at once, which catches up on the changes made while
    // updates were skipped.
    FSkipUpdateHourMarkers = AValue;
    if (!AValue)
        UpdateHourMarkers();
}

void TPlaylist::UpdateHourMarkers()
{
    if (FSkipUpdateHourMarkers)
        return;
    BeginUpdate();
    bool changed;
    try {
        changed = FHourMarkers ? InsertHourMarkers() : RemoveHourMarkers();
    } catch (...) {
        EndUpdate(4, false);
        throw;
    }
    EndUpdate(4, changed);
}

bool TPlaylist::RemoveHourMarkers()
{
    bool any = false;
    for (int i = Count(); i-- > 0;) {
        if (FItems[std::size_t(i)]->Kind == ikHourMarker) {
            DeleteAt(i);
            any = true;
        }
    }
    return any;
}

// Rebuilds all markers unless they already fit. The first item with a start time only sets the
// hour to compare with; later ones get a marker when they open a new hour. Starts of 09:50, 09:55
// and 10:02 give one marker, for 10, before the third item; 23:58 followed by 00:03 gives one for
// 0.
bool TPlaylist::InsertHourMarkers()
{
    const std::int64_t now = std::int64_t(FClock.TickMs());
    if (now - FLastHourMarkerInsert < kMarkerGuardMs) {
        ++FMarkerInsertCallCount;
    } else {
        FMarkerInsertCallCount = 0;
        FLastHourMarkerInsert = now;
    }
    if (FMarkerInsertCallCount > kMarkerGuardCalls) {
        DebugLog(QStringLiteral("Hour marker update called too many times"));
        return false;
    }
    if (HourMarkersUpToDate())
        return false;

    DebugLog(QStringLiteral("Hour marker update"));
    bool changed = RemoveHourMarkers();
    const TPlayerSettings* settings = FPlayback ? FPlayback->PlayerSettings() : nullptr;
    static const QString kDefaultText = TPlayerSettings().StrHourMarker;
    const QString text = settings ? settings->StrHourMarker : kDefaultText;
    int h0 = -1;
    for (int i = 0; i < Count(); ++i) {
        const TPlaylistItem* item = FItems[std::size_t(i)].get();
        if (!item->StartTime.isValid())
            continue;
        const int h = HourOf(item->StartTime);
        if (h0 < 0) {
            h0 = h;
            continue;
        }
        if (!IsNewHour(h, h0))
            continue;
        const QTime hourStart(h, 0);
        auto marker = std::make_unique<TPlaylistItem>();
        marker->Kind = ikHourMarker;
        marker->FN = QStringLiteral("%1 %2.hourmarker").arg(text, QLocale().toString(hourStart, QLocale::ShortFormat));
        marker->T.Filename = marker->FN;
        marker->TrackTitle = GetEntryTitle(marker->T, QString(), false);
        // HourMarkersUpToDate reads the marker's hour back from here.
        marker->User = h;
        FItems.insert(FItems.begin() + i, std::move(marker));
        changed = true;
        h0 = h;
        ++i;  // on past the item the marker stands before
    }
    return changed;
}

bool TPlaylist::HourMarkersUpToDate() const
{
    int h0 = -1;
    bool timesSeen = false;
    bool markersSeen = false;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        const TPlaylistItem* item = FItems[std::size_t(i)].get();
        if (item->StartTime.isValid()) {
            timesSeen = true;
            const int h = HourOf(item->StartTime);
            if (h0 < 0) {
                h0 = h;
            } else if (IsNewHour(h, h0)) {
                h0 = h;
                if (item->Kind != ikHourMarker)
                    return false;  // a new hour without its marker
                // May step past the end, hence the bound check below.
                ++i;
            }
        }
        if (i < n && FItems[std::size_t(i)]->Kind == ikHourMarker) {
            const int m = FItems[std::size_t(i)]->User;
            // The marker must start a new hour after the item before it (past
            // midnight too) and name the hour of the item after it.
            if (i > 0 && !IsNewHour(m, HourOf(FItems[std::size_t(i - 1)]->StartTime)))
                return false;
            if (i + 1 < n && m != HourOf(FItems[std::size_t(i + 1)]->StartTime))
                return false;
            markersSeen = true;
            // Takes over the marker's hour, or the item behind it would look like a new hour
            // without a marker. For 09:55, marker 10, 10:02, h0 goes from 9 to 10 and the last row
            // passes.
            h0 = m;
        }
    }
    // Markers in a list without any start time no longer belong there, so the rebuild has to run
    // and remove them.
    return !(markersSeen && !timesSeen);
}

} // namespace kelvoro
