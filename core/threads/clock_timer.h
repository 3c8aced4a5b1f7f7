#pragma once
// TClockTimer: a repeating timer whose rules read a TClock. With the Qt drive
// it runs on a QTimer; with the manual drive nothing ticks by itself, and its
// owner fires it when DueTick has come on a TTestClock the test advances, so
// hours of timer rules run in simulated time. The data module's and the
// playout controller's timers are of this kind. Main thread.
#include "core/threads/clock.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class QTimer;

namespace kelvoro {

// A timer aligned to the wall clock fires kAlignMarginMs after each whole
// interval of UTC time (for 1000 ms: just after every second) rather than
// one interval after the last firing, and once right away when it is
// started: aligned timers with the same clock and interval share one QTimer
// and so wake the thread together, and a rule that reads the local minute
// sees a new minute as soon as it begins.
class TClockTimer {
public:
    enum class TDrive { Qt, Manual };
    enum class TAlign { None, Utc };
    static constexpr int kAlignMarginMs = 5;
    // Where an exception of the handler goes: none leaves the timer.
    using TErrorReport = void (*)(const std::exception&);

    TClockTimer(TClock& clock, TDrive drive, int intervalMs, bool enabled, std::function<void()> onTimer,
                TErrorReport onError, TAlign align = TAlign::None);
    ~TClockTimer();
    TClockTimer(const TClockTimer&) = delete;
    TClockTimer& operator=(const TClockTimer&) = delete;

    bool Enabled() const { return FEnabled; }
    // Enabling starts a fresh interval; setting the state it has changes
    // nothing.
    void SetEnabled(bool enabled);
    // Enables the timer and starts a fresh interval, also when it runs
    // already (as QTimer::start does).
    void Start();
    // As Start, but an aligned timer fires first on the next boundary: a
    // display that has just been brought up to date by hand, a watch whose
    // first look would find nothing yet.
    void StartOnNextBoundary();
    int Interval() const { return FInterval; }
    // A new interval while enabled starts a fresh interval; an aligned timer
    // then fires next on the new interval's next boundary.
    void SetInterval(int ms);
    // The same, with the alignment changed as well: a timer that runs at a
    // quick pace in step with its own events and on whole seconds at rest.
    void SetInterval(int ms, TAlign align);
    // Tick of the next firing.
    uint64_t DueTick() const { return FDue; }
    // Enabled, and the tick of the next firing has come (manual drive).
    bool Due() const;
    // Runs the handler; the next firing comes one interval later (an
    // aligned timer: on the next boundary).
    void Fire();

private:
    class TPulse;
    // A fresh interval; fireAtOnce: an aligned timer fires first at once.
    void Restart(bool fireAtOnce);
    void LeavePulse();
    // Milliseconds from now to the next firing.
    int NextDelay() const;

    TClock& FClock;
    int FInterval;
    bool FEnabled = false;
    TAlign FAlign;
    uint64_t FDue = 0;
    std::function<void()> FOnTimer;
    TErrorReport FOnError;
    std::unique_ptr<QTimer> FTimer; // the Qt drive only
    TPulse* FPulse = nullptr;       // the Qt drive, aligned and enabled
};

} // namespace kelvoro
