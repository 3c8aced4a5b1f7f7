#pragma once
// TTrackInfoLoader: the thread ("TrackInfoLoad") that fills a playlist's
// items with their tags, additional track information and lengths after the
// playlist was loaded or changed. Files are read on the loader's thread;
// every look at the playlist and its items happens on the main thread, in
// calls the loader runs there, and an item replaced meanwhile (another
// ItemId at the index) ends the loader without touching anything.
//
// The playlist starts it, and stops it (Terminate, then a background
// terminator) without waiting. The loader reports each item it stored
// (InfoLoadTrackUpdated(index)) and "all loaded" (-1). A failure of the tag
// reader is reported once per run (ReportPlaybackError) and leaves that item
// as it was, marked loaded; loading goes on, so the playlist never stays in
// its loading state.
#include "core/settings/shared/playlist_entry.h"
#include "core/threads/threads.h"

#include <QString>

#include <functional>

namespace kelvoro {

class TPlaylist;
class TPlaylistItem;
class TTrackInfoReader;
class TTrackListBase;

// What the loader reads files through, registered once by the program at
// start-up (main thread, before any playlist loads): the tag manager, and
// the media-duration probe (GetMediaDurationMs). Without a reader no tags
// are read; without a probe lengths not cached by the tag reader stay as
// they were. Any thread may call either.
struct TTrackInfoServices {
    TTrackInfoReader* Tags = nullptr;
    int (*MediaDurationMs)(const QString& FileName, void* Context) = nullptr;
};
void SetTrackInfoServices(const TTrackInfoServices& services);
TTrackInfoServices TrackInfoServices();

// The file name a folder wildcard stands for while the track list has not
// chosen its track: the loader chooses it on its own thread.
inline constexpr char kSelectTrackMarker[] = "?TL_Select_Track";

class TTrackInfoLoader : public TVXThread {
public:
    // Created suspended, over the items the playlist has now; the playlist
    // starts it. ATrackList may be nullptr.
    TTrackInfoLoader(TPlaylist* APlaylist, TTrackListBase* ATrackList);
    ~TTrackInfoLoader() override;

protected:
    void Execute() override;

private:
    void LoadNext();
    // Main-thread steps.
    void PickNextItem();
    void StoreLoadedInfo(bool failed);
    void InfoLoadDone();
    bool IsNextTrack(const TPlaylistItem* Item) const;
    QString ResolveTrackName(const TPlaylistItem* Item) const;
    // Runs step on the main thread unless the loader is terminated (also
    // when it is by the time the main thread gets to it).
    void Sync(const std::function<void()>& step);

    TPlaylist* const FPlaylist;
    int FIndex = 0;
    const int FCount;
    TPlaylistEntry FT;
    int FItemId = -1;
    TTrackListBase* const FTrackList;
    const TTrackInfoServices FServices;
    bool FFailureReported = false;
};

} // namespace kelvoro
