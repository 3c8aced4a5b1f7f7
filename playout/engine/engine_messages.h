#pragma once
// TMsgThread: the one thread ("AE_MsgThread") that carries the playback
// engines' notifications from their callbacks on the pull thread to the main
// thread, and the engine message catalogue.
//
// The engines' callbacks (syncs, DSPs, stream procedures) never call the player:
// they hand (window, message, wParam, lParam) to QueueEngineMessage and
// return. The thread delivers the messages one at a time, in the order they
// were queued, and waits while the main thread handles each. A window is a
// number from RegisterEngineWindow; a message for a window that has been
// unregistered (its engine is gone) is dropped on delivery, and a window
// number is never used twice.
#include "core/threads/threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace kelvoro {

using TEngineWnd = uint64_t;

// Engine messages (WM_APP range).
inline constexpr uint32_t WM_APP_BASE = 0x8000;
inline constexpr uint32_t WM_ENGINE_MIX = WM_APP_BASE + 0;
inline constexpr uint32_t WM_ENGINE_END = WM_APP_BASE + 1;
inline constexpr uint32_t WM_ENGINE_FADEOUT = WM_APP_BASE + 2;
inline constexpr uint32_t WM_ENGINE_SLIDER_DONE = WM_APP_BASE + 3;
inline constexpr uint32_t WM_ENGINE_VO_START = WM_APP_BASE + 4;
inline constexpr uint32_t WM_ENGINE_VO_END = WM_APP_BASE + 5;
inline constexpr uint32_t WM_ENGINE_AJ_START = WM_APP_BASE + 6;
inline constexpr uint32_t WM_ENGINE_AJ_END = WM_APP_BASE + 7;
inline constexpr uint32_t WM_ENGINE_OUTRO = WM_APP_BASE + 8;
inline constexpr uint32_t WM_ENGINE_SILENCE_END = WM_APP_BASE + 9;
inline constexpr uint32_t WM_ENGINE_PRELOAD = WM_APP_BASE + 10;
inline constexpr uint32_t WM_ENGINE_DURATION_LIMIT = WM_APP_BASE + 11;
// The engine's own timer (the watchdog tick).
inline constexpr uint32_t WM_TIMER = 0x0113;

struct TMessageItem {
    TEngineWnd Wnd = 0;
    uint32_t Msg = 0;
    uint64_t WParam = 0;
    int64_t LParam = 0;
};

// The handler of a window: runs on the main thread.
using TEngineWndProc = std::function<void(uint32_t Msg, uint64_t WParam, int64_t LParam)>;

// Main thread. Registers a handler and returns its window number (never 0,
// never reused).
TEngineWnd RegisterEngineWindow(TEngineWndProc AProc);
// Main thread. After this, messages for AWnd are dropped.
void UnregisterEngineWindow(TEngineWnd AWnd);
// Main thread: runs AWnd's handler at once (false when the window is gone).
bool SendEngineMessage(TEngineWnd AWnd, uint32_t AMsg, uint64_t AWParam = 0, int64_t ALParam = 0);

class TMsgThread : public TVXThread {
public:
    // Created suspended; Start() it.
    TMsgThread();
    // Terminates, wakes and joins the thread; queued messages are dropped.
    ~TMsgThread() override;

    // Any thread, the pull thread's callbacks too: appends a message and
    // wakes the thread; never waits for the main thread. Dropped after
    // Terminate.
    void Send(TEngineWnd AWnd, uint32_t AMsg, uint64_t AWParam = 0, int64_t ALParam = 0);
    // Messages queued plus those taken over and not yet delivered.
    int Count() const { return FCount.load() + FCount2.load(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    std::mutex FSync;
    std::condition_variable FEvent;
    bool FSignalled = false;
    std::deque<TMessageItem> FList;
    std::atomic<int> FCount{0};
    std::atomic<int> FCount2{0};
};

// The process-wide message thread; started by InitEngineUnit.
TMsgThread* EngineMsgThread();
// Send of the engine message thread (dropped when it is not running).
void QueueEngineMessage(TEngineWnd AWnd, uint32_t AMsg, uint64_t AWParam = 0, int64_t ALParam = 0);

// Played seconds per duration-limit event id, shared by every engine.
// Adds ASeconds to AEventId's count and returns the new sum. Any thread.
double AddDurationPlayed(int AEventId, double ASeconds);
void RemoveDurationPlayed(int AEventId);

// Main thread: creates the played-seconds table's state and starts the
// message thread / stops and frees it (queued messages are dropped). Each
// runs once; a second call does nothing.
void InitEngineUnit();
void FreeEngineUnit();

} // namespace kelvoro
