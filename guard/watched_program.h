#pragma once
// WatchedProgram: the running Kelvoro that the guard watches, held through a
// pidfd from the moment it was checked (or started), so that polls, kills and
// waits always reach that process and never one that took over its pid.
#include "guard/watch_loop.h"

#include "platform/os/process.h"
#include "platform/os/watchdog_socket.h"

#include <string>

namespace kelvoro::guard {

class WatchedProgram : public WatchTarget {
public:
    // Watches pid when it is a running process of this user whose executable
    // is exePath; anything else (pid ≤ 1, gone, another program) is held as
    // "gone", so the first poll starts exePath and nothing is signalled.
    WatchedProgram(const GuardContext& ctx, std::string exePath, pid_t pid);

    os::PingResult Ping() override;
    // Waits on the watched program's pidfd (in real time). With no program
    // held (none was found, or starting one failed) it waits the whole time
    // and then reports it gone.
    bool WaitForExit(int ms, const GuardContext& ctx) override;
    // Kills the watched program and waits (bounded) until it has ended, so
    // its successor never meets it; starts exePath "+?wdog_resume" <own pid>
    // and waits until the new one's socket answers (the loop then lets it
    // settle).
    QString RestartMainProgram() override;
    bool SessionAlive() override { return ctx_.session.Alive(); }

private:
    void EndCurrent();

    const GuardContext& ctx_;
    std::string exe_;
    os::ForeignProcess foreign_;  // the program that started this guard
    os::ChildProcess child_;      // or the one this guard started since
    os::WatchdogPinger pinger_;
};

} // namespace kelvoro::guard
