// The play queue, the playback options and the preamp values.
#include "playout/playlist/playback_queue.h"
#include "playout/playlist/playlist.h"
#include "playout/playlist/preamp_values.h"
#include "playout/playout_units.h"
#include "tests/playout/playlist/fake_playback.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvoro;

namespace {

// Checks three parts of playback: the queue of items to play next, the options reported to the
// player, and the level values that become a sample factor. The queue tests use a playlist of nine
// items whose event ids decide which are queued together, and compare the queue as a string of row
// numbers. Queue entries point into playlists, so after an item or a playlist is deleted, Cleanup
// has to run before the queue is looked at again.
class PlayQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPlayoutUnits();
        holder = std::make_unique<TPlaylist>();
        queue.OnChange = [this] { ++changes; };
        // Items 0..3 plain, 4..6 of event 1, 7 of event 2, 8 of event 1 again.
        for (int i = 0; i < 9; ++i) {
            TPlaylistAddParams p;
            p.EventId = i >= 4 && i <= 6 ? 1 : i == 7 ? 2 : i == 8 ? 1 : 0;
            list().AddTrack(QStringLiteral("/m/%1.mp3").arg(i), p);
        }
    }
    TPlaylist& list() { return *holder; }
    TPlaylistItem* Item(int i) { return holder->GetPlaylistItem(i); }
    // The queue as "index of the item, s for scheduled".
    QString Contents() const
    {
        QStringList out;
        for (int i = 0; i < queue.Count(); ++i) {
            // Rows are looked up at the time of the call, so the same entry shows a new number
            // once items above it are gone. The playlist behind the entry must still exist.
            const TPlaybackQueueItem& e = queue.GetItem(i);
            out << QString::number(e.Playlist->IndexOf(e.Item)) + (e.Scheduled ? QStringLiteral("s") : QString());
        }
        return out.join(QLatin1Char(' '));
    }

    std::unique_ptr<TPlaylist> holder;  // made after the unit's start-up, which empties the registry
    TPlaybackQueue queue;
    int changes = 0;
};

TEST_F(PlayQueue, ScheduledEventsQueueAsABlock)
{
    queue.AddScheduled(&list(), 4, false, false);
    EXPECT_EQ(Contents(), QStringLiteral("4s 5s 6s"));  // the run of event 1, not item 8
    EXPECT_EQ(changes, 1);

    queue.Clear();
    // With true as the last argument only the given item is queued, not the rest of its event.
    queue.AddScheduled(&list(), 4, false, true);
    EXPECT_EQ(Contents(), QStringLiteral("4s"));

    queue.Clear();
    queue.AddScheduled(&list(), 7, false, false);
    queue.AddScheduled(&list(), 8, true, false);
    queue.Add(&list(), Item(0));
    queue.AddScheduled(&list(), 4, true, false);  // behind the scheduled ones, before the manual entry
    EXPECT_EQ(Contents(), QStringLiteral("7s 8s 4s 5s 6s 0"));
    queue.AddScheduled(&list(), 1, false, false);  // without AfterScheduled: in front
    // Items 0 to 3 share event id 0, and the run starts at the given row, so 1, 2 and 3 go in and
    // 0 is not picked up from above.
    EXPECT_EQ(Contents(), QStringLiteral("1s 2s 3s 7s 8s 4s 5s 6s 0"));

    changes = 0;
    // Nine is one past the last row. Both bad rows are ignored without an exception or a change
    // event, as is the call on the paused queue below.
    queue.AddScheduled(&list(), 9, false, false);
    queue.AddScheduled(&list(), -1, false, false);
    queue.SetPause(true);
    queue.AddScheduled(&list(), 2, false, false);
    EXPECT_EQ(Contents(), QStringLiteral("1s 2s 3s 7s 8s 4s 5s 6s 0"));
    EXPECT_EQ(changes, 1);  // only the pause
}

