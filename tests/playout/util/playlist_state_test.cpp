// The saved state of a playlist's entries: what an item stores, and the
// reader that takes only the playlist-state schema.
#include "playout/util/playlist_state.h"
#include "tests/playout/state_stream.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace kelvoro;
using test::SavedItem;
using test::StateStream;

namespace {

QStringList StoredNames(const TPlaylistStateItem& item)
{
    QStringList names;
    for (const TOTProperty& p : ComponentToObject(item).properties)
        names << p.name;
    return names;
}

TEST(PlaylistState, AnItemStoresOnlyWhatDiffersFromItsDefaults)
{
    TPlaylistStateItem item;
    EXPECT_TRUE(StoredNames(item).isEmpty());
    item.CueIn = 0;  // 0 is a cue point, unlike -1
    item.Level = -1.5;
    item.Played = true;
    EXPECT_EQ(StoredNames(item), QStringList({QStringLiteral("Played"), QStringLiteral("CueIn"), QStringLiteral("Level")}));
}

TEST(PlaylistState, ReadsTheItemsInOrder)
{
    SavedItem a;
    a.played = true;
    a.cueIn = 0;
    a.mix = 5000;
    a.level = -2.5;
    SavedItem b;
    b.scheduled = true;
    b.fadeOut = 1200;
    const QByteArray data = StateStream().Items({a, b, SavedItem()}).Finish();
    TPlaylistState state;
    ASSERT_TRUE(ReadPlaylistState(state, data, 3));
    ASSERT_EQ(state.C.Count(), 3);
    EXPECT_TRUE(state.C[0].Played);
    EXPECT_EQ(state.C[0].CueIn, 0);
    EXPECT_EQ(state.C[0].Mix, 5000);
    EXPECT_DOUBLE_EQ(state.C[0].Level, -2.5);
    EXPECT_TRUE(state.C[1].Scheduled);
    EXPECT_EQ(state.C[1].FadeOut, 1200);
    EXPECT_EQ(state.C[1].CueIn, -1);
    EXPECT_EQ(state.C[2].Mix, -1);

    // More items than the playlist has entries: not this playlist's state.
    EXPECT_FALSE(ReadPlaylistState(state, data, 2));
    EXPECT_EQ(state.C.Count(), 0);
}

TEST(PlaylistState, UnknownPropertiesAreSkipped)
{
    // An unknown root property holding a nested list and a collection, then C.
    QByteArray nested;
    nested += char(1);                              // vaList
    nested += char(6) + QByteArray("\x03" "abc");   // vaString "abc"
    nested += char(1) + QByteArray(1, '\0');        // an empty inner list
    nested += char(0);
    StateStream s;
    s.RawProperty("Extra", nested);
    s.RawProperty("More", QByteArray("\x0e\x01\x01X\x09\x00\x00", 7));  // a collection with one item {X = True}
    SavedItem a;
    a.mix = 7;
    const QByteArray data = s.Items({a}).Finish();
    TPlaylistState state;
    ASSERT_TRUE(ReadPlaylistState(state, data, 10));
    ASSERT_EQ(state.C.Count(), 1);
    EXPECT_EQ(state.C[0].Mix, 7);
}

TEST(PlaylistState, OnlyThePlaylistStateSchemaIsAccepted)
{
    SavedItem a;
    a.cueIn = 1;
    const QByteArray good = StateStream().Items({a}).Finish();

    QByteArray wrongType = good;
    wrongType.replace(QByteArray("CueIn\x04", 6), QByteArray("CueIn\x09", 6));  // a boolean for an integer
    QByteArray nanLevel = StateStream().RawProperty("C", QByteArray("\x0e\x01\x05Level\x05", 9) +
                                                                QByteArray::fromHex("0000000000000080ff7f") +
                                                                QByteArray(2, '\0'))
                              .Finish();
    QByteArray withChild = good;
    withChild.chop(1);
    withChild += QByteArray("\x06TTimer\x01t\x00\x00\x00", 12);

    const std::pair<const char*, QByteArray> bad[] = {
        {"another class", StateStream("TFileDeleter").Items({a}).Finish()},
        {"not a stream", QByteArray("TPF1")},
        {"a type that does not fit", wrongType},
        {"a level that is not finite", nanLevel},
        {"a child object", withChild},
        {"an unknown value tag", StateStream().RawProperty("X", QByteArray("\x63", 1)).Finish()},
        {"a string longer than the file", StateStream().RawProperty("X", QByteArray("\x0c\xff\xff\xff\x7f", 5)).Finish()},
    };
    for (const auto& [what, data] : bad) {
        TPlaylistState state;
        EXPECT_THROW(ReadPlaylistState(state, data, 10), EParserError) << what;
        EXPECT_EQ(state.C.Count(), 0) << what;
    }
    // Cut anywhere, the stream is refused whole.
    for (qsizetype n = 0; n < good.size(); ++n) {
        TPlaylistState state;
        EXPECT_THROW(ReadPlaylistState(state, good.left(n), 10), EParserError) << n;
    }
}

TEST(PlaylistState, AMissingFileIsAStreamError)
{
    QTemporaryDir dir;
    TPlaylistState state;
    EXPECT_THROW(LoadPlaylistState(state, dir.filePath(QStringLiteral("x.m3u.state")), 10), EStreamError);
    EXPECT_EQ(PlaylistStateFileName(QStringLiteral("/l/x.m3u")), QStringLiteral("/l/x.m3u.state"));
}

} // namespace
