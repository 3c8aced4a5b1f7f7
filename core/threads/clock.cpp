/*
 * Supplies time either from the system's clocks, which need no lock as the object holds no state,
 * or from a settable clock whose tick count and wall time share one mutex.
 */
#include "core/threads/clock.h"

#include <time.h>

namespace kelvoro {

namespace {

class TSystemClock final : public TClock {
public:
    uint64_t TickMs() const override { return GetTickMs(); }
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    int64_t UtcMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

} // namespace

uint64_t GetTickMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

TClock& SystemClock()
{
    static TSystemClock clock;
    return clock;
}

TTestClock::TTestClock(const QDateTime& start, uint64_t tickStart) : FTick(tickStart), FNow(start) {}

uint64_t TTestClock::TickMs() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FTick;
}

QDateTime TTestClock::Now() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FNow;
}

void TTestClock::Advance(int64_t ms)
{
    // Zero and negative steps are ignored, so the tick count cannot go back; SetNow alone can move
    // the wall time backwards.
    if (ms <= 0)
        return;
    std::lock_guard<std::mutex> g(FLock);
    FTick += uint64_t(ms);
    FNow = FNow.addMSecs(ms);
}

void TTestClock::SetNow(const QDateTime& now)
{
    std::lock_guard<std::mutex> g(FLock);
    FNow = now;
}

} // namespace kelvoro
