#include "core/threads/threads.h"

#include "core/threads/main_thread.h"

#include <QByteArray>

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace kelvoro {

TVXThread::TVXThread(bool createSuspended)
    : FWasCreatedSuspended(createSuspended)
{
}

TVXThread::~TVXThread()
{
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id()) {
            // Deleted from its own body (free-on-terminate): nothing to wait for.
            FThread.detach();
        } else {
            Terminate();
            WaitFor();
            FThread.join();
        }
    }
}

void TVXThread::Start()
{
    const bool finished = Finished();
    const bool started = Started();
    if (!FWasCreatedSuspended || started || finished || FExternalThread) {
        const int lastError = errno;
        throw EThread(QString::asprintf("Thread start failed (F=%d Ex=%d LE=%d H=%llu SP=%d ST=%d)",
                                        finished ? 1 : 0, FExternalThread ? 1 : 0, lastError, Handle(),
                                        FWasCreatedSuspended ? 1 : 0, started ? 1 : 0)
                          .toStdString());
    }
    Launch();
}

void TVXThread::Launch()
{
    // The new thread waits at this gate until the object knows its handle: a
    // body that ends at once and frees its object (free-on-terminate) must
    // not run before the handle is stored, or the store would land in freed
    // memory and the handle would never be detached. The gate is shared, so
    // opening it touches nothing the thread may already have freed.
    struct TGate {
        std::mutex lock;
        std::condition_variable cv;
        bool open = false;
    };
    const auto gate = std::make_shared<TGate>();
    FStarted.store(true, std::memory_order_release);
    try {
        FThread = std::thread([this, gate] {
            {
                std::unique_lock<std::mutex> g(gate->lock);
                gate->cv.wait(g, [&] { return gate->open; });
            }
            Run();
        });
    } catch (const std::system_error& e) {
        FStarted.store(false);
        throw EThread(QString::asprintf("Thread start failed (F=0 Ex=0 LE=%d H=0 SP=%d ST=0)", e.code().value(),
                                        FWasCreatedSuspended ? 1 : 0)
                          .toStdString());
    }
    FHandle.store(static_cast<unsigned long long>(FThread.native_handle()));
    // From here on the object may be gone.
    {
        std::lock_guard<std::mutex> g(gate->lock);
        gate->open = true;
    }
    gate->cv.notify_one();
}

void TVXThread::Run()
{
    try {
        Execute();
    } catch (...) {
        // A worker's body must not take the process down; what it failed to do
        // is its own business to report before it throws.
    }
    // Read before signalling: once waiters are released the object may be gone.
    const bool freeSelf = FFreeOnTerminate.load();
    {
        std::lock_guard<std::mutex> g(FFinishLock);
        FFinished.store(true, std::memory_order_release);
    }
    FFinishCv.notify_all();
    NotifyMainThreadWaiters();
    if (freeSelf)
        delete this;
}

void TVXThread::Terminate()
{
    FTerminated.store(true, std::memory_order_release);
    TerminatedSet();
}

bool TVXThread::WaitFor(int timeoutMs)
{
    if (!Started())
        return Finished();
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id())
        return false;  // a thread cannot wait for itself
    if (IsMainThread())
        return WaitOnMainThread([this] { return Finished(); }, std::chrono::milliseconds(timeoutMs));
    std::unique_lock<std::mutex> g(FFinishLock);
    if (timeoutMs < 0) {
        FFinishCv.wait(g, [this] { return Finished(); });
        return true;
    }
    return FFinishCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return Finished(); });
}

void TVXThread::NameThreadForDebugging(const char* name)
{
    QByteArray n(name);
    pthread_setname_np(pthread_self(), n.left(15).constData());
}

namespace {

class TAnonymousThread : public TVXThread {
public:
    explicit TAnonymousThread(std::function<void()> proc)
        : TVXThread(true), FProc(std::move(proc))
    {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override
    {
        if (FProc)
            FProc();
    }

private:
    std::function<void()> FProc;
};

} // namespace

TVXThread* TVXThread::CreateAnonymousThread(std::function<void()> proc, const QString&, bool)
{
    return new TAnonymousThread(std::move(proc));
}

TThreadTerminator::TThreadTerminator(TVXThread* thread)
    : TVXThread(true), FThread(thread)
{
    SetFreeOnTerminate(true);
}

void TThreadTerminator::Execute()
{
    NameThreadForDebugging("ThreadBackgroundTerminate");
    if (FThread) {
        FThread->Terminate();
        FThread->WaitFor();
        delete FThread;
        FThread = nullptr;
    }
    Done->Set();
}

void FreeThreadInBackground(TVXThread* thread, int waitMs)
{
    if (!thread)
        return;
    thread->Terminate();
    auto* terminator = new TThreadTerminator(thread);
    const std::shared_ptr<TCompletion> done = terminator->Done;
    terminator->Start();
    if (waitMs > 0)
        done->Wait(waitMs);
}

void TCompletion::Set()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FSet = true;
    }
    FCv.notify_all();
    NotifyMainThreadWaiters();
}

bool TCompletion::IsSet() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FSet;
}

bool TCompletion::Wait(int timeoutMs)
{
    if (IsMainThread())
        return WaitOnMainThread([this] { return IsSet(); }, std::chrono::milliseconds(timeoutMs));
    std::unique_lock<std::mutex> g(FLock);
    if (timeoutMs < 0) {
        FCv.wait(g, [this] { return FSet; });
        return true;
    }
    return FCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return FSet; });
}

} // namespace kelvoro
