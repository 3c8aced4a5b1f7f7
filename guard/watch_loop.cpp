#include "guard/watch_loop.h"

#include "core/base/message_box.h"

namespace kelvoro::guard {

bool WatchCounter::Count(os::PingOutcome outcome)
{
    switch (outcome) {
    case os::PingOutcome::Healthy:
        count_ = 0;
        return false;
    case os::PingOutcome::Gone:
    case os::PingOutcome::Unhealthy:
        count_ = kTolerated;  // the next step makes it one too many
        break;
    case os::PingOutcome::TimedOut:
        break;
    }
    if (++count_ <= kTolerated)
        return false;
    count_ = 0;
    return true;
}

void WatchLoop(WatchTarget& target, const GuardContext& ctx)
{
    WatchCounter counter;
    for (;;) {
        ctx.sleep(ctx.timings.pollIntervalMs);
        if (!target.SessionAlive())
            return;
        if (!counter.Count(target.Ping().outcome))
            continue;
        // A program that died with the session stays down.
        if (!target.SessionAlive())
            return;
        const QString error = target.RestartMainProgram();
        if (!error.isEmpty())
            MyMessageBox(QStringLiteral("Unable to restart Kelvoro. Error: ") + error, QStringLiteral("Kelvoro Watchdog"),
                         MB_ICONERROR);
    }
}

} // namespace kelvoro::guard
