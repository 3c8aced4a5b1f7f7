#include "core/threads/clock_timer.h"

#include <QTimer>

#include <algorithm>

namespace kelvoro {

TClockTimer::TClockTimer(TClock& clock, TDrive drive, int intervalMs, bool enabled, std::function<void()> onTimer,
                         TErrorReport onError, TAlign align)
    : FClock(clock)
    , FInterval(intervalMs)
    , FAlign(align)
    , FOnTimer(std::move(onTimer))
    , FOnError(onError)
{
    if (drive == TDrive::Qt) {
        FTimer = std::make_unique<QTimer>();
        // An aligned timer is armed afresh for each firing, to the
        // millisecond: a coarse timer may come 5 % of its interval late.
        if (FAlign == TAlign::Utc) {
            FTimer->setSingleShot(true);
            FTimer->setTimerType(Qt::PreciseTimer);
        }
        QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Fire(); });
    }
    SetEnabled(enabled);
}

TClockTimer::~TClockTimer() = default;

int TClockTimer::NextDelay() const
{
    const int interval = std::max(FInterval, 1);
    if (FAlign == TAlign::None)
        return interval;
    int64_t into = FClock.UtcMs() % interval;
    if (into < 0)
        into += interval;
    // Within the margin after a boundary, that boundary's firing is still
    // to come.
    const int64_t delay = interval - into + kAlignMarginMs;
    return int(delay > interval ? delay - interval : delay);
}

void TClockTimer::Restart()
{
    // An aligned timer fires first at once after it is started (a rule
    // switched on at start-up should not wait for the next second), then on
    // the boundaries.
    const int delay = FAlign == TAlign::Utc ? 0 : NextDelay();
    FDue = FClock.TickMs() + uint64_t(delay);
    if (FTimer) {
        if (FEnabled)
            FTimer->start(delay);
        else
            FTimer->stop();
    }
}

void TClockTimer::SetEnabled(bool enabled)
{
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    Restart();
}

void TClockTimer::Start()
{
    FEnabled = true;
    Restart();
}

void TClockTimer::SetInterval(int ms)
{
    if (ms == FInterval)
        return;
    FInterval = ms;
    if (FEnabled)
        Restart();
}

bool TClockTimer::Due() const
{
    return FEnabled && FClock.TickMs() >= FDue;
}

void TClockTimer::Fire()
{
    const int delay = NextDelay();
    FDue = FClock.TickMs() + uint64_t(delay);
    // Armed before the handler runs, so a handler that disables its timer
    // leaves it stopped.
    if (FTimer && FEnabled && FAlign == TAlign::Utc)
        FTimer->start(delay);
    if (!FOnTimer)
        return;
    try {
        FOnTimer();
    } catch (const std::exception& e) {
        if (FOnError)
            FOnError(e);
    }
}

} // namespace kelvoro
