/*
 * Starting, waiting for and freeing TVXThread objects is checked here, including threads that free
 * themselves and workers handed to FreeThreadInBackground. The test workers call Terminate and
 * WaitFor in their own destructors, so a deletion lasts until Execute has returned. Shared flags
 * hold a worker open and show when its destructor got through, which lets the tests tell a call
 * that waited from one that did not. Since the tests run on the main thread, its waits must also
 * run the calls that workers send there.
 */
#include "core/threads/main_thread.h"
#include "core/threads/threads.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace kelvoro;
using kelvoro::test::WaitUntil;

namespace {

// A worker that runs until it is allowed to end (ignoring Terminate until
// then), and records its own destruction.
class GatedWorker : public TVXThread {
public:
    // The flags are shared because the worker may be deleted on another thread, at a time the test
    // does not control.
    GatedWorker(std::shared_ptr<std::atomic<bool>> release, std::shared_ptr<std::atomic<bool>> destroyed)
        : TVXThread(true), FRelease(std::move(release)), FDestroyed(std::move(destroyed))
    {
    }
    // The wait has to happen here and not in the base class: by then FRelease, which Execute
    // reads, would already be destroyed. FDestroyed is set last, so true means that Execute has
    // returned.
    ~GatedWorker() override
    {
        Terminate();
        WaitFor();
        FDestroyed->store(true);
    }

protected:
    void Execute() override
    {
        while (!FRelease->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    std::shared_ptr<std::atomic<bool>> FRelease;
    std::shared_ptr<std::atomic<bool>> FDestroyed;
};

// Ends within about a millisecond of Terminate, so its destructor is quick even while the thread
// runs.
class IdleWorker : public TVXThread {
public:
    using TVXThread::TVXThread;
    ~IdleWorker() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override
    {
        while (!Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

} // namespace

TEST(TVXThread, StartFailureReportsWhySuspendedOrNot)
{
    IdleWorker suspended(true);
    suspended.Start();
    try {
        suspended.Start();
        FAIL() << "a second Start must be refused";
    } catch (const EThread& e) {
        const std::string text = e.what();
        // rfind with position 0 can match only at the start, which makes this a prefix check.
        EXPECT_EQ(text.rfind("Thread start failed (", 0), 0u) << text;
        EXPECT_NE(text.find("SP=1"), std::string::npos) << text;
        EXPECT_NE(text.find("ST=1"), std::string::npos) << text;
    }

    // True is passed here as well, yet the message must now say SP=0, because CreateRunning hands
    // back a thread that is already started.
    std::unique_ptr<IdleWorker> running(TVXThread::CreateRunning<IdleWorker>(true));
    EXPECT_TRUE(running->Started());
    try {
        running->Start();
        FAIL() << "Start on a thread created running must be refused";
    } catch (const EThread& e) {
        EXPECT_NE(std::string(e.what()).find("SP=0"), std::string::npos) << e.what();
    }
}

TEST(TVXThread, AnonymousThreadRunsAndFreesItself)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    TVXThread* t = TVXThread::CreateAnonymousThread([ran] { ran->store(true); }, QStringLiteral("ignored"), true);
    EXPECT_FALSE(t->Started());
    // The object may be gone as soon as the body has run, so t must not be used after this line.
    t->Start();
    EXPECT_TRUE(WaitUntil([&] { return ran->load(); }));
}

// A body that ends at once frees its object while Start() may still be
// storing the thread's handle in it: starting must not touch the object once
// the body can run (a heap use after free under AddressSanitizer before).
TEST(TVXThread, SelfFreeingThreadsSurviveTheirOwnStartUnderStress)
{
    constexpr int kStarts = 10000;
    auto token = std::make_shared<int>(0);  // one reference per thread object alive
    for (int i = 0; i < kStarts; ++i)
        TVXThread::CreateAnonymousThread([token] {})->Start();
    // Each thread's body holds a copy of the token, and the local one remains: a count of 3 at the
    // time-out would mean 2 objects not freed.
    EXPECT_TRUE(WaitUntil([&] { return token.use_count() == 1; }, std::chrono::seconds(60)))
        << token.use_count() - 1 << " thread objects were never freed";
}

TEST(FreeThreadInBackground, NullDoesNothingAndDoesNotWait)
{
    // The call below asks for a wait of 10000 ms, so returning in under 5 s shows that null skips
    // it.
    const auto t0 = std::chrono::steady_clock::now();
    FreeThreadInBackground(nullptr, 10000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "nothing to wait for";
}

TEST(FreeThreadInBackground, NoWaitReturnsWhileTheWorkerStillRuns)
{
    // Zero and a negative wait must both return at once.
    for (int wait : {0, -1}) {
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto destroyed = std::make_shared<std::atomic<bool>>(false);
        auto* w = new GatedWorker(release, destroyed);
        w->Start();
        FreeThreadInBackground(w, wait);
        // This cannot race: the gate is still closed, so the destructor cannot get past WaitFor.
        EXPECT_FALSE(destroyed->load()) << "wait " << wait;
        release->store(true);
        EXPECT_TRUE(WaitUntil([&] { return destroyed->load(); })) << "the terminator frees the worker later";
    }
}

TEST(FreeThreadInBackground, WaitsUntilTheWorkerIsFreed)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto* w = new GatedWorker(release, destroyed);
    w->Start();
    // Opens the gate after 200 ms, well within the 10000 ms bound, while the main thread is inside
    // FreeThreadInBackground.
    std::thread opener([release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release->store(true);
    });
    FreeThreadInBackground(w, 10000);
    // Checked without a wait of its own, since the call must not return before the worker is
    // freed.
    EXPECT_TRUE(destroyed->load());
    opener.join();
}

TEST(FreeThreadInBackground, BoundedWaitLeavesTheTerminatorWaitingForALateWorker)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto* w = new GatedWorker(release, destroyed);
    w->Start();
    // The 150 ms run out with the gate closed. The worker still belongs to the terminator, so the
    // test only opens the gate and never deletes w.
    FreeThreadInBackground(w, 150);
    EXPECT_FALSE(destroyed->load()) << "returned after the wait, worker still running";
    release->store(true);
    EXPECT_TRUE(WaitUntil([&] { return destroyed->load(); }));
}

// A worker that needs the main thread before it can end: without the wait
// running queued main-thread calls this would stall for the whole 10 s.
TEST(FreeThreadInBackground, MainThreadWaitRunsTheWorkersMainThreadCalls)
{
    class NeedsMainThread : public TVXThread {
    public:
        std::atomic<bool>* ranOnMain;
        explicit NeedsMainThread(std::atomic<bool>* flag) : TVXThread(true), ranOnMain(flag) {}
        ~NeedsMainThread() override
        {
            Terminate();
            WaitFor();
        }

    protected:
        void Execute() override
        {
            // Capturing this is sound because Execute blocks until the call has run, and the
            // destructor waits for Execute.
            RunInMainThread([this] { ranOnMain->store(IsMainThread()); });
        }
    };
    std::atomic<bool> ranOnMain{false};
    auto* w = new NeedsMainThread(&ranOnMain);
    w->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block on the main thread
    const auto t0 = std::chrono::steady_clock::now();
    FreeThreadInBackground(w, 10000);
    EXPECT_TRUE(ranOnMain.load());
    // The limit lies just below the 10 s bound, so a wait that ended only by timing out fails
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9)) << "the wait deadlocked until its bound";
}

TEST(TVXThread, WaitForOnTheMainThreadDoesNotDeadlockAgainstRunInMainThread)
{
    std::atomic<int> calls{0};
    auto* t = TVXThread::CreateAnonymousThread([&] {
        for (int i = 0; i < 50; ++i)
            RunInMainThread([&] { ++calls; });
    });
    // Must come before Start: an anonymous thread frees itself by default, and WaitFor and delete
    // below would then use a dead object.
    t->SetFreeOnTerminate(false);
    t->Start();
    // The body needs the main thread 50 times, so this wait has to run those calls; otherwise it
    // would give up after 10 s and return false.
    EXPECT_TRUE(t->WaitFor(10000));
    EXPECT_EQ(calls.load(), 50);
    delete t;
}
