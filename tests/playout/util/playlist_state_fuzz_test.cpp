// Mutated playlist-state streams for a few seconds: the reader either reads
// a schema-conforming state within the item limit or refuses the data with a
// parser error; it never crashes, hangs or reads outside the data.
#include "playout/util/playlist_state.h"
#include "tests/playout/fuzz_support.h"
#include "tests/playout/state_stream.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

using namespace kelvoro;
using test::SavedItem;
using test::StateStream;

namespace {

TEST(PlaylistStateFuzz, MutatedStreams)
{
    SavedItem full;
    full.played = true;
    full.scheduled = false;
    full.cueIn = 100;
    full.fadeIn = 200;
    full.fadeOut = 300;
    full.cueOut = 400;
    full.mix = 500;
    full.level = 1.25;
    const std::vector<QByteArray> seeds = {
        StateStream().Items({full, SavedItem(), full}).Finish(),
        StateStream().RawProperty("Tag", QByteArray("\x0b\x01" "a\x01" "b\x00", 6)).Items({full}).Finish(),
        StateStream().Items(std::vector<SavedItem>(40, full)).Finish(),
    };
    constexpr int kMaxItems = 25;
    long accepted = 0;
    test::RunMutations(seeds, std::chrono::seconds(3), [&](const QByteArray& data) {
        TPlaylistState state;
        try {
            if (ReadPlaylistState(state, data, kMaxItems))
                ++accepted;
            ASSERT_LE(state.C.Count(), kMaxItems);
        } catch (const EParserError&) {
            ASSERT_EQ(state.C.Count(), 0);
        }
    });
    EXPECT_GT(accepted, 0);  // some mutations keep a readable stream
}

} // namespace
