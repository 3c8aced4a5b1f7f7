/*
 * Checks the two clocks that timers can run on: a test clock that moves only when told to, and the
 * system clock. Both give a tick count in milliseconds and a wall time. Advancing the test clock
 * moves the two together, while setting its wall time leaves the ticks alone.
 */
#include "core/base/general_routines.h"
#include "core/threads/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kelvoro;

TEST(TTestClock, MovesOnlyWhenAdvancedAndCarriesWallTimeAcrossMidnight)
{
    TTestClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59)), 500);
    EXPECT_EQ(clock.TickMs(), 500u);
    EXPECT_EQ(clock.TickMs(), 500u) << "standing still between calls";
    clock.Advance(1500);
    EXPECT_EQ(clock.TickMs(), 2000u);
    // 1500 ms after 23:59:59 is half a second into the next day.
    EXPECT_EQ(clock.Now(), QDateTime(QDate(2026, 3, 2), QTime(0, 0, 0, 500)));
    clock.Advance(-100);
    clock.Advance(0);
    EXPECT_EQ(clock.TickMs(), 2000u) << "never goes back";
    // A wall-clock change leaves the tick count alone.
    clock.SetNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0)));
    EXPECT_EQ(clock.TickMs(), 2000u);
    EXPECT_EQ(clock.Now(), QDateTime(QDate(2026, 3, 1), QTime(12, 0)));
}

TEST(TTestClock, AWeekPassesInSimulatedTime)
{
    TTestClock clock(QDateTime(QDate(2026, 1, 5), QTime(0, 0)));
    const uint64_t start = clock.TickMs();
    // 7 * 24 * 36 = 6048 steps of 100,000 ms make 604,800,000 ms, exactly one week.
    for (int i = 0; i < 7 * 24 * 36; ++i)  // 100 s steps
        clock.Advance(100000);
    EXPECT_EQ(clock.TickMs() - start, uint64_t(7) * 24 * 3600 * 1000);
    EXPECT_EQ(clock.Now(), QDateTime(QDate(2026, 1, 12), QTime(0, 0)));
}

TEST(TTestClock, AdvancesFromManyThreadsWithoutLosingSteps)
{
    TTestClock clock;
    const uint64_t start = clock.TickMs();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads of 10,000 steps must add up to 40,000; an unsynchronised addition could
            // lose some.
            for (int i = 0; i < 10000; ++i)
                clock.Advance(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(clock.TickMs() - start, 40000u);
}

TEST(SystemClock, FollowsTheTickCountAndTheWallClock)
{
    TClock& clock = SystemClock();
    // Taken before and after the clock's own reading, so the test needs no tolerance for ticks.
    const uint64_t before = GetTickMs();
    const uint64_t tick = clock.TickMs();
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, GetTickMs());
    EXPECT_LE(std::abs(clock.Now().msecsTo(QDateTime::currentDateTime())), 1000);
}
