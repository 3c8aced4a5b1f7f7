#pragma once
// KELVORO_VERIFY_OR_RECOVER: checks an invariant of the program's own state
// (a ring's indices, a handle slot's generation) and says what to do when it
// is broken, instead of going on with corrupt state:
//
//     KELVORO_VERIFY_OR_RECOVER(n <= ReadAvailable())
//     {
//         n = ReadAvailable();
//     }
//
// A broken invariant is counted (InvariantFailures, LastBrokenInvariant) and
// the block after the macro runs; the check itself takes no lock, allocates
// nothing and makes no system call, so real-time code may use it. Where the
// environment sets KELVORO_FATAL_INVARIANTS=1 (every test does), a broken
// invariant prints where it broke and aborts instead, so a test cannot pass
// over one. It is for the program's own mistakes only: bad input, a stale
// handle or a failing device are ordinary errors with their own reports.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvoro::os {

namespace invariant_detail {
inline std::atomic<uint64_t> failures{0};
inline std::atomic<const char*> lastCondition{nullptr};
inline std::atomic<const char*> lastFile{nullptr};
inline std::atomic<int> lastLine{0};
inline std::atomic<int> fatal{-1}; // -1: not read from the environment yet
} // namespace invariant_detail

// Any thread. Whether a broken invariant aborts the program.
inline bool InvariantsFatal()
{
    int f = invariant_detail::fatal.load(std::memory_order_relaxed);
    if (f < 0) {
        const char* v = std::getenv("KELVORO_FATAL_INVARIANTS");
        f = v && std::strcmp(v, "1") == 0 ? 1 : 0;
        invariant_detail::fatal.store(f, std::memory_order_relaxed);
    }
    return f == 1;
}

// Any thread. Overrides the environment (tests of the recovery itself).
inline void SetInvariantsFatal(bool fatal) { invariant_detail::fatal.store(fatal ? 1 : 0); }

// Any thread. How many invariants broke since the start.
inline uint64_t InvariantFailures() { return invariant_detail::failures.load(); }

// Any thread. The condition and place of the last broken invariant ("" and 0 when none broke).
struct BrokenInvariant {
    const char* condition = "";
    const char* file = "";
    int line = 0;
};
inline BrokenInvariant LastBrokenInvariant()
{
    const char* c = invariant_detail::lastCondition.load();
    const char* f = invariant_detail::lastFile.load();
    return {c ? c : "", f ? f : "", c ? invariant_detail::lastLine.load() : 0};
}

// Called by the macro only. Always true, so the recovery block runs.
[[gnu::cold]] inline bool InvariantBroken(const char* condition, const char* file, int line)
{
    invariant_detail::failures.fetch_add(1);
    invariant_detail::lastLine.store(line);
    invariant_detail::lastFile.store(file);
    invariant_detail::lastCondition.store(condition);
    if (InvariantsFatal()) {
        std::fprintf(stderr, "Invariant broken at %s:%d: %s\n", file, line, condition);
        std::abort();
    }
    return true;
}

} // namespace kelvoro::os

#define KELVORO_VERIFY_OR_RECOVER(cond)                                                                                \
    if (__builtin_expect(!(cond), 0) && ::kelvoro::os::InvariantBroken(#cond, __FILE__, __LINE__))
