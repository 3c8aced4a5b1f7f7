#include "guard/watched_program.h"

#include "core/base/general_routines.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvoro::guard {

namespace {

// How often a restarted program's socket is tried while it starts.
constexpr int kReadyStepMs = 50;

} // namespace

WatchedProgram::WatchedProgram(const GuardContext& ctx, std::string exePath, pid_t pid)
    : ctx_(ctx), exe_(std::move(exePath))
{
    if (foreign_.Open(pid, exe_) == 0)
        pinger_.Watch(pid, foreign_.Pidfd());
}

os::PingResult WatchedProgram::Ping()
{
    return pinger_.Ping(ctx_.timings.replyTimeoutMs);
}

bool WatchedProgram::WaitForExit(int ms, const GuardContext& ctx)
{
    const int fd = child_.Valid() ? child_.Pidfd() : foreign_.Valid() ? foreign_.Pidfd() : -1;
    if (fd < 0) {
        ctx.sleep(ms);
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    const uint64_t deadline = ctx.clock->TickMs() + uint64_t(std::max(ms, 0));
    for (;;) {
        const uint64_t now = ctx.clock->TickMs();
        const int left = now >= deadline ? 0 : int(deadline - now);
        const int rc = ::poll(&p, 1, left);
        if (rc > 0)
            return true;  // a pidfd becomes readable when its process has ended
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

void WatchedProgram::EndCurrent()
{
    pinger_.Watch(0, -1);
    if (child_.Valid()) {
        child_.Signal(SIGKILL);
        if (child_.Wait(ctx_.timings.oldExitWaitMs) != 0)
            child_.Detach();
        child_ = os::ChildProcess();
    }
    if (foreign_.Valid()) {
        if (foreign_.Signal(SIGKILL) == 0)
            foreign_.WaitExit(ctx_.timings.oldExitWaitMs);
        foreign_.Close();
    }
}

QString WatchedProgram::RestartMainProgram()
{
    EndCurrent();
    if (!ctx_.session.Alive())
        return {};

    // In a session of its own, as the desktop would start it: on a crowded
    // machine the restarted program gets a share of the processors beside
    // everything else in the guard's session, and its start (the source and
    // the encoder open first) is not starved.
    os::SpawnOptions options;
    options.searchPath = false;
    options.newSession = true;
    os::ChildProcess child;
    const int rc = os::Spawn({exe_, os::kResumeSwitch, std::to_string(::getpid())}, options, child);
    if (rc != 0)
        return SysErrorMessageText(-rc);
    child_ = std::move(child);
    pinger_.Watch(child_.Pid(), child_.Pidfd());

    const uint64_t deadline = ctx_.clock->TickMs() + uint64_t(ctx_.timings.readyWaitMs);
    while (ctx_.clock->TickMs() < deadline && !child_.HasExited() && !pinger_.Connect())
        ctx_.sleep(kReadyStepMs);
    return {};
}

} // namespace kelvoro::guard
