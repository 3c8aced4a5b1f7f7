// The engine message thread: delivery in queue order on the main thread,
// messages for a gone window dropped, nothing accepted after termination,
// and a count that stays above 0 while a message is being delivered.
#include "core/threads/main_thread.h"
#include "playout/engine/engine_messages.h"

#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <thread>
#include <vector>

using namespace kelvoro;
using namespace std::chrono_literals;

namespace {

struct MsgRecord {
    TEngineWnd wnd;
    uint32_t msg;
    uint64_t wparam;
    bool onMainThread;
};

TEST(EngineMessages, DeliversInOrderOnTheMainThreadAndDropsGoneWindows)
{
    TMsgThread thread;
    thread.Start();
    std::vector<MsgRecord> got;
    const TEngineWnd a = RegisterEngineWindow(
        [&](uint32_t m, uint64_t w, int64_t) { got.push_back({1, m, w, IsMainThread()}); });
    const TEngineWnd gone = RegisterEngineWindow([&](uint32_t m, uint64_t w, int64_t) { got.push_back({2, m, w, true}); });
    const TEngineWnd b = RegisterEngineWindow(
        [&](uint32_t m, uint64_t w, int64_t) { got.push_back({3, m, w, IsMainThread()}); });
    UnregisterEngineWindow(gone);
    ASSERT_NE(a, b);

    // Sent from another thread, as the audio callbacks do, before the
    // message thread gets to run any of them.
    std::thread sender([&] {
        for (uint64_t i = 0; i < 50; ++i) {
            thread.Send(i % 2 ? b : a, WM_ENGINE_MIX + static_cast<uint32_t>(i % 3), i);
            if (i == 10)
                thread.Send(gone, WM_ENGINE_END, 999);
        }
    });
    sender.join();
    ASSERT_TRUE(WaitOnMainThread([&] { return got.size() == 50 && thread.Count() == 0; }, 5000ms));
    for (uint64_t i = 0; i < 50; ++i) {
        EXPECT_EQ(got[i].wparam, i);
        EXPECT_EQ(got[i].wnd, i % 2 ? 3u : 1u);
        EXPECT_EQ(got[i].msg, WM_ENGINE_MIX + i % 3);
        EXPECT_TRUE(got[i].onMainThread);
    }
    UnregisterEngineWindow(a);
    UnregisterEngineWindow(b);
}

TEST(EngineMessages, CountCoversAMessageBeingDeliveredAndTerminationDropsTheRest)
{
    auto thread = std::make_unique<TMsgThread>();
    thread->Start();
    bool inHandler = false;
    int countInHandler = -1;
    int delivered = 0;
    const TEngineWnd w = RegisterEngineWindow([&](uint32_t, uint64_t, int64_t) {
        inHandler = true;
        countInHandler = thread->Count();
        ++delivered;
    });
    thread->Send(w, WM_ENGINE_END);
    ASSERT_TRUE(WaitOnMainThread([&] { return delivered == 1 && thread->Count() == 0; }, 5000ms));
    EXPECT_TRUE(inHandler);
    EXPECT_GE(countInHandler, 1) << "the message in delivery must still count";

    // After termination nothing is accepted; the destructor returns with
    // messages still queued and never delivers them.
    thread->Terminate();
    thread->Send(w, WM_ENGINE_END);
    EXPECT_EQ(thread->Count(), 0);
    thread.reset();
    ProcessMainThreadQueue();
    EXPECT_EQ(delivered, 1);
    UnregisterEngineWindow(w);
}

TEST(EngineMessages, PlayedSecondsAddUpPerEventAndRestartWhenRemoved)
{
    EXPECT_DOUBLE_EQ(AddDurationPlayed(41, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(AddDurationPlayed(42, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(AddDurationPlayed(41, 0.75), 1.25);
    RemoveDurationPlayed(41);
    EXPECT_DOUBLE_EQ(AddDurationPlayed(41, 0.25), 0.25);
    RemoveDurationPlayed(41);
    RemoveDurationPlayed(42);
}

} // namespace
