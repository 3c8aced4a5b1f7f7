#include "guard/watch_loop.h"

#include "core/base/message_box.h"

#include <utility>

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
    bool settling = false;
    for (;;) {
        const bool ended = target.WaitForExit(settling ? ctx.timings.settleMs : ctx.timings.pollIntervalMs, ctx);
        const bool settled = std::exchange(settling, false) && !ended;
        if (!target.SessionAlive())
            return;
        if (settled)
            continue;  // the first poll comes one interval after the settle
        if (!counter.Count(ended ? os::PingOutcome::Gone : target.Ping().outcome))
            continue;
        // A program that died with the session stays down.
        if (!target.SessionAlive())
            return;
        const QString error = target.RestartMainProgram();
        if (!error.isEmpty())
            MyMessageBox(QStringLiteral("Unable to restart Kelvoro. Error: ") + error, QStringLiteral("Kelvoro Watchdog"),
                         MB_ICONERROR);
        else
            settling = true;
    }
}

} // namespace kelvoro::guard
