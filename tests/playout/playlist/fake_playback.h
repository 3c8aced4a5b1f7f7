#pragma once
// FakePlayback: the player side of the playlists for tests: every value the
// playlists read is a plain member, every call is recorded.
#include "core/settings/shared/base_types.h"
#include "core/settings/shared/settings_base.h"
#include "core/settings/shared/settings_types.h"
#include "playout/playlist/playback_link.h"
#include "playout/playlist/playback_options.h"
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist_item.h"

#include <QStringList>

namespace kelvoro::test {

class FakePlayback : public TPlaybackLink {
public:
    FakePlayback() { options.SetPlayback(this); }

    TPlaylist* CurrentPlaylist() const override { return currentPlaylist; }
    TPlaylistItem* CurrentTrack() const override { return currentTrack; }
    TPlaylistItem* NextTrack() const override { return nextTrack; }
    void PeekNextTrack(TPlaylistItem*& AItem, TPlaylist*& APlaylist) override
    {
        AItem = peekItem;
        APlaylist = currentPlaylist;
    }
    TPlaybackStartedTrack& LastStarted() override { return lastStarted; }
    const TPlaybackStartedTrack& PrevTrack2() const override { return prevTrack2; }
    TPlaybackOptions& Options() override { return options; }
    TPlaybackQueue* PlaybackQueue() override { return &queue; }
    const TFileTypesArray* FileTypes() const override { return fileTypes; }
    const TPlayerSettings* PlayerSettings() const override { return playerSettings; }
    TTrackListBase* TrackList() const override { return trackList; }
    void DebugLog(const QString& text) override { debugLines << text; }
    void PlaylistChange(TPlaylist*) override { ++playlistChanges; }
    void DoOnNextTrackUpdate() override { ++nextTrackUpdates; }
    void InvalidateNextTrack() override { ++invalidations; }

    TPlaylist* currentPlaylist = nullptr;
    TPlaylistItem* currentTrack = nullptr;
    TPlaylistItem* nextTrack = nullptr;
    TPlaylistItem* peekItem = nullptr;
    TPlaybackStartedTrack lastStarted;
    TPlaybackStartedTrack prevTrack2;
    TPlaybackOptions options;
    TPlaybackQueue queue;
    const TFileTypesArray* fileTypes = nullptr;
    const TPlayerSettings* playerSettings = nullptr;
    TTrackListBase* trackList = nullptr;
    QStringList debugLines;
    int playlistChanges = 0;
    int nextTrackUpdates = 0;
    int invalidations = 0;
};

} // namespace kelvoro::test
