#pragma once
// TPlaybackLink: what the playlists, their information loader, the play
// queue and the playback options call on the player (the playback
// controller) that owns them. The controller implements it; a playlist
// without a player (Playback() null) skips every call.
//
// Main thread, except TrackList()'s GetNextTrack, which the information
// loader calls on its own thread.
#include "core/settings/shared/settings_types.h"

#include <QString>

#include <memory>

namespace kelvoro {

class TPlaylist;
class TPlaylistItem;
class TPlaybackOptions;
class TPlaybackQueue;
class TPlayerSettings;
class TTrackListBase;

// An item the player started: the playlist's own item (borrowed), its index
// then, an owned copy of it, the index the player keeps up to date, its
// playlist and file type. The controller fills these (a copy of a record
// carries a new copy of its item).
struct TPlaybackStartedTrack {
    TPlaylistItem* OriginalItem = nullptr;
    int OriginalIndex = -1;
    std::unique_ptr<TPlaylistItem> Item;  // the copy; set while the record holds a started item
    int Index = -1;
    TPlaylist* Playlist = nullptr;
    int FileType = 0;
};

class TPlaybackLink {
public:
    virtual ~TPlaybackLink() = default;

    // The playlist being played; nullptr when none.
    virtual TPlaylist* CurrentPlaylist() const = 0;
    // The current playlist's current item; nullptr when there is none.
    virtual TPlaylistItem* CurrentTrack() const = 0;
    // The item chosen to play next; nullptr while not evaluated.
    virtual TPlaylistItem* NextTrack() const = 0;
    // The item (and its playlist) the player would choose next; changes
    // nothing but the player's random choice.
    virtual void PeekNextTrack(TPlaylistItem*& AItem, TPlaylist*& APlaylist) = 0;
    // The item started last; the playlists keep its Index in step with their edits.
    virtual TPlaybackStartedTrack& LastStarted() = 0;
    // The copy of LastStarted taken at the start before it.
    virtual const TPlaybackStartedTrack& PrevTrack2() const = 0;
    virtual TPlaybackOptions& Options() = 0;
    // nullptr when the player has no queue.
    virtual TPlaybackQueue* PlaybackQueue() = 0;
    // The profile's file types; nullptr when none.
    virtual const TFileTypesArray* FileTypes() const = 0;
    // nullptr when none.
    virtual const TPlayerSettings* PlayerSettings() const = 0;
    // Where folder wildcards take their tracks from; nullptr when none. The
    // list must stay alive until every playlist's loader has ended.
    virtual TTrackListBase* TrackList() const = 0;

    // One line of the player's debug log.
    virtual void DebugLog(const QString& text) = 0;
    // A playlist of this player reports a change.
    virtual void PlaylistChange(TPlaylist* APlaylist) = 0;
    // The next item's information was updated: recompute what depends on it.
    virtual void DoOnNextTrackUpdate() = 0;
    // Forget the evaluated next item and evaluate it again soon.
    virtual void InvalidateNextTrack() = 0;
};

} // namespace kelvoro
