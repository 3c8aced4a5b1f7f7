#include "core/threads/clock_timer.h"

#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kelvoro {

namespace {

// Milliseconds from now on clock to just after its next whole interval.
int DelayToNextBoundary(const TClock& clock, int intervalMs)
{
    const int interval = std::max(intervalMs, 1);
    int64_t into = clock.UtcMs() % interval;
    if (into < 0)
        into += interval;
    // Within the margin after a boundary, that boundary's firing is still
    // to come.
    const int64_t delay = interval - into + TClockTimer::kAlignMarginMs;
    return int(delay > interval ? delay - interval : delay);
}

} // namespace

// One QTimer per clock and interval wakes every aligned timer of that clock
// and interval at each boundary, one after the other in the order they
// joined: timers armed apart would each wake the thread, a fraction of a
// millisecond apart. Armed afresh for each boundary, to the millisecond (a
// coarse timer may come 5 % of its interval late).
class TClockTimer::TPulse {
public:
    explicit TPulse(int intervalMs) : FInterval(intervalMs)
    {
        FTimer.setSingleShot(true);
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Beat(); });
    }

    // Main thread. The pulses live as long as the program: a timer may be
    // destroyed late in its ending, and an idle pulse costs nothing.
    static TPulse& For(TClock& clock, int intervalMs)
    {
        static auto* pulses = new std::map<std::pair<TClock*, int>, std::unique_ptr<TPulse>>;
        std::unique_ptr<TPulse>& p = (*pulses)[{&clock, intervalMs}];
        if (!p)
            p = std::make_unique<TPulse>(intervalMs);
        return *p;
    }

    void Join(TClockTimer* t)
    {
        if (std::find(FMembers.begin(), FMembers.end(), t) != FMembers.end())
            return;
        FMembers.push_back(t);
        if (!FTimer.isActive())
            FTimer.start(DelayToNextBoundary(t->FClock, FInterval));
    }

    void Leave(TClockTimer* t)
    {
        FMembers.erase(std::remove(FMembers.begin(), FMembers.end(), t), FMembers.end());
        // The clock is read through the members, so an idle pulse holds none.
        if (FMembers.empty())
            FTimer.stop();
    }

private:
    void Beat()
    {
        if (FMembers.empty())
            return;
        FTimer.start(DelayToNextBoundary(FMembers.front()->FClock, FInterval));
        // A handler may stop, restart or destroy any member: each one is
        // fired only while it still belongs here.
        const std::vector<TClockTimer*> members = FMembers;
        for (TClockTimer* t : members)
            if (std::find(FMembers.begin(), FMembers.end(), t) != FMembers.end())
                t->Fire();
    }

    const int FInterval;
    QTimer FTimer;
    std::vector<TClockTimer*> FMembers;
};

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
        QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Fire(); });
    }
    SetEnabled(enabled);
}

TClockTimer::~TClockTimer()
{
    LeavePulse();
}

int TClockTimer::NextDelay() const
{
    return FAlign == TAlign::None ? std::max(FInterval, 1) : DelayToNextBoundary(FClock, FInterval);
}

void TClockTimer::LeavePulse()
{
    if (FPulse)
        FPulse->Leave(this);
    FPulse = nullptr;
}

void TClockTimer::Restart(bool fireAtOnce)
{
    // An aligned timer that is started fires first at once (a rule switched
    // on at start-up should not wait for the next second), then on the
    // boundaries.
    const bool now = FAlign == TAlign::Utc && fireAtOnce;
    const int delay = now ? 0 : NextDelay();
    FDue = FClock.TickMs() + uint64_t(delay);
    if (!FTimer)
        return;
    LeavePulse();
    FTimer->stop();
    if (!FEnabled)
        return;
    if (FAlign == TAlign::None) {
        FTimer->setSingleShot(false);
        FTimer->setTimerType(Qt::CoarseTimer);
        FTimer->start(delay);
        return;
    }
    // The boundaries come from the shared pulse; the own timer only makes
    // the first firing at once.
    FPulse = &TPulse::For(FClock, FInterval);
    FPulse->Join(this);
    if (now) {
        FTimer->setSingleShot(true);
        FTimer->setTimerType(Qt::PreciseTimer);
        FTimer->start(0);
    }
}

void TClockTimer::SetEnabled(bool enabled)
{
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    Restart(true);
}

void TClockTimer::Start()
{
    FEnabled = true;
    Restart(true);
}

void TClockTimer::StartOnNextBoundary()
{
    FEnabled = true;
    Restart(false);
}

void TClockTimer::SetInterval(int ms)
{
    SetInterval(ms, FAlign);
}

void TClockTimer::SetInterval(int ms, TAlign align)
{
    if (ms == FInterval && align == FAlign)
        return;
    FInterval = ms;
    FAlign = align;
    if (FEnabled)
        Restart(false);
}

bool TClockTimer::Due() const
{
    return FEnabled && FClock.TickMs() >= FDue;
}

void TClockTimer::Fire()
{
    FDue = FClock.TickMs() + uint64_t(NextDelay());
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
