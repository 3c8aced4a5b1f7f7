/*
 * Calls from worker threads reach the main thread through one queue for the whole process, and
 * these tests check how that queue is drained, ordered, closed and outlived. The tests themselves
 * run on the main thread: they start workers that call RunInMainThread, which blocks, or
 * QueueToMainThread, which does not, and then let the calls run through a wait, Qt's event loop or
 * ProcessMainThreadQueue. A worker that blocks needs the main thread, so a join must come after
 * the wait that serves its calls.
 */
#include "core/threads/main_thread.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kelvoro;
using kelvoro::test::WaitUntil;

TEST(MainThreadCalls, RunInlineOnTheMainThread)
{
    ASSERT_TRUE(IsMainThread());
    bool ran = false;
    RunInMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
    ran = false;
    QueueToMainThread([&] { ran = true; });
    EXPECT_TRUE(ran) << "queued on the main thread runs before the call returns";
}

TEST(MainThreadCalls, ManyWorkersUnderContention)
{
    constexpr int kWorkers = 16;
    constexpr int kCalls = 200;
    int counter = 0;  // touched only on the main thread
    std::map<int, std::vector<int>> order;  // per worker, in the order the queued calls ran
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCalls; ++i) {
                if (i % 2 == 0) {
                    // Capturing by reference is enough here, because the worker stays blocked in
                    // this call until the main thread has run it.
                    RunInMainThread([&] {
                        EXPECT_TRUE(IsMainThread());
                        ++counter;
                    });
                } else {
                    // This call may run after the loop has moved on or the worker has ended, so w
                    // and i are copied.
                    QueueToMainThread([&, w, i] {
                        ++counter;
                        order[w].push_back(i);
                    });
                }
            }
            ++finished;
        });
    }
    // Both conditions are needed: the workers can all be finished while their last queued calls
    // are still pending. The expected total is 16 * 200 = 3200. The plain counter is read here
    // without a lock because the condition is evaluated on the thread that changes it.
    EXPECT_TRUE(WaitUntil([&] { return finished.load() == kWorkers && counter == kWorkers * kCalls; },
                          std::chrono::seconds(30)));
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(counter, kWorkers * kCalls);
    for (auto& [w, seq] : order) {
        // Odd values of i are queued, so each worker's list should hold 1, 3, ..., 199: 100
        // entries in rising order.
        ASSERT_EQ(seq.size(), static_cast<size_t>(kCalls / 2));
        EXPECT_TRUE(std::is_sorted(seq.begin(), seq.end())) << "queued calls of worker " << w << " ran out of order";
    }
}

TEST(MainThreadCalls, PostedEventDrainsTheQueue)
{
    std::atomic<bool> ran{false};
    // Queued from another thread, since the main thread would run it inline. The join ensures the
    // call is in the queue before the event loop starts.
    std::thread([&] { QueueToMainThread([&] { ran = true; }); }).join();
    // Only the event loop runs here: no explicit drain.
    for (int i = 0; i < 200 && !ran; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(ran.load());
}

TEST(MainThreadCalls, ExceptionsReachTheWaitingWorkerAndQueuedOnesAreContained)
{
    std::string caught;  // written by the worker, read here only after the join
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        // No thread waits for this call, so its exception must not escape into the main thread's
        // wait below.
        QueueToMainThread([] { throw std::runtime_error("queued failure"); });
        try {
            RunInMainThread([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        finished = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(caught, "boom");
}

TEST(MainThreadCalls, WaitOnMainThreadRunsCallsWhileWaiting)
{
    std::atomic<bool> workerDone{false};
    int value = 0;
    std::thread worker([&] {
        RunInMainThread([&] { value = 42; });
        workerDone = true;
    });
    // The worker sets workerDone only after its call has run, so a wait that ran no calls would
    // time out and return false.
    EXPECT_TRUE(WaitOnMainThread([&] { return workerDone.load(); }, std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(WaitOnMainThread([] { return false; }, std::chrono::milliseconds(30))) << "time-out reports false";
}

TEST(MainThreadCalls, ReleaseAtShutdownFreesWaitingWorkers)
{
    std::atomic<int> gone{0};
    std::atomic<int> blocked{0};
    bool queuedRan = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            // Counted before the call, because a blocked thread can no longer report; the sleep
            // below covers the gap between the two.
            ++blocked;
            try {
                RunInMainThread([] {});
            } catch (const EMainThreadGone&) {
                ++gone;
            }
        });
    }
    std::thread([&] { QueueToMainThread([&] { queuedRan = true; }); }).join();
    // A plain yield loop, since WaitUntil would run the pending calls instead of leaving the
    // workers blocked.
    while (blocked.load() < 4)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all four now wait on the main thread
    ReleaseMainThreadQueue();
    for (auto& t : workers)
        t.join();  // would hang without the release
    EXPECT_EQ(gone.load(), 4);

    // After the release a new waiting call fails at once and queued calls are dropped.
    bool threw = false;
    std::thread([&] {
        try {
            RunInMainThread([] {});
        } catch (const EMainThreadGone&) {
            threw = true;
        }
        QueueToMainThread([&] { queuedRan = true; });
    }).join();
    EXPECT_TRUE(threw);
    // Both ways of draining are tried, so a call left over from before or after the release would
    // show.
    ProcessMainThreadQueue();
    QCoreApplication::processEvents();
    EXPECT_FALSE(queuedRan);
    // The released state belongs to the process, so later tests need the queue open again.
    ReopenMainThreadQueueForTesting();
}

// Detached threads (a background terminator, a late log writer) may still
// queue calls and wake waiters while the process exits and its static objects
// are destroyed: the queue must outlive them all.
TEST(MainThreadCallsDeathTest, WorkersMayStillCallWhileTheProcessExits)
{
    // In this style the child runs the test program anew instead of only forking, so it does not
    // inherit state from threads of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> running{false};
            std::thread([&running] {
                for (;;) {
                    QueueToMainThread([] {});
                    NotifyMainThreadWaiters();
                    // Set after both calls were made once, so the exit starts with the loop in
                    // full swing. The reference stays valid during the exit, because std::exit
                    // does not destroy the locals of its callers.
                    running = true;
                }
            }).detach();
            while (!running)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
