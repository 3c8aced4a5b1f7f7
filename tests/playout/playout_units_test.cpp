// The playout units' start-up: counters, registry, known extensions, and the
// switches at the values this program keeps.
#include "playout/playlist/m3u_playlist.h"
#include "playout/playlist/playlist.h"
#include "playout/playout_units.h"
#include "playout/util/entry_types.h"
#include "playout/util/playback_report.h"
#include "playout/util/title_format.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

TEST(PlayoutUnits, StartUpAndEnd)
{
    InitPlayoutUnits();
    {
        TPlaylist first;
        first.AddTrack(QStringLiteral("/m/a.mp3"), TPlaylistAddParams());
        EXPECT_EQ(first.PlaylistId(), 0);
        EXPECT_EQ(first.GetPlaylistItem(0)->ItemId, 0);
        ShutdownPlaylists();
        EXPECT_TRUE(PlaylistsShutdown());
    }
    FreePlayoutUnits();
    EXPECT_TRUE(KnownExtensions().isEmpty());

    InitPlayoutUnits();  // counters, registry and the shutdown flag start over
    EXPECT_FALSE(PlaylistsShutdown());
    EXPECT_EQ(NextItemId(), 0);
    EXPECT_TRUE(TPlaylist::AllPlaylists().empty());
    EXPECT_TRUE(KnownExtensions().contains(QStringLiteral("mp3")));
    EXPECT_EQ(KnownExtensions().last(), QStringLiteral("cmd"));

    EXPECT_FALSE(PlaylistUTF8Default);
    EXPECT_EQ(ReportWindow(), nullptr);
    EXPECT_TRUE(GetShowName().isEmpty());
    EXPECT_FALSE(TitleVariableHook);
}

} // namespace
