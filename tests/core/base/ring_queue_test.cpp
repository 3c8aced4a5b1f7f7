/*
 * Checks a ring queue of fixed capacity that overwrites its oldest value once it is full. The
 * capacity must be set before the first addition, and readers count from the oldest value at index
 * 0. The tests also fix what happens outside the normal range: indexes that wrap, indexes that
 * raise, and old contents that stay in the slots after a resize.
 */
#include "core/base/ring_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvoro;

namespace {

struct Listeners {
    int L = 0;
    double TS = 0;
};

// Reads through GetItem, so it shows the logical order from oldest to newest and not the order of
// the slots.
std::vector<char> Items(const TVXQueue<char>& q)
{
    std::vector<char> v;
    for (int i = 0; i < q.Count(); ++i)
        v.push_back(q.GetItem(i));
    return v;
}

TEST(RingQueue, KeepsTheMostRecentValuesOldestFirst)
{
    struct Case {
        int capacity;
        std::string added;
        std::vector<char> expected;
    } cases[] = {
        {3, "", {}},
        {3, "ab", {'a', 'b'}},
        {3, "abc", {'a', 'b', 'c'}},
        {3, "abcd", {'b', 'c', 'd'}},
        {3, "abcdefg", {'e', 'f', 'g'}},
        {1, "a", {'a'}},
        {1, "abc", {'c'}},
    };
    for (const Case& c : cases) {
        TVXQueue<char> q;
        q.SetSize(c.capacity);
        for (char ch : c.added)
            q.Add(ch);
        EXPECT_EQ(q.Count(), int(c.expected.size())) << c.added;
        EXPECT_EQ(Items(q), c.expected) << c.added;
    }
    // The listener history's size, wrapped twice.
    TVXQueue<char> q;
    q.SetSize(60);
    for (int i = 0; i < 125; ++i)
        q.Add('x');
    // These bring the additions to 127 in 60 slots, so the ring has wrapped twice and the last two
    // places hold y and z.
    q.Add('y');
    q.Add('z');
    EXPECT_EQ(q.Count(), 60);
    EXPECT_EQ(q.GetItem(57), 'x');
    EXPECT_EQ(q.GetItem(58), 'y');
    EXPECT_EQ(q.GetItem(59), 'z');
}

TEST(RingQueue, SizeChangeEmptiesButTheSameSizeKeeps)
{
    TVXQueue<char> q;
    EXPECT_EQ(q.Size(), 0);
    EXPECT_EQ(q.Count(), 0);
    q.SetSize(3);
    q.Add('a');
    q.Add('b');
    q.SetSize(3);
    EXPECT_EQ(Items(q), std::vector<char>({'a', 'b'}));
    q.SetSize(5);
    EXPECT_EQ(q.Size(), 5);
    EXPECT_EQ(q.Count(), 0);
    // Slots that stay keep their contents, new ones are zero; an index past
    // Count reads such a slot without error.
    EXPECT_EQ(q.GetItem(0), 'a');
    EXPECT_EQ(q.GetItem(4), '\0');
    // The count restarts at 0 after a resize, so this value takes the first place and the old ones
    // no longer show.
    q.Add('z');
    EXPECT_EQ(Items(q), std::vector<char>({'z'}));
    q.SetSize(0);
    EXPECT_EQ(q.Count(), 0);
    EXPECT_THROW(q.SetSize(-1), EQueueError);
}

TEST(RingQueue, ErrorsCarryTheirTexts)
{
    TVXQueue<Listeners> q;
    try {
        q.Add({1, 2.0});
        FAIL() << "no exception";
    } catch (const EQueueError& e) {
        EXPECT_STREQ(e.what(), "Queue size is zero.");
    }
    // Addressing a queue without storage fails cleanly instead of dividing by zero.
    EXPECT_THROW(q.GetItem(0), EQueueIndexError);

    q.SetSize(3);
    for (int i = 1; i <= 4; ++i)
        q.Add({i, i * 10.0});  // start slot is now 1
    // An index is added to the start slot and wrapped at the capacity. The slots now hold 4, 2, 3,
    // so index 0 is slot 1 with value 2, and index 3 is (1 + 3) % 3 = 1 again.
    EXPECT_EQ(q.GetItem(0).L, 2);
    EXPECT_EQ(q.GetItem(-1).L, 4);  // slot 0: still inside the storage
    EXPECT_EQ(q.GetItem(3).L, 2);   // wraps to the oldest again
    // The text begins with the slot reached, 1 - 2 = -1, followed by the index asked for and the
    // start slot.
    struct Bad {
        int index;
        const char* text;
    } bad[] = {
        {-2, "Index out of range (-1 -2/1/3)"},
        {-3, "Index out of range (-2 -3/1/3)"},
    };
    for (const auto& [index, text] : bad) {
        try {
            q.GetItem(index);
            FAIL() << "no exception for " << index;
        } catch (const EQueueIndexError& e) {
            EXPECT_STREQ(e.what(), text);
        }
        EXPECT_THROW(q.SetItem(index, {}), EQueueIndexError);
    }
    // Replaces a value in place, so the count stays at 3.
    q.SetItem(1, {99, 0});
    EXPECT_EQ(q.GetItem(1).L, 99);
    EXPECT_EQ(q.Count(), 3);
}

} // namespace
