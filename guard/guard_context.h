#pragma once
// GuardTimings and GuardContext: the waits of Kelvoro_guard and what its
// modes are given to act with (clock, sleep, the user's session, how the
// setup gets administrator rights), so tests can run them in short or
// simulated time.
#include "guard/graphical_session.h"

#include "core/threads/clock.h"

#include <functional>
#include <string>

namespace kelvoro::guard {

struct GuardTimings {
    int pollIntervalMs = 1500;      // between two liveness polls
    int replyTimeoutMs = 1000;      // for the answer to one poll
    int readyWaitMs = 20000;        // for a restarted program to open its socket
    int settleMs = 20000;           // then left alone before the next poll
    int oldExitWaitMs = 10000;      // for a killed program to end before its successor starts
    int restartGraceMs = 2000;      // "--restart": for the program to end by itself
    int restartExitWaitMs = 10000;  // restart modes: for the program to end
    int afterExitMs = 100;          // restart modes: pause after it ended
    int setupWaitMs = 360000;       // for the setup to finish

    // The defaults with overrides from KELVORO_GUARD_TIMINGS (see Parse).
    static GuardTimings FromEnvironment();
    // Applies "name=ms,name=ms,…" overrides (names: poll, reply, ready,
    // settle, oldexit, grace, restartexit, pause, setup). Unknown names and
    // values that are not numbers are ignored; polls and answers get at
    // least 10 ms.
    void Parse(const std::string& text);
};

struct GuardContext {
    GuardTimings timings;
    TClock* clock = &SystemClock();
    // Blocks for the given milliseconds (tests advance a test clock instead).
    std::function<void(int ms)> sleep;
    GraphicalSession session;
    // Whether the setup gets administrator rights through the elevation
    // program; false when the guard already runs as root.
    bool elevate = true;

    // The real one: environment timings, the system clock, a real sleep,
    // the session the guard was started in.
    static GuardContext ForThisProcess();
};

} // namespace kelvoro::guard