TEST_F(PlayQueue, TakingDeletingAndPausing)
{
    // An empty queue does not count as holding scheduled entries only.
    EXPECT_FALSE(queue.QueuedScheduledOnly());
    queue.Add(&list(), Item(1));
    queue.AddFirst(&list(), Item(0));
    queue.Add(&list(), Item(1));
    EXPECT_TRUE(queue.Queued(&list(), Item(1)));
    EXPECT_FALSE(queue.Queued(&list(), Item(2)));
    EXPECT_FALSE(queue.QueuedScheduledOnly());

    queue.Delete(&list(), nullptr);  // the first entry of the playlist only
    EXPECT_EQ(Contents(), QStringLiteral("1 1"));
    changes = 0;
    // Item 5 was never queued, so nothing is removed and no change is reported.
    queue.Delete(&list(), Item(5));
    EXPECT_EQ(changes, 0);

    queue.SetPause(true);
    EXPECT_FALSE(queue.ActiveQueue());
    // A paused queue hands out an empty entry and keeps its contents, even though true asks for
    // the entry to be removed.
    const TPlaybackQueueItem none = queue.Get(true, 0);
    EXPECT_EQ(none.Playlist, nullptr);
    EXPECT_EQ(none.Item, nullptr);
    EXPECT_EQ(queue.Count(), 2);
    queue.SetPause(false);
    EXPECT_TRUE(queue.ActiveQueue());
    EXPECT_EQ(queue.Get(true, 0).Item, Item(1));
    EXPECT_EQ(queue.Count(), 1);
    // Get answers a bad index with an empty entry, while Delete, Insert and GetItem below throw.
    EXPECT_EQ(queue.Get(false, 5).Item, nullptr);

    EXPECT_THROW(queue.Delete(3), std::out_of_range);
    EXPECT_THROW(queue.Insert(3, {}), std::out_of_range);
    EXPECT_THROW(queue.GetItem(-1), std::out_of_range);
    // One entry is left, so index 1 equals the count and appends; only a larger index is out of
    // range.
    queue.Insert(1, {&list(), Item(2), true});
    EXPECT_EQ(Contents(), QStringLiteral("1 2s"));
}

TEST_F(PlayQueue, CleanupDropsWhatIsGone)
{
    auto other = std::make_unique<TPlaylist>();
    other->AddTrack(QStringLiteral("/m/x.mp3"), TPlaylistAddParams());
    queue.Add(other.get(), other->GetPlaylistItem(0));
    queue.Add(&list(), Item(2));
    queue.Add(&list(), Item(3));
    // Goes in front, so the queue is now item 4, the foreign item, item 2 and item 3.
    queue.AddScheduled(&list(), 4, false, true);

    list().DelTrack(3);
    // From here on two entries refer to objects that no longer exist. Cleanup has to recognise
    // them by searching the live playlists.
    other.reset();
    changes = 0;
    queue.Cleanup();  // no owner list: every live playlist counts
    EXPECT_EQ(Contents(), QStringLiteral("3s 2"));  // item 4 moved up when item 3 went
    EXPECT_FALSE(queue.QueuedScheduledOnly());
    // Two entries were dropped, but the change is reported once.
    EXPECT_EQ(changes, 1);

    // The owner's own list of playlists decides when it gives one.
    queue.OnGetPlaylistList = [](TPlaylistList& l) { l.clear(); };
    // The owner's list is empty, so both entries go although their playlist is still alive.
    queue.Cleanup();
    EXPECT_EQ(queue.Count(), 0);
    changes = 0;
    queue.Cleanup();
    EXPECT_EQ(changes, 0);
}

