#include "tests/support/fatal_signal_report.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace kelvoro::test {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// Room for the report when the stack itself was what overflowed.
alignas(16) char g_altStack[64 * 1024];

// Nothing here allocates: the text is formatted into a buffer on the stack
// and written in one go, and the unwinder was loaded at installation.
void Report(int sig, siginfo_t* info, void*)
{
    char line[160];
    // The code tells a fault (a bus error's BUS_ADRERR, say) from a signal
    // another process sent (SI_USER, whose "address" is then its sender).
    const int n = std::snprintf(line, sizeof line,
        "\n*** Fatal signal %d (%s, code %d) at address %p in thread %ld; backtrace:\n", sig, sigdescr_np(sig),
        info ? info->si_code : 0, info ? info->si_addr : nullptr, long(syscall(SYS_gettid)));
    if (n > 0)
        (void)!write(STDERR_FILENO, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    // SA_RESETHAND gave the signal its default action back, and SA_NODEFER
    // leaves it unblocked: raised again, it ends the process as it would
    // have without this report (also when another process sent it).
    raise(sig);
}

} // namespace

void InstallFatalSignalReport()
{
    // The first backtrace loads the unwinder: done here, not in the handler.
    void* warmUp[1];
    backtrace(warmUp, 1);
    stack_t alt {};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    sigaltstack(&alt, nullptr);
    struct sigaction sa { };
    sa.sa_sigaction = Report;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
}

} // namespace kelvoro::test
