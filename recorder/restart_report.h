#pragma once
// TRestartReport: the one log line that tells, after a start that followed
// an unexpected end of the last run (its running mark was left behind, or
// the watchdog restarted the program), where the last recording ended and
// when recording resumed, with the seconds missing between. The data module
// feeds it what the archive repair measured and the first sample of the
// first file since the start, and logs the line it hands out once. Main
// thread.
//
// The line waits for recording to resume, at most kResumeWaitMs after the
// repair was settled (read from the clock given at construction); then it
// is handed out without it (nothing scheduled, or the source is not there).
#include "core/threads/clock.h"

#include <QString>

namespace kelvoro {

class TRestartReport {
public:
    static constexpr uint64_t kResumeWaitMs = 10000;

    explicit TRestartReport(TClock& clock)
        : FClock(clock)
    {
    }

    // How this run began: started by the watchdog, or after a run that left
    // its running mark behind.
    void SetStart(bool startedByWatchdog, bool endedUnexpectedly);
    bool StartedByWatchdog() const { return FStartedByWatchdog; }
    // Either of the two: the line is wanted.
    bool Unexpected() const { return FStartedByWatchdog || FEndedUnexpectedly; }
    // The archive repair measures the files the last run left unfinished.
    void BeginMeasuring() { FState = TState::Measuring; }
    // The repair was settled: where the last run's audio ended (seconds since
    // the epoch, -1 when not known); the line then waits for the resume
    // when the start was unexpected.
    void Repaired(double interruptedEnd, bool unexpected);
    // The first sample of a file since the start (seconds since the epoch);
    // only the first counts. True when it was the first.
    bool FileStarted(double startSecs);
    // The line, once, when it is due; empty otherwise.
    QString TakeLine();

private:
    enum class TState { None, Measuring, Pending, Logged };
    TClock& FClock;
    TState FState = TState::None;
    bool FStartedByWatchdog = false;
    bool FEndedUnexpectedly = false; // the last run left its running mark behind
    double FInterruptedEnd = -1; // seconds since the epoch, -1 when not known
    uint64_t FRepairedTick = 0;
    double FResumedAt = -1; // the first sample of the first file since the start, seconds since the epoch
};

} // namespace kelvoro
