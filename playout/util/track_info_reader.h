#pragma once
// TTrackInfoReader: the one call the playlists make of the tag manager, which
// reads a track's tags and its additional track information. The tag manager
// implements it; the program registers it with the playlists
// (SetTrackInfoServices, playout/playlist/track_info_loader.h).
#include "core/settings/shared/playlist_entry.h"
#include "tags/manager/tag_edit_result.h"

#include <QString>

#include <cstdint>

class QIODevice;

namespace kelvoro {

class TTrackInfoReader {
public:
    virtual ~TTrackInfoReader() = default;
    // Reads FN's track information into Entry. Flags: 1 also the additional
    // information, 2 only the additional information, 4 keep Entry's values
    // (no reset first), 32 the additional information from the track
    // database. Artwork, when given, receives the track's picture. Special
    // entries (IsSpecialEntry) other than live inputs read nothing: Entry is
    // reset to FN alone and the result is empty. May raise (for example when
    // no storage for additional information is chosen).
    // Any thread: calls are serialised by the tag manager's own lock.
    // FN is taken by value: callers pass their entry's own Filename.
    virtual TTagEditResult ReadTrackInfo(QString FN, TPlaylistEntry& Entry, std::uint8_t Flags,
                                         QIODevice* Artwork) = 0;
    // Stores Entry's additional information for FN (Flags as the tag
    // manager's SaveTrackInfo). A reader that does not store gives 0
    // (nothing stored). Any thread.
    virtual TTagEditResult SaveTrackInfo(QString FN, const TPlaylistEntry& Entry, std::uint8_t Flags)
    {
        (void)FN;
        (void)Entry;
        (void)Flags;
        return 0;
    }
};

} // namespace kelvoro
