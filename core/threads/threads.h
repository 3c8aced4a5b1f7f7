#pragma once
// Worker thread base class, the background terminator and anonymous threads.
//
// Threads here are plain OS threads (no event loop). A thread is created either
// suspended (started later with Start) or running; because a C++ base class
// cannot start the body of a derived class from its own constructor, a thread
// "created running" is made with TVXThread::CreateRunning<T>(args...), which
// constructs the object and starts it at once.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvoro {

// The thread error ("EThread"): a start that the thread refuses.
class EThread : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TVXThread {
public:
    // Created suspended when createSuspended is true (start with Start());
    // otherwise use CreateRunning<T>(), which starts the body at once.
    explicit TVXThread(bool createSuspended = true);
    // Asks the thread to end and waits for it unless it has already ended.
    // A derived class whose body uses its own members must end the thread in
    // its own destructor (Terminate(); WaitFor();), because this destructor
    // runs after those members are gone. Deleting a thread from its own body
    // is what free-on-terminate does; nothing else should.
    virtual ~TVXThread();

    TVXThread(const TVXThread&) = delete;
    TVXThread& operator=(const TVXThread&) = delete;

    template <class T, class... Args>
    static T* CreateRunning(Args&&... args)
    {
        T* t = new T(std::forward<Args>(args)...);
        t->FWasCreatedSuspended = false;
        t->Launch();
        return t;
    }

    // Starts a thread created suspended. A refused start (not created
    // suspended, already started, finished, or an external thread) raises
    // EThread "Thread start failed (F=%d Ex=%d LE=%d H=%d SP=%d ST=%d)".
    void Start();

    // Sets the Terminated flag and wakes the body through TerminatedSet().
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

    // Waits for the body to end. On the main thread the wait keeps running
    // calls queued to the main thread, so a worker that waits on the main
    // thread cannot deadlock against it. Returns false when the timeout (ms,
    // negative = no limit) passed first.
    bool WaitFor(int timeoutMs = -1);

    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    bool Started() const { return FStarted.load(std::memory_order_acquire); }
    bool WasCreatedSuspended() const { return FWasCreatedSuspended; }
    // The native thread handle as a number, 0 before the start.
    unsigned long long Handle() const { return FHandle.load(); }

    // With free-on-terminate the object deletes itself when its body ends.
    void SetFreeOnTerminate(bool v) { FFreeOnTerminate.store(v); }
    bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }

    // Names the calling thread for debuggers (first 15 bytes, as the OS allows).
    static void NameThreadForDebugging(const char* name);

    // An anonymous thread for proc: created suspended, freed by itself when
    // proc returns; the caller starts it. The name and the flag are accepted
    // and ignored, as the thread gets no name.
    static TVXThread* CreateAnonymousThread(std::function<void()> proc,
                                            const QString& name = {}, bool elEnabled = false);

protected:
    // The thread body.
    virtual void Execute() = 0;
    // Called (on the calling thread) whenever Terminate() sets the flag, so a
    // body waiting on its own event can wake up.
    virtual void TerminatedSet() {}

    // True for threads whose object did not create them; always false here.
    bool FExternalThread = false;
    bool FWasCreatedSuspended = true;

private:
    // Starts the body. A free-on-terminate object may be gone as soon as this
    // returns, so neither it nor its callers touch the object afterwards.
    void Launch();
    void Run();

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<unsigned long long> FHandle{0};
    std::mutex FFinishLock;
    std::condition_variable FFinishCv;
};

// A one-shot completion flag that a waiter may share with a thread that frees
// itself: the flag outlives whichever of the two ends last.
class TCompletion {
public:
    void Set();
    bool IsSet() const;
    // Waits until set or the time-out passes (negative = no limit). On the
    // main thread the wait keeps running queued main-thread calls.
    bool Wait(int timeoutMs);

private:
    mutable std::mutex FLock;
    std::condition_variable FCv;
    bool FSet = false;
};

// The terminator thread of FreeThreadInBackground: terminates its thread,
// waits for it without limit, frees it, then frees itself.
class TThreadTerminator : public TVXThread {
public:
    explicit TThreadTerminator(TVXThread* thread);

    // Set when the thread has been freed; shared so FreeThreadInBackground can
    // wait for it even after the terminator has freed itself.
    const std::shared_ptr<TCompletion> Done = std::make_shared<TCompletion>();

protected:
    void Execute() override;

private:
    TVXThread* FThread;
};

// Ends and frees a worker thread without blocking the caller for longer than
// waitMs (0 or less: return at once). Does nothing for nullptr. From the call
// on the terminator owns the thread; it must not be free-on-terminate.
void FreeThreadInBackground(TVXThread* thread, int waitMs);

} // namespace kelvoro
