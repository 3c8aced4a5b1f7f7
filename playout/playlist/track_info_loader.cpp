/*
 * Works through a playlist row by row on a thread of lowered priority. Each LoadNext pass picks a
 * row on the main thread, reads its file on this one, then stores the result on the main thread
 * again. FIndex, FItemId and FT carry the row between these steps without a lock, which relies on
 * Sync returning only after its step is done. The loop ends when no row is left or the row no
 * longer matches.
 */
#include "playout/playlist/track_info_loader.h"

#include "core/base/entry_tests.h"
#include "core/base/general_routines.h"
#include "core/settings/shared/base_types.h"
#include "core/threads/main_thread.h"
#include "playout/playlist/m3u_playlist.h"
#include "playout/playlist/playback_link.h"
#include "playout/playlist/playlist.h"
#include "playout/util/playback_report.h"
#include "playout/util/playout_log.h"
#include "playout/util/track_info_reader.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

namespace kelvoro {

namespace {

std::mutex gServicesLock;
TTrackInfoServices gServices;

} // namespace

void SetTrackInfoServices(const TTrackInfoServices& services)
{
    std::lock_guard lock(gServicesLock);
    gServices = services;
}

TTrackInfoServices TrackInfoServices()
{
    // Hands out a copy, so a loader keeps the services it was created with even if others are
    // registered later.
    std::lock_guard lock(gServicesLock);
    return gServices;
}

TTrackInfoLoader::TTrackInfoLoader(TPlaylist* APlaylist, TTrackListBase* ATrackList)
    : TVXThread(true), FPlaylist(APlaylist), FCount(APlaylist->Count()), FTrackList(ATrackList),
      FServices(TrackInfoServices())
{
}

TTrackInfoLoader::~TTrackInfoLoader()
{
    // Execute uses this class's members, so the thread must have ended before they are destroyed.
    Terminate();
    WaitFor();
}

void TTrackInfoLoader::Execute()
{
    NameThreadForDebugging("TrackInfoLoad");
    // Below the other threads: a long playlist loads while the program plays.
    const pid_t tid = pid_t(::syscall(SYS_gettid));
    // getpriority can return -1 as a valid nice value, so only errno, cleared beforehand, tells a
    // failure. The value rises by 2 up to the limit: 0 becomes 2, 18 becomes 19.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, id_t(tid), std::min(nice + 2, 19));

    int passes = 0;
    while (!Terminated()) {
        LoadNext();
        // Short pauses keep the main thread free for the user while a long
        // playlist loads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (++passes % 100 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TTrackInfoLoader::Sync(const std::function<void()>& step)
{
    if (Terminated())
        return;
    try {
        // Terminated is tested again because the loader may be stopped while the call waits for
        // the main thread.
        RunInMainThread([this, &step] {
            if (!Terminated())
                step();
        });
    } catch (const EMainThreadGone&) {
        Terminate();
    } catch (const std::exception& e) {
        // A handler of the playlist's events failed; the playlist itself is whole.
        qCWarning(lcPlayout) << "Track information update failed:" << e.what();
    }
}

void TTrackInfoLoader::LoadNext()
{
    if (FIndex >= FCount) {
        Sync([this] { InfoLoadDone(); });
        Terminate();
        return;
    }
    Sync([this] { PickNextItem(); });
    if (FItemId == -1) {
        Sync([this] { InfoLoadDone(); });
        Terminate();
        return;
    }

    bool failed = false;
    try {
        // SkipReport serves as a signal from PickNextItem here: Filename still holds the folder
        // wildcard, and the track is chosen now, off the main thread.
        if (FT.SkipReport && FTrackList && !Terminated())
            FT.Filename = FTrackList->GetNextTrack(FT.Filename, false, true);
        FT.SkipReport = false;  // the marker never reaches the item
        TTagEditResult res = 0;
        if (!Terminated() && FServices.Tags)
            res = FServices.Tags->ReadTrackInfo(FT.Filename, FT, 1, nullptr);
        if (!Terminated()) {
            if (IsM3UFile(FT.Filename)) {
                // Multiplied in 64 bits and then capped: 3,000,000 seconds would be 3,000,000,000
                // ms, more than an int holds.
                const qint64 ms = qint64(PlaylistDuration(FT.Filename)) * 1000;
                FT.Duration = ms > INT_MAX ? INT_MAX : int(ms);
            } else if (IsCommandFile(FT.Filename)) {
                FT.Duration = 0;
            } else if (!(res & trLength) && FServices.MediaDurationMs) {
                FT.Duration = FServices.MediaDurationMs(FT.Filename, nullptr);
            }
        }
    } catch (const std::exception& e) {
        // The row still goes to StoreLoadedInfo, which marks it loaded but drops the half-filled
        // FT.
        failed = true;
        if (!FFailureReported) {
            FFailureReported = true;
            ReportPlaybackError(QStringLiteral("Cannot read the track information of \"%1\": %2")
                                    .arg(FT.Filename, QString::fromUtf8(e.what())));
        }
    }
    Sync([this, failed] { StoreLoadedInfo(failed); });
    ++FIndex;
}

void TTrackInfoLoader::PickNextItem()
{
    // Stays -1 if the loop finds nothing to read, which LoadNext takes as the end of the work.
    FItemId = -1;
    for (int i = FIndex; i < FCount && !Terminated(); ++i) {
        if (i < 0 || i >= FPlaylist->Count())
            break;
        TPlaylistItem* item = FPlaylist->GetPlaylistItem(i);
        if (!item->InfoLoaded && !IsURL(item->FN) && item->Playable()) {
            if (IsNextTrack(item))
                item->FreeNextTrackT();
            // Starts from an empty entry so that nothing read for the previous file carries over.
            FT = EmptyPlaylistEntry;
            const QString name = ResolveTrackName(item);
            FT.Filename = name;
            if (name == QLatin1String(kSelectTrackMarker)) {
                FT.SkipReport = true;
                FT.Filename = item->FN;
            }
            FItemId = item->ItemId;
            FIndex = i;
            return;
        }
        item->InfoLoaded = true;  // nothing to read for it
    }
}

void TTrackInfoLoader::StoreLoadedInfo(bool failed)
{
    if (FIndex < 0 || FIndex >= FPlaylist->Count() || FPlaylist->GetPlaylistItem(FIndex)->ItemId != FItemId) {
        Terminate();  // the playlist changed; it restarts loading itself
        return;
    }
    TPlaylistItem* item = FPlaylist->GetPlaylistItem(FIndex);
    item->InfoLoaded = true;
    if (failed)
        return;
    // An item that is both playing and next keeps its T for the running play; the new data goes to
    // NextTrackT instead.
    if (IsNextTrack(item)) {
        if (!item->NextTrackT)
            item->NextTrackT = std::make_unique<TPlaylistEntry>();
        *item->NextTrackT = FT;
    } else {
        item->T = FT;
        QDateTime lastPlayed;
        if (TryParseDateTimeISO(FT.DateLastPlayed, lastPlayed))
            item->LastPlayed = lastPlayed;
    }
    if (!Terminated())
        FPlaylist->InfoLoadTrackUpdated(FIndex);
}

void TTrackInfoLoader::InfoLoadDone() { FPlaylist->InfoLoadTrackUpdated(-1); }

bool TTrackInfoLoader::IsNextTrack(const TPlaylistItem* Item) const
{
    const TPlaybackLink* player = FPlaylist->Playback();
    return Item && player && Item == FPlaylist->CurrentTrack() && Item == player->NextTrack();
}

// Gives a plain entry's own name, and for a folder wildcard the track already selected. With none
// selected, the player's next item gets the marker, so that LoadNext makes the choice; other items
// get just any track from the folder.
QString TTrackInfoLoader::ResolveTrackName(const TPlaylistItem* Item) const
{
    if (!IsFolderWildcardEntry(Item->FN) || !FTrackList)
        return Item->FN;
    if (FTrackList->TrackSelected(Item->FN))
        return FTrackList->GetNextTrack(Item->FN, false, true);
    const TPlaybackLink* player = FPlaylist->Playback();
    if (player && Item == player->NextTrack())
        return QLatin1String(kSelectTrackMarker);
    return FTrackList->GetAnyTrack(Item->FN);
}

} // namespace kelvoro
