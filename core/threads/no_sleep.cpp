/*
 * Runs a thread that asks for the system to be kept awake, waits out a period or a stop signal,
 * and asks again until terminated. The list of reported failures outlives each thread, so a
 * restart does not repeat a warning. Starting and stopping go through one global pointer that has
 * no lock of its own.
 */
#include "core/threads/no_sleep.h"

#include "platform/os/keep_awake.h"

#include <QLoggingCategory>
#include <QStringList>

#include <memory>

namespace kelvoro {

namespace {

// The program's log route hands its warnings to the program log.
Q_LOGGING_CATEGORY(lcKeepAwake, "kelvoro.threads", QtInfoMsg)

std::mutex g_callLock;
TNoSleepThread::KeepAwakeCall g_testCall;
TNoSleepThread* g_noSleepThread = nullptr;

// The reasons told since the system was last kept awake.
std::mutex g_toldLock;
QStringList g_told;

void TellFailure(const QString& reason)
{
    {
        std::lock_guard<std::mutex> g(g_toldLock);
        // Failures A, B, A log two warnings; A is logged again only after a success has emptied
        // the list.
        if (g_told.contains(reason))
            return;
        g_told << reason;
    }
    qCWarning(lcKeepAwake).noquote()
        << QStringLiteral("Cannot keep the system awake: %1. Recording goes on; check the power settings.").arg(reason);
}

void KeptAwake()
{
    std::lock_guard<std::mutex> g(g_toldLock);
    g_told.clear();
}

// Returns a copy, so the call itself runs without the lock and may be replaced meanwhile.
TNoSleepThread::KeepAwakeCall CurrentCall()
{
    std::lock_guard<std::mutex> g(g_callLock);
    return g_testCall;
}

} // namespace

TNoSleepThread::TNoSleepThread(int timeoutSeconds)
    : TNoSleepThread(std::chrono::milliseconds(static_cast<long long>(timeoutSeconds) * 1000))
{
}

TNoSleepThread::TNoSleepThread(std::chrono::milliseconds period)
    : TVXThread(true), FTimeout(period)
{
}

TNoSleepThread::~TNoSleepThread()
{
    // The thread uses this class's event members, so it must have ended before they are destroyed.
    Terminate();
    WaitFor();
}

void TNoSleepThread::SetKeepAwakeCallForTesting(KeepAwakeCall call)
{
    std::lock_guard<std::mutex> g(g_callLock);
    g_testCall = std::move(call);
}

void TNoSleepThread::TerminatedSet()
{
    {
        // Set under the lock, so that a stop arriving between the thread's check of the flag and
        // its sleep is not lost.
        std::lock_guard<std::mutex> g(FEventLock);
        FEventSet = true;
    }
    FEvent.notify_all();
}

void TNoSleepThread::Stop()
{
    Terminate();
    WaitFor();
}

void TNoSleepThread::Execute()
{
    // One inhibitor serves all periods of this run, so a later call can renew what an earlier one
    // took.
    os::SleepInhibitor inhibitor;
    auto keepAwake = [&] {
        QString failure;
        if (KeepAwakeCall call = CurrentCall())
            failure = call();
        else if (!inhibitor.Acquire(QStringLiteral("Kelvoro"), QStringLiteral("Recording around the clock")))
            failure = inhibitor.ErrorText();
        if (failure.isEmpty())
            KeptAwake();
        else
            TellFailure(failure);
    };
    // The lock is taken at once rather than after the first period: there is
    // no reason to let the machine sleep during the first minute.
    if (!CurrentCall())
        keepAwake();
    do {
        std::unique_lock<std::mutex> g(FEventLock);
        FPeriodsBegun.fetch_add(1);
        // A stop that came before this wait has already set the flag, so the wait ends at once
        // instead of lasting a full period.
        FEvent.wait_for(g, FTimeout, [this] { return FEventSet; });
        FEventSet = false;
        g.unlock();
        keepAwake();
    } while (!Terminated());
}

void StartNoSleep(int minutes)
{
    StopNoSleep();
    g_noSleepThread = new TNoSleepThread(minutes * 60);
    g_noSleepThread->Start();
}

void StopNoSleep()
{
    if (!g_noSleepThread)
        return;
    std::unique_ptr<TNoSleepThread> t(g_noSleepThread);
    // Cleared before the blocking stop, so NoSleepThread() no longer hands out a thread that is
    // about to be freed.
    g_noSleepThread = nullptr;
    t->Stop();
}

TNoSleepThread* NoSleepThread() { return g_noSleepThread; }

} // namespace kelvoro
