#pragma once
// Running code on the main thread from workers.
//
// Calls queued from workers go to one FIFO queue of our own. It is drained by
// an event posted to the main thread's event loop and inside every main-thread
// wait for a worker (TVXThread::WaitFor, FreeThreadInBackground, WaitOnMainThread),
// so a worker blocked in RunInMainThread cannot deadlock against a main thread
// that waits for it. Once the event loop has ended the queue is released:
// waiting callers get EMainThreadGone at once and queued calls are dropped, so
// no worker can hang the exit.
#include <chrono>
#include <functional>
#include <stdexcept>

namespace kelvoro {

// Raised in a worker whose RunInMainThread call can no longer run because the
// main thread has stopped processing calls.
class EMainThreadGone : public std::runtime_error {
public:
    EMainThreadGone();
};

bool IsMainThread();

// Runs proc on the main thread and returns after it has run there (directly
// when called on the main thread). Exceptions raised by proc reach the caller.
void RunInMainThread(const std::function<void()>& proc);

// Runs proc on the main thread later, in queue order; directly when called on
// the main thread (so it has run when the call returns). Returns false when
// proc was dropped because the queue has been released.
bool QueueToMainThread(std::function<void()> proc);

// Main thread: runs every call queued so far. Returns how many ran.
int ProcessMainThreadQueue();

// Main thread: waits until done() holds or the time-out passes (negative =
// no limit), running queued main-thread calls meanwhile. Any thread may call
// NotifyMainThreadWaiters() to make the waiter re-check done() at once.
// Returns done()'s last value.
bool WaitOnMainThread(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void NotifyMainThreadWaiters();

// Releases the queue (done automatically when the application's event loop
// ends): pending and later waiting calls raise EMainThreadGone, queued calls
// are dropped.
void ReleaseMainThreadQueue();
bool MainThreadQueueReleased();

// Makes the queue accept calls again after a release; for tests.
void ReopenMainThreadQueueForTesting();

} // namespace kelvoro
