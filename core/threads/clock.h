#pragma once
// TClock: the one source of time for every timer-driven rule (schedule,
// splits, clean-up, silence, stall, watchdog counters). Production code uses
// SystemClock(); tests hand in a TTestClock and advance it, so a week of
// schedule runs in milliseconds.
#include <QDateTime>

#include <cstdint>
#include <mutex>

namespace kelvoro {

class TClock {
public:
    virtual ~TClock() = default;
    // Milliseconds on a clock that never goes back (CLOCK_BOOTTIME: it also
    // counts suspend). Any thread.
    virtual uint64_t TickMs() const = 0;
    // The local wall-clock time. Any thread.
    virtual QDateTime Now() const = 0;
    // The same instant as Now() in milliseconds since 1970 UTC. The system
    // clock reads it without any time-zone work, so a rule that polls often
    // can compare it against what it worked out from Now() earlier. Any
    // thread.
    virtual int64_t UtcMs() const { return Now().toMSecsSinceEpoch(); }
};

// The real clocks: GetTickMs() and QDateTime::currentDateTime().
TClock& SystemClock();

// Milliseconds since boot (CLOCK_BOOTTIME: counts suspend, never wraps): the
// tick count SystemClock() gives. Any thread.
uint64_t GetTickMs();

// A clock that moves only when told. Any thread.
class TTestClock : public TClock {
public:
    // Starts at the given wall time with the tick count at tickStart.
    explicit TTestClock(const QDateTime& start = QDateTime(QDate(2026, 1, 5), QTime(0, 0)),
                        uint64_t tickStart = 1000000);
    uint64_t TickMs() const override;
    QDateTime Now() const override;
    // Moves both clocks forward.
    void Advance(int64_t ms);
    // Sets the wall time only (a clock change); the tick count stays.
    void SetNow(const QDateTime& now);

private:
    mutable std::mutex FLock;
    uint64_t FTick;
    QDateTime FNow;
};

} // namespace kelvoro
