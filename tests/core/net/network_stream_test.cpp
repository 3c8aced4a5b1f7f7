// The stream client's rules that need no network: the health of a stream in
// simulated time, and the delay of a title announcement.
#include "core/net/network_stream.h"

#include "platform/audio/audio_types.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

using R = TStreamHealth::TReadings;

// Checks the verdicts of TStreamHealth and the results of TitleDelayMs with made-up readings, so
// no real waiting is needed. The health tests move a TTestClock by hand between calls of Check,
// since a verdict can depend on how long a bad reading has lasted. The order of calls matters: the
// first Check with a bad reading starts the count that later calls are measured against.
constexpr int64_t kFull = 50000;
const R kPlaying{kFull, audio::ACTIVE_PLAYING, 1};

TStreamHealth::TRules Rules(bool bufferCheck, bool disconnectTimeout)
{
    TStreamHealth::TRules r;
    r.BufferStateCheck = bufferCheck;
    r.StallTimeoutMs = 10000;
    r.UseDisconnectTimeout = disconnectTimeout;
    // A disconnected stream may play on for twice this, 2 * 5000 = 10000 ms, which happens to
    // equal the stall time-out; the 10000 and 10001 rows rest on both numbers.
    r.NetBufferMs = 5000;
    return r;
}

// Feeds the same readings at t = 0 and after `ms` more; returns the second answer.
bool After(TTestClock& clock, TStreamHealth& h, const R& r, const TStreamHealth::TRules& rules, int ms)
{
    // Check stands first in the condition so that it runs whatever the readings are, as it starts
    // the timers. The alternatives are the readings that fail at once: a stopped channel, or a
    // lost connection with an empty buffer.
    EXPECT_TRUE(h.Check(r, rules) || r.Active == audio::ACTIVE_STOPPED || (r.Connected != 1 && r.BufferBytes == 0));
    clock.Advance(ms);
    return h.Check(r, rules);
}

TEST(StreamHealth, Rules)
{
    struct Case {
        const char* name;
        R readings;
        bool bufferCheck;
        bool disconnectTimeout;
        int afterMs;
        bool healthy;
    };
    const Case cases[] = {
        {"playing and connected", kPlaying, true, true, 60000, true},
        {"stopped", {kFull, audio::ACTIVE_STOPPED, 0}, false, false, 0, false},
        {"stalled up to the time-out", {kFull, audio::ACTIVE_STALLED, 1}, false, false, 10000, true},
        {"stalled longer", {kFull, audio::ACTIVE_STALLED, 1}, false, false, 10001, false},
        {"empty buffer, check off", {0, audio::ACTIVE_PLAYING, 1}, false, false, 60000, true},
        {"empty buffer up to the time-out", {0, audio::ACTIVE_PLAYING, 1}, true, false, 10000, true},
        {"empty buffer longer", {0, audio::ACTIVE_PLAYING, 1}, true, false, 10001, false},
        {"disconnected, buffer empty", {0, audio::ACTIVE_PLAYING, 0}, false, false, 0, false},
        {"disconnected, buffer plays, no time-out", {kFull, audio::ACTIVE_PLAYING, 0}, false, false, 600000, true},
        {"disconnected up to twice the buffer", {kFull, audio::ACTIVE_PLAYING, 0}, false, true, 10000, true},
        {"disconnected longer than twice the buffer", {kFull, audio::ACTIVE_PLAYING, 0}, false, true, 10001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTestClock clock;
        TStreamHealth h(clock);
        EXPECT_EQ(After(clock, h, c.readings, Rules(c.bufferCheck, c.disconnectTimeout), c.afterMs), c.healthy);
    }
}

TEST(StreamHealth, RecoveryResetsTheTimers)
{
    TTestClock clock;
    TStreamHealth h(clock);
    const auto rules = Rules(true, true);
    // Stalled and empty together, so one good reading has to clear both counts.
    const R stalledEmpty{0, audio::ACTIVE_STALLED, 1};
    EXPECT_TRUE(h.Check(stalledEmpty, rules));
    clock.Advance(9000);
    EXPECT_TRUE(h.Check(kPlaying, rules)); // data came back
    clock.Advance(9000);
    // This is 18000 ms after the first stall: a count left over from it would be past 10000 and
    // fail here.
    EXPECT_TRUE(h.Check(stalledEmpty, rules)); // a new stall starts counting from here
    clock.Advance(9000);
    EXPECT_TRUE(h.Check(stalledEmpty, rules));
    clock.Advance(1001);
    EXPECT_FALSE(h.Check(stalledEmpty, rules));

    // A reconnection of the same stream ends the disconnection count.
    const R disconnected{kFull, audio::ACTIVE_PLAYING, 0};
    TStreamHealth d(clock);
    EXPECT_TRUE(d.Check(disconnected, rules));
    clock.Advance(9000);
    EXPECT_TRUE(d.Check(kPlaying, rules));
    EXPECT_TRUE(d.Check(disconnected, rules));
    clock.Advance(9000);
    // Now 18000 ms after the first disconnection but only 9000 after the second, which is under
    // the limit of 10000.
    EXPECT_TRUE(d.Check(disconnected, rules));
}

TEST(TitleDelay, IsTheAudioWaitingInTheBuffer)
{
    // The delay is the filled share of the buffer times its length: 5000 * 40000 / 80000 = 2500
    // ms. By the same sum 96000 bytes would give 6000.
    EXPECT_EQ(TitleDelayMs(5000, 40000, 80000), 2500);
    EXPECT_EQ(TitleDelayMs(5000, 80000, 80000), 5000);
    EXPECT_EQ(TitleDelayMs(5000, 96000, 80000), 5000); // one chunk over the size: capped
    EXPECT_EQ(TitleDelayMs(5000, 0, 80000), 0);         // everything played: at once
    EXPECT_EQ(TitleDelayMs(5000, -1, -1), 0);           // no channel
    EXPECT_EQ(TitleDelayMs(0, 40000, 80000), 0);
}

} // namespace
