// The track database's lock: re-entrant, and a thread that lets it go and
// asks again at once queues behind the threads already waiting.
#include "tags/db/fair_mutex.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kelvoro;

namespace {

TEST(FairRecursiveMutexTest, AWaitingThreadGoesBeforeTheOneThatAsksAgain)
{
    TFairRecursiveMutex m;
    m.lock();
    ASSERT_TRUE(m.try_lock()) << "the holder takes it again";
    std::vector<char> order;
    std::thread other([&] {
        EXPECT_FALSE(m.try_lock()) << "held by another thread";
        m.lock();
        order.push_back('b');
        m.unlock();
    });
    ASSERT_TRUE(test::WaitUntil([&] { return m.Waiting() == 1; }));
    m.unlock();
    EXPECT_EQ(m.Waiting(), 1u) << "still held once";
    m.unlock();
    m.lock();
    order.push_back('a');
    m.unlock();
    other.join();
    EXPECT_EQ(order, (std::vector<char>{'b', 'a'}));
    EXPECT_EQ(m.Waiting(), 0u);
    ASSERT_TRUE(m.try_lock());
    m.unlock();
}

} // namespace
