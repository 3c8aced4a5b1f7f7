// The choice of the next item as a decision of the playlist, the item
// started last and the options, without a player: the order, a comment
// passed over, the end of the list, repeat track and list, a restart after
// a stop, command files, and shuffle beside scheduled items.
#include "playout/controller/next_item.h"
#include "playout/playlist/playlist.h"
#include "playout/playout_units.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kelvoro;

namespace {

// a b (comment) c.command d: four playable items, the third row a comment.
class NextItem : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPlayoutUnits();
        Build();
    }
    void Build()
    {
        // Destroys the old list before the new one is made; plain assignment would build the new
        // list while the old one still existed on the same clock.
        list.reset();
        list = std::make_unique<TPlaylist>(clock);
        for (const char* name : {"/m/a.wav", "/m/b.wav", "/m/note.comment", "/m/c.command", "/m/d.wav"})
            list->AddTrack(QString::fromUtf8(name), TPlaylistAddParams());
    }
    // A negative index clears the current item, which is how the cases show a stop or a list not
    // yet started.
    void Current(int index) { list->SetCurrentTrack(index >= 0 ? list->GetPlaylistItem(index) : nullptr); }

    // Declared before list so that it is destroyed after it, since the list is built on this
    // clock.
    TTestClock clock;
    std::unique_ptr<TPlaylist> list;
};

struct TOptionsCase {
    const char* name;
    int current;      // -1: none (after a stop)
    int lastStarted;  // -2: nothing started
    TNextItemOptions options;
    std::function<void(TPlaylist&)> setUp;  // may be empty
    // -1 means either that nothing follows or, when random is set, that the item is still to be
    // drawn.
    int index;
    // Can be set without random: shuffle is then in effect, but the list order decides this one
    // step.
    bool shuffled;
    bool random;
};

TEST_F(NextItem, TheChoiceAfterTheCurrentItem)
{
    TNextItemOptions repeatTrack;
    repeatTrack.RepeatTrack = true;
    TNextItemOptions manualRepeat = repeatTrack;
    manualRepeat.ManualNext = true;
    TNextItemOptions repeatList;
    repeatList.RepeatList = true;
    TNextItemOptions manualBreak;
    manualBreak.Break = true;
    manualBreak.ManualNext = true;
    TNextItemOptions shuffle;
    shuffle.Shuffle = true;
    TNextItemOptions shuffleRepeat = shuffle;
    shuffleRepeat.RepeatTrack = true;
    // The inner lambda copies i because it runs later, when the outer call and its parameter are
    // gone.
    auto scheduled = [](int i) { return [i](TPlaylist& pl) { pl.GetPlaylistItem(i)->Scheduled = true; }; };

    // Row 2 is the comment, so the step from 1 leads to 3. The scheduled cases differ by which
    // side of the step is scheduled: leaving a scheduled item reports shuffled with a fixed index,
    // while entering one reports neither flag. From a scheduled row 4 the choice is 0 even though
    // RepeatList is off.
    const TOptionsCase cases[] = {
        {"the item after the current one", 0, 0, {}, {}, 1, false, false},
        {"a comment is passed over", 1, 1, {}, {}, 3, false, false},
        {"nothing after the last item", 4, 4, {}, {}, -1, false, false},
        {"repeat track plays the same item", 1, 1, repeatTrack, {}, 1, false, false},
        {"a manual next leaves the repeated item", 1, 1, manualRepeat, {}, 3, false, false},
        {"a command file is never repeated", 3, 3, repeatTrack, {}, 4, false, false},
        {"repeat list goes round to the first item", 4, 4, repeatList, {}, 0, false, false},
        {"after a stop the item stopped plays again", -1, 3, {}, {}, 3, false, false},
        {"after a stop a manual next under a break goes on past it", -1, 3, manualBreak, {}, 4, false, false},
        {"before any start the first playable item", -1, -2, {}, {}, 0, false, false},
        {"shuffle draws an item", 0, 0, shuffle, {}, -1, true, true},
        {"shuffle keeps the order after a scheduled item", 0, 0, shuffle, scheduled(0), 1, true, false},
        {"shuffle keeps the order into a scheduled item", 0, 0, shuffle, scheduled(1), 1, false, false},
        {"after a scheduled last item shuffle starts from the top", 4, 4, shuffle, scheduled(4), 0, true, false},
        {"shuffle gives way to repeat track", 0, 0, shuffleRepeat, {}, 0, false, false},
    };
    for (const TOptionsCase& c : cases) {
        // Rebuilds the list because a Scheduled mark or current item from the previous case would
        // change the next choice.
        Build();
        if (c.setUp)
            c.setUp(*list);
        Current(c.current);
        // lastStarted matters when there is no current item: with 3, a plain choice returns to 3,
        // while a manual next under a break moves on to 4.
        const TNextItemChoice choice = ChooseNextItem(*list, c.lastStarted, c.options);
        EXPECT_EQ(choice.Index, c.index) << c.name;
        EXPECT_EQ(choice.Shuffled, c.shuffled) << c.name;
        EXPECT_EQ(choice.Random, c.random) << c.name;
    }
}

TEST_F(NextItem, TheItemAfterTheNextOne)
{
    TNextItemOptions repeatTrack;
    repeatTrack.RepeatTrack = true;
    TNextItemOptions repeatList;
    repeatList.RepeatList = true;
    // The playing item is passed apart from the next item's index, because its kind decides
    // whether repeat applies.
    TPlaylistItem* song = list->GetPlaylistItem(0);
    TPlaylistItem* command = list->GetPlaylistItem(3);
    EXPECT_EQ(ChooseItemAfter(*list, 1, song, {}), 3) << "past the comment";
    EXPECT_EQ(ChooseItemAfter(*list, 1, song, repeatTrack), 1) << "the same again";
    // With the command file playing, repeat track is ignored and the answer is 3, the same as
    // without the option.
    EXPECT_EQ(ChooseItemAfter(*list, 1, command, repeatTrack), 3) << "no repeat while a command file plays";
    EXPECT_EQ(ChooseItemAfter(*list, 4, song, {}), -1) << "the end of the list";
    EXPECT_EQ(ChooseItemAfter(*list, 4, song, repeatList), 0) << "round to the top";
}

} // namespace
