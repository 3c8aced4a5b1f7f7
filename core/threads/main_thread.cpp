#include "core/threads/main_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvoro {

namespace {

// Captured by static initialisation, which runs on the process's main thread.
const std::thread::id g_mainThreadId = std::this_thread::get_id();

// One call waiting for the main thread. A waiting caller blocks on `done`;
// a queued caller does not look at it again.
struct PendingCall {
    std::function<void()> proc;
    bool waiting = false;
    bool done = false;
    bool cancelled = false;
    std::exception_ptr error;
};

class Dispatcher;

class CallQueue {
public:
    std::mutex lock;
    std::condition_variable wake;  // main-thread waiters: a call arrived or a condition changed
    std::condition_variable callDone;  // workers: their call ran or was cancelled
    std::deque<std::shared_ptr<PendingCall>> calls;
    bool released = false;
    bool drainEventPosted = false;
    unsigned long notifySerial = 0;
    // Created lazily on the main thread once an application object exists.
    QPointer<Dispatcher> dispatcher;
};

// Never destroyed: detached threads (a background terminator, a log writer
// finishing late) may still queue or notify while the process exits, after
// every static object is gone.
CallQueue& Queue()
{
    static CallQueue* q = new CallQueue;
    return *q;
}

// Lives on the main thread; a posted event of its type drains the queue.
class Dispatcher : public QObject {
public:
    static const QEvent::Type DrainEvent;

    bool event(QEvent* e) override
    {
        if (e->type() == DrainEvent) {
            {
                std::lock_guard<std::mutex> g(Queue().lock);
                Queue().drainEventPosted = false;
            }
            ProcessMainThreadQueue();
            return true;
        }
        return QObject::event(e);
    }
};

const QEvent::Type Dispatcher::DrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

QPointer<Dispatcher>& DispatcherPtr() { return Queue().dispatcher; }

// Creates the dispatcher, which releases the queue when the application's
// event loop ends.
void EnsureDispatcher()
{
    if (!IsMainThread() || DispatcherPtr() || !QCoreApplication::instance())
        return;
    auto* d = new Dispatcher;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, d,
                     [] { ReleaseMainThreadQueue(); });
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { ReleaseMainThreadQueue(); });
    std::lock_guard<std::mutex> g(Queue().lock);  // workers read it under the lock
    DispatcherPtr() = d;
}

// Called with the lock held: asks the main thread's event loop to drain.
void PostDrainLocked(CallQueue& q)
{
    if (q.drainEventPosted)
        return;
    Dispatcher* d = DispatcherPtr();
    if (!d)
        return;  // no event loop yet: the queue is drained by main-thread waits
    q.drainEventPosted = true;
    QCoreApplication::postEvent(d, new QEvent(Dispatcher::DrainEvent));
}

// False when the call was dropped (a queued call after the release).
bool Enqueue(const std::shared_ptr<PendingCall>& call)
{
    CallQueue& q = Queue();
    std::unique_lock<std::mutex> g(q.lock);
    if (q.released) {
        if (call->waiting)
            throw EMainThreadGone();
        return false;  // the main thread no longer runs calls: dropped
    }
    q.calls.push_back(call);
    ++q.notifySerial;
    PostDrainLocked(q);
    q.wake.notify_all();
    return true;
}

// Set up as soon as the application object exists, so calls queued by workers
// before the main thread has used this unit still reach the event loop.
void SetUpDispatcherAtStart()
{
    EnsureDispatcher();
    std::lock_guard<std::mutex> g(Queue().lock);
    if (!Queue().calls.empty())
        PostDrainLocked(Queue());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(SetUpDispatcherAtStart)

EMainThreadGone::EMainThreadGone()
    : std::runtime_error("The main thread has stopped processing calls.")
{
}

bool IsMainThread() { return std::this_thread::get_id() == g_mainThreadId; }

void RunInMainThread(const std::function<void()>& proc)
{
    if (IsMainThread()) {
        EnsureDispatcher();
        proc();
        return;
    }
    auto call = std::make_shared<PendingCall>();
    call->proc = proc;
    call->waiting = true;
    Enqueue(call);
    CallQueue& q = Queue();
    std::unique_lock<std::mutex> g(q.lock);
    q.callDone.wait(g, [&] { return call->done || call->cancelled; });
    if (call->cancelled)
        throw EMainThreadGone();
    if (call->error)
        std::rethrow_exception(call->error);
}

bool QueueToMainThread(std::function<void()> proc)
{
    if (IsMainThread()) {
        EnsureDispatcher();
        proc();
        return true;
    }
    auto call = std::make_shared<PendingCall>();
    call->proc = std::move(proc);
    return Enqueue(call);
}

int ProcessMainThreadQueue()
{
    if (!IsMainThread())
        return 0;
    EnsureDispatcher();
    CallQueue& q = Queue();
    int ran = 0;
    for (;;) {
        std::shared_ptr<PendingCall> call;
        {
            std::lock_guard<std::mutex> g(q.lock);
            if (q.calls.empty())
                break;
            call = std::move(q.calls.front());
            q.calls.pop_front();
        }
        std::exception_ptr error;
        try {
            call->proc();
        } catch (...) {
            // A waiting caller gets the exception back; a queued call's
            // exception has nobody to go to and must not reach the event loop.
            error = std::current_exception();
        }
        ++ran;
        {
            std::lock_guard<std::mutex> g(q.lock);
            call->error = call->waiting ? error : nullptr;
            call->done = true;
            call->proc = nullptr;  // free captured state on the main thread
        }
        q.callDone.notify_all();
    }
    return ran;
}

bool WaitOnMainThread(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.count() >= 0;
    const auto deadline = Clock::now() + (limited ? timeout : std::chrono::milliseconds(0));
    CallQueue& q = Queue();
    for (;;) {
        ProcessMainThreadQueue();
        if (done())
            return true;
        std::unique_lock<std::mutex> g(q.lock);
        const unsigned long seen = q.notifySerial;
        auto woken = [&] { return q.notifySerial != seen || !q.calls.empty(); };
        // The slice bounds the wait even if a notification is missed.
        auto until = Clock::now() + std::chrono::milliseconds(50);
        if (limited && deadline < until)
            until = deadline;
        q.wake.wait_until(g, until, woken);
        g.unlock();
        if (limited && Clock::now() >= deadline) {
            ProcessMainThreadQueue();
            return done();
        }
    }
}

void NotifyMainThreadWaiters()
{
    CallQueue& q = Queue();
    {
        std::lock_guard<std::mutex> g(q.lock);
        ++q.notifySerial;
    }
    q.wake.notify_all();
}

void ReleaseMainThreadQueue()
{
    CallQueue& q = Queue();
    {
        std::lock_guard<std::mutex> g(q.lock);
        if (q.released)
            return;
        q.released = true;
        for (auto& call : q.calls)
            call->cancelled = true;
        q.calls.clear();
        ++q.notifySerial;
    }
    q.callDone.notify_all();
    q.wake.notify_all();
}

bool MainThreadQueueReleased()
{
    std::lock_guard<std::mutex> g(Queue().lock);
    return Queue().released;
}

void ReopenMainThreadQueueForTesting()
{
    std::lock_guard<std::mutex> g(Queue().lock);
    Queue().released = false;
    Queue().drainEventPosted = false;
}

} // namespace kelvoro
