#pragma once
// The keep-awake thread: while it runs, the system neither sleeps nor idles
// for lack of input. It takes a logind inhibitor at once and renews it after
// every period (taking it again if it was lost, e.g. when logind restarted).
#include "core/threads/threads.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace kelvoro {

class TNoSleepThread : public TVXThread {
public:
    explicit TNoSleepThread(int timeoutSeconds);
    explicit TNoSleepThread(std::chrono::milliseconds period);
    ~TNoSleepThread() override;

    // Sets Terminated, wakes the thread and waits for it to end.
    void Stop();

    // The keep-awake call made after every period (and once more when the
    // thread is stopped): empty when the system is kept awake, else why not.
    // Tests replace it to count the calls or to fail; an empty function
    // restores the logind inhibitor. A failure is logged once per reason in a
    // run of the program, whichever keep-awake thread meets it (the thread is
    // started again at every settings change), and again only after the
    // system was kept awake in between.
    using KeepAwakeCall = std::function<QString()>;
    static void SetKeepAwakeCallForTesting(KeepAwakeCall call);
    // How many periods the thread has begun to wait out. Any thread.
    uint64_t PeriodsBegun() const { return FPeriodsBegun.load(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    std::chrono::milliseconds FTimeout;
    std::mutex FEventLock;
    std::condition_variable FEvent;
    bool FEventSet = false;  // auto-reset
    std::atomic<uint64_t> FPeriodsBegun{0};
};

// Replaces any running keep-awake thread by a new one with a period of
// `minutes` minutes. Main thread only.
void StartNoSleep(int minutes);
// Stops and frees the keep-awake thread; nothing when none runs.
void StopNoSleep();
// The running keep-awake thread, or null.
TNoSleepThread* NoSleepThread();

} // namespace kelvoro
