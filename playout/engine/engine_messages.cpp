/*
 * Carries engine notifications to the main thread through a queue drained by one worker, and keeps
 * the shared table of played seconds. QueueEngineMessage finds the worker through an atomic
 * pointer and appends under its lock; Execute takes the whole queue over and passes each message
 * to SendEngineMessage, which looks the window up only at that moment. The window map and number
 * counter have no lock and belong to the main thread, while the seconds table has its own mutex.
 * Messages are carried only between InitEngineUnit and FreeEngineUnit.
 */
#include "playout/engine/engine_messages.h"

#include "core/threads/main_thread.h"
#include "playout/util/playout_log.h"

#include <exception>
#include <memory>
#include <unordered_map>

namespace kelvoro {

namespace {

// Main thread only.
std::unordered_map<TEngineWnd, std::shared_ptr<TEngineWndProc>>& Windows()
{
    static std::unordered_map<TEngineWnd, std::shared_ptr<TEngineWndProc>> windows;
    return windows;
}
TEngineWnd g_nextWnd = 1;

std::atomic<TMsgThread*> g_msgThread{nullptr};

std::mutex g_durationLock;
std::unordered_map<int, double>& DurationPlayed()
{
    static std::unordered_map<int, double> table;
    return table;
}

} // namespace

TEngineWnd RegisterEngineWindow(TEngineWndProc AProc)
{
    const TEngineWnd wnd = g_nextWnd++;
    Windows()[wnd] = std::make_shared<TEngineWndProc>(std::move(AProc));
    return wnd;
}

void UnregisterEngineWindow(TEngineWnd AWnd)
{
    Windows().erase(AWnd);
}

bool SendEngineMessage(TEngineWnd AWnd, uint32_t AMsg, uint64_t AWParam, int64_t ALParam)
{
    auto it = Windows().find(AWnd);
    if (it == Windows().end())
        return false;
    // The handler may unregister its own window (an engine freed by its
    // event): keep the procedure alive until it returns.
    std::shared_ptr<TEngineWndProc> proc = it->second;
    // A handler that throws a std::exception is logged and still counts as delivered; the result
    // tells only whether the window existed.
    try {
        (*proc)(AMsg, AWParam, ALParam);
    } catch (const std::exception& e) {
        qCWarning(lcPlayout) << "Engine message" << Qt::hex << AMsg << "failed:" << e.what();
    }
    return true;
}

// ---- TMsgThread -----------------------------------------------------------------------------

TMsgThread::TMsgThread() : TVXThread(true) {}

TMsgThread::~TMsgThread()
{
    // The join belongs in this destructor: Execute uses this class's mutex, condition variable and
    // queue, which are gone before the base destructor runs.
    Terminate();
    WaitFor();
}

void TMsgThread::TerminatedSet()
{
    {
        // Setting the flag under the lock keeps the wake from falling between Execute's test of it
        // and its sleep.
        std::lock_guard lock(FSync);
        FSignalled = true;
    }
    FEvent.notify_all();
}

void TMsgThread::Send(TEngineWnd AWnd, uint32_t AMsg, uint64_t AWParam, int64_t ALParam)
{
    if (Terminated())
        return;
    {
        std::lock_guard lock(FSync);
        FList.push_back(TMessageItem{AWnd, AMsg, AWParam, ALParam});
        FCount.store(static_cast<int>(FList.size()));
        FSignalled = true;
    }
    FEvent.notify_one();
}

void TMsgThread::Execute()
{
    NameThreadForDebugging("AE_MsgThread");
    std::deque<TMessageItem> own;
    while (!Terminated()) {
        {
            std::unique_lock lock(FSync);
            // FSignalled stays true until it is consumed here, so a message sent before the wait
            // began is still seen, and one wake can stand for several messages.
            FEvent.wait(lock, [this] { return FSignalled; });
            FSignalled = false;
            if (Terminated())
                FList.clear();
            // The taken-over count is raised before the queued one drops, so
            // Count() never reads 0 while a message is still on its way.
            FCount2.store(static_cast<int>(FList.size()));
            // Senders are held up only for this swap, not during delivery. With three messages
            // queued, Count() can briefly read 6, then 3, and then drops by one after each
            // delivery.
            own.swap(FList);
            FCount.store(0);
        }
        while (!own.empty()) {
            const TMessageItem item = own.front();
            own.pop_front();
            if (!Terminated()) {
                try {
                    RunInMainThread([&item] { SendEngineMessage(item.Wnd, item.Msg, item.WParam, item.LParam); });
                } catch (const EMainThreadGone&) {
                    // The main thread no longer runs calls: the program is ending.
                }
            }
            FCount2.store(static_cast<int>(own.size()));
        }
        own.clear();
        FCount2.store(0);
    }
}

TMsgThread* EngineMsgThread()
{
    return g_msgThread.load();
}

void QueueEngineMessage(TEngineWnd AWnd, uint32_t AMsg, uint64_t AWParam, int64_t ALParam)
{
    if (TMsgThread* thread = g_msgThread.load())
        thread->Send(AWnd, AMsg, AWParam, ALParam);
}

double AddDurationPlayed(int AEventId, double ASeconds)
{
    std::lock_guard lock(g_durationLock);
    // A new id starts at 0, so adding 1.5 and then 0.5 returns 1.5 and then 2.0.
    double& s = DurationPlayed()[AEventId];
    s += ASeconds;
    return s;
}

void RemoveDurationPlayed(int AEventId)
{
    std::lock_guard lock(g_durationLock);
    DurationPlayed().erase(AEventId);
}

void InitEngineUnit()
{
    if (g_msgThread.load())
        return;
    {
        std::lock_guard lock(g_durationLock);
        DurationPlayed().clear();
    }
    auto* thread = new TMsgThread();
    thread->Start();
    g_msgThread.store(thread);
}

void FreeEngineUnit()
{
    // Clearing the pointer first makes later QueueEngineMessage calls drop their messages.
    TMsgThread* thread = g_msgThread.exchange(nullptr);
    delete thread;
    std::lock_guard lock(g_durationLock);
    DurationPlayed().clear();
}

} // namespace kelvoro