TEST(PlaybackOptions, EveryWriteReachesThePlayer)
{
    test::FakePlayback player;
    TPlaybackOptions& o = player.options;
    o.SetShuffle(false);  // the value it already has
    o.SetRepeatTrack(true);
    o.SetRepeatList(true);
    o.SetBreak(true);
    // Four options change in one call and are reported once, as Opt:All, which makes five
    // invalidations for five calls.
    o.SetOptions(false, true, false, true);
    EXPECT_EQ(player.debugLines, QStringList({QStringLiteral("Opt:Shf"), QStringLiteral("Opt:Rpt"),
                                              QStringLiteral("Opt:Rpl"), QStringLiteral("Opt:Brk"),
                                              QStringLiteral("Opt:All")}));
    EXPECT_EQ(player.invalidations, 5);
    EXPECT_FALSE(o.RepeatTrack());
    EXPECT_TRUE(o.Shuffle());
    EXPECT_FALSE(o.RepeatList());
    EXPECT_TRUE(o.Break());

    TPlaybackOptions alone;  // without a player it just stores
    alone.SetShuffle(true);
    EXPECT_TRUE(alone.Shuffle());
}

TEST(PreampValues, SampleMultiplier)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, double>> values;
        bool mute;
        double expected;
    };
    // The decibel values are added up and become 10^(dB/20): -30 gives 10^-1.5. Volume is a
    // percentage on top, so 50 with -6 dB gives 0.5 * 10^-0.3. The sum is limited to -60 to +50,
    // but gain -31 and mic -50 mean silence on their own; the +20 gain cannot bring the mic row
    // back.
    const Case cases[] = {
        {"defaults", {}, false, 1.0},
        {"gain -31 is silence", {{piGain, -31}}, false, 0.0},
        {"gain -30", {{piGain, -30}}, false, std::pow(10.0, -1.5)},
        {"mic -50 is silence", {{piMic, -50}, {piGain, 20}}, false, 0.0},
        {"half volume", {{piVolume, 50}, {piReplayGain, -6}}, false, 0.5 * std::pow(10.0, -0.3)},
        {"+60 dB is taken as +50", {{piTagLevel, 30}, {piSegueLevel, 30}}, false, std::pow(10.0, 2.5)},
        {"-80 dB is taken as -60", {{piFileType, -40}, {piGain2, -40}}, false, 0.001},
        {"muted", {{piGain, 6}}, true, 0.0},
    };
    for (const Case& c : cases) {
        // A new object for every row, so values a row does not name are at their defaults.
        TPreampValues p;
        for (const auto& [index, value] : c.values)
            p.SetByIndex(index, value);
        p.SetMute(c.mute);
        EXPECT_NEAR(p.GetSampleMultiplier(), c.expected, 1e-12) << c.what;
    }
}

TEST(PreampValues, LevelsTextAndChangeEvents)
{
    TPreampValues p;
    EXPECT_EQ(p.GetLevelStr(), QStringLiteral("G0/M0/F0/R0/T0/S0/g0/V100"));
    int events = 0;
    p.OnChange = [&events](TPreampValues*) { ++events; };
    p.SetByIndex(piGain, 2);
    p.SetByIndex(piReplayGain, -3);
    p.SetByIndex(piTagLevel, 1);
    p.SetByIndex(piSegueLevel, 0.25);
    p.SetByIndex(piGain2, -4);
    p.SetByIndex(piVolume, 80);
    p.SetByIndex(8, 99);   // stores nothing, still an event
    p.SetByIndex(-1, 99);
    p.SetMute(true);       // no event
    EXPECT_EQ(events, 8);
    // Adds up to -3.75; the volume of 80 is no part of it.
    EXPECT_DOUBLE_EQ(p.GetLevel(), 2 - 3 + 1 + 0.25 - 4);
    // Takes replay gain, tag and segue level with the sign turned, 1.75 here, and leaves both
    // gains out.
    EXPECT_DOUBLE_EQ(p.GetLevelForMixed(), -(-3 + 1 + 0.25));
    EXPECT_EQ(p.GetByIndex(8), 0);
    // The text shows whole numbers, so the segue level of 0.25 appears as S0. Muting does not show
    // in it either.
    EXPECT_EQ(p.GetLevelStr(), QStringLiteral("G2/M0/F0/R-3/T1/S0/g-4/V80"));
}

} // namespace
