#pragma once
// TInputMonitorThrd and TReinitThread: a WASAPI-style capture that stops
// delivering without an error is noticed (no capture callback for 2 s),
// the level drops to 0, the stall is logged and the source is reopened on
// the main thread, keeping the recording mixer and the encoder, so the file
// being recorded goes on once the device delivers again. A failed reopening
// is tried again every 2 s until it works or the program closes (the
// failure is logged when its reason changes, not at every try).
#include "core/threads/threads.h"

#include <condition_variable>
#include <mutex>

namespace kelvoro {

// The times of the stall rules; tests shorten them.
struct TStallTiming {
    int timeoutMs = 2000; // no data for longer than this is a stall
    int pollMs = 300; // how often the monitor looks
    int reinitDelayMs = 50; // from the stall to the reopening
    int retryDelayMs = 2000; // from a failed reopening to the next
    int quietAfterStallMs = 60000; // no second stall seen this long without data
};
TStallTiming& StallTiming();

// The monitor thread ("InputMonitorThrd").
class TInputMonitorThrd : public TVXThread {
public:
    explicit TInputMonitorThrd(int Timeout);
    ~TInputMonitorThrd() override;

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    int FTimeout;
    std::mutex FWakeLock;
    std::condition_variable FWake;
};

// A thread that waits FDelay ms and then reopens the source on the main
// thread ("ReinitThread"); frees itself.
class TReinitThread : public TVXThread {
public:
    explicit TReinitThread(int DelayMS);

protected:
    void Execute() override;

private:
    int FDelay;
};

// Frees the running monitor and starts a new one (2000 ms). Main thread.
void StartInputMonitor();
// Ends and frees the monitor, when one runs. Main thread.
void FreeInputMonitor();
// Reopens the source, keeping the mixer and the encoder; on failure logs it
// and tries again later. Main thread; does nothing once ProgramClosing is set.
void ReinitSource();
// Closes and opens the source once on the recording mixer (as ReinitSource
// does, without its log lines and retries). Raises EAudioException when it
// cannot be opened; the source is then closed. Main thread.
void ReopenSource();

// The monitor thread, or null.
extern TInputMonitorThrd* InputMonitor;

} // namespace kelvoro
