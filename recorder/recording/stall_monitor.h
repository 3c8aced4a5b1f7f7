#pragma once
// TInputMonitorThrd and TReinitThread: a WASAPI-style capture that stops
// delivering without an error is noticed (no capture callback for 2 s),
// the level drops to 0, the stall is logged and the source is reopened on
// the main thread, keeping the recording mixer and the encoder, so the file
// being recorded goes on once the device delivers again. A failed reopening
// is tried again every 2 s until it works or the program closes (the
// failure is logged when its reason changes, not at every try).
#include "core/threads/threads.h"

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kelvoro {

class Recorder;

// The times of the stall rules; tests shorten them.
struct TStallTiming {
    int timeoutMs = 2000; // no data for longer than this is a stall
    int pollMs = 300; // how often the monitor looks
    int reinitDelayMs = 50; // from the stall to the reopening
    int retryDelayMs = 2000; // from a failed reopening to the next
    int quietAfterStallMs = 60000; // no second stall seen this long without data
};
TStallTiming& StallTiming();

// The monitor thread ("InputMonitorThrd") of a recorder, which owns it.
class TInputMonitorThrd : public TVXThread {
public:
    TInputMonitorThrd(Recorder& recorder, int Timeout);
    ~TInputMonitorThrd() override;

    // How many times the monitor has looked at the clock. Any thread.
    uint64_t Polls() const { return FPolls.load(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    Recorder& FRecorder;
    int FTimeout;
    std::atomic<uint64_t> FPolls {0};
    std::mutex FWakeLock;
    std::condition_variable FWake;
};

// A thread that waits FDelay ms and then reopens the recorder's source on
// the main thread ("ReinitThread"); frees itself. A recorder gone by then is
// left alone.
class TReinitThread : public TVXThread {
public:
    TReinitThread(Recorder& recorder, int DelayMS);
    ~TReinitThread() override;

    // Re-init threads not yet ended. Any thread.
    static int Running();

protected:
    void Execute() override;

private:
    QPointer<Recorder> FRecorder;
    int FDelay;
};

// Starts a re-init thread for the recorder.
void StartReinitThread(Recorder& recorder, int delayMs);

// The program recorder's monitor thread, or null.
TInputMonitorThrd* InputMonitor();

} // namespace kelvoro
