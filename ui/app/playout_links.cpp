#include "ui/app/playout_links.h"

#include "core/base/entry_tests.h"
#include "playout/playlist/track_info_loader.h"
#include "playout/util/playback_report.h"
#include "playout/util/track_info_reader.h"
#include "recorder/media_duration.h"
#include "tags/manager/tag_manager.h"

#include <utility>

namespace kelvoro {

namespace {

// The playlists read track information through the tag manager.
class TTagManagerTrackInfo final : public TTrackInfoReader {
public:
    TTagEditResult ReadTrackInfo(QString FN, TPlaylistEntry& Entry, std::uint8_t Flags, QIODevice* Artwork) override
    {
        return kelvoro::ReadTrackInfo(std::move(FN), Entry, Flags, Artwork);
    }
};

} // namespace

void LinkTagManagerAndPlayout()
{
    // Special entries (a text to speak, a command, a live input) read as
    // empty instead of raising; failures to store additional information
    // reach the playback report instead of the log alone.
    TagManagerLinks = {&IsSpecialEntry, &ReportPlaybackError};
    static TTagManagerTrackInfo trackInfo;
    SetTrackInfoServices({&trackInfo, &GetMediaDurationMs});
}

} // namespace kelvoro
