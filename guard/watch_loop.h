#pragma once
// WatchCounter and WatchLoop: the guard's watch mode. Every poll interval
// it asks the watched program whether it is alive, counts the bad answers
// and restarts the program:
// - at once when the program is gone or answers that it is unhealthy; between
//   polls the loop waits on the program's end itself, so a program that dies
//   is restarted without waiting for the next poll;
// - on the 21st poll in a row that got no answer in time (about 52 s of a
//   stuck program with the default timings); one good answer resets the count.
// A freshly restarted program is not polled while it settles (it may be busy
// starting), but its end is still waited on: one that dies again during the
// settle is restarted at once.
#include "guard/guard_context.h"

#include "platform/os/watchdog_socket.h"

#include <QString>

namespace kelvoro::guard {

class WatchCounter {
public:
    // Bad polls that are tolerated in a row.
    static constexpr int kTolerated = 20;

    // Counts one poll; true when the program must be restarted now (the
    // count then starts again from 0).
    bool Count(os::PingOutcome outcome);

private:
    int count_ = 0;
};

// The watched program as the loop sees it.
class WatchTarget {
public:
    virtual ~WatchTarget() = default;
    // One liveness poll.
    virtual os::PingResult Ping() = 0;
    // Waits up to ms for the watched program to end; true as soon as it has
    // ended (or when there is none to wait on). This one cannot see the
    // program end: it only waits.
    virtual bool WaitForExit(int ms, const GuardContext& ctx)
    {
        ctx.sleep(ms);
        return false;
    }
    // Ends the watched program and starts it again in resume mode; "" on
    // success (also when it decided not to start), else the error text.
    virtual QString RestartMainProgram() = 0;
    // False once the user's graphical session has ended.
    virtual bool SessionAlive() = 0;
};

// Polls until the user's session ends (the only way it returns). A failed
// restart is shown in a message box ("Unable to restart Kelvoro. Error: …",
// caption "Kelvoro Watchdog"); watching goes on after it is closed.
void WatchLoop(WatchTarget& target, const GuardContext& ctx);

} // namespace kelvoro::guard
