/*
 * Builds the waits and the working parts that the guard's modes run with. ForThisProcess puts
 * together the timings, the clock, a blocking sleep and the session as they are when it is called.
 * The timings begin as the defaults in the struct, and Parse overwrites those that the text names,
 * then enforces the lower limits.
 */
#include "guard/guard_context.h"

#include "platform/os/watchdog_socket.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kelvoro::guard {

GuardTimings GuardTimings::FromEnvironment()
{
    GuardTimings t;
    if (const char* text = std::getenv("KELVORO_GUARD_TIMINGS"))
        t.Parse(text);
    return t;
}

void GuardTimings::Parse(const std::string& text)
{
    struct Field {
        const char* name;
        int GuardTimings::*value;
    };
    static const Field fields[] = {
        {"poll", &GuardTimings::pollIntervalMs},     {"reply", &GuardTimings::replyTimeoutMs},
        {"ready", &GuardTimings::readyWaitMs},       {"settle", &GuardTimings::settleMs},
        {"oldexit", &GuardTimings::oldExitWaitMs},   {"grace", &GuardTimings::restartGraceMs},
        {"restartexit", &GuardTimings::restartExitWaitMs}, {"pause", &GuardTimings::afterExitMs},
        {"setup", &GuardTimings::setupWaitMs},
    };
    size_t i = 0;
    // An empty text or a trailing comma gives an empty item, which has no '=' and is skipped;
    // after the last item i is size + 1, which ends the loop.
    while (i <= text.size()) {
        size_t end = text.find(',', i);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(i, end - i);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            const int32_t ms = os::ParseDecimal(item.substr(eq + 1), -1);
            for (const Field& f : fields) {
                if (ms >= 0 && item.compare(0, eq, f.name) == 0 && eq == std::char_traits<char>::length(f.name))
                    this->*f.value = ms;
            }
        }
        i = end + 1;
    }
    // Applied after all items, so "poll=5,pause=0" gives a poll of 10 ms but keeps the pause at 0.
    pollIntervalMs = std::max(pollIntervalMs, 10);
    replyTimeoutMs = std::max(replyTimeoutMs, 10);
}

GuardContext GuardContext::ForThisProcess()
{
    GuardContext ctx;
    ctx.timings = GuardTimings::FromEnvironment();
    ctx.clock = &SystemClock();
    ctx.sleep = [](int ms) {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    ctx.session = GraphicalSession::FromEnvironment();
    ctx.elevate = ::geteuid() != 0;
    return ctx;
}

} // namespace kelvoro::guard
