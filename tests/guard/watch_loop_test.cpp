/*
 * Runs the watchdog's loop against fake programs and checks when it restarts them. Each fake is a
 * WatchTarget: the loop pings it, restarts it through RestartMainProgram and returns once
 * SessionAlive turns false, so a fake must reach a state that ends its session or the test would
 * hang. Time comes from a test clock that sleeping merely advances; only the scripted program
 * works over a real socket. The last test checks the parsing of timing overrides without running
 * the loop.
 */
#include "guard/watch_loop.h"

#include "core/base/message_box.h"
#include "platform/os/process.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>

using namespace kelvoro;
using namespace kelvoro::guard;
using os::PingOutcome;
using os::PingResult;

namespace {

GuardContext TestContext(TTestClock& clock)
{
    GuardContext ctx;
    ctx.clock = &clock;
    // The lambda holds a reference, so the clock must outlive the context and its copies.
    ctx.sleep = [&clock](int ms) { clock.Advance(ms); };
    return ctx;
}

// The watched program acted by this test over a real socket: each poll's
// ping is answered by one step of a script.
//   o  answers 1 (healthy)          z  answers 0 (unhealthy)
//   t  stays silent (time-out)      l  answers only the ping before (late)
//   g  closes the connection and stops listening until the next restart
class ScriptedProgram : public WatchTarget {
public:
    explicit ScriptedProgram(std::string script) : script_(std::move(script))
    {
        // The test process plays both sides: the pinger is told to watch this very process, and
        // Listen opens the socket under the same process id.
        EXPECT_EQ(self_.Open(::getpid()), 0);
        pinger_.Watch(::getpid(), self_.Pidfd());
        Listen();
    }
    ~ScriptedProgram() override
    {
        CloseAll();
    }

    // Plays both ends of one poll. The pinger blocks until it has an outcome, so it runs on a
    // second thread while this one accepts, reads and answers.
    PingResult Ping() override
    {
        // Past the end of the script the socket is left alone. A healthy answer causes no restart,
        // so the recorded list holds only what the script brought about.
        if (step_ >= script_.size()) {
            ended_ = true;
            return {PingOutcome::Healthy, 1, {}};
        }
        // The step moves on before the action runs, so a restart records the number of the poll
        // that caused it, counted from 1: in "oog" the g has index 2 and the restart records 3.
        const char action = script_[step_++];
        auto answer = std::async(std::launch::async, [this] { return pinger_.Ping(40); });
        // One connection serves successive polls. Only after CloseAll has set it to -1 is a new
        // one accepted, and that needs a restart to have opened the listener again.
        if (conn_ < 0 && listener_ && Readable(listener_->Fd()))
            conn_ = ::accept4(listener_->Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        uint64_t seq = 0;
        char buf[64] = {};
        // One byte of the zeroed buffer is held back so that strtoull finds a terminator. The
        // number is read from behind the first five characters.
        if (conn_ >= 0 && Readable(conn_) && ::read(conn_, buf, sizeof buf - 1) > 0)
            seq = std::strtoull(buf + 5, nullptr, 10);
        std::string reply;
        switch (action) {
        case 'o': reply = "PONG " + std::to_string(seq) + " 1\n"; break;
        case 'z': reply = "PONG " + std::to_string(seq) + " 0\n"; break;
        case 'l': reply = "PONG " + std::to_string(seq - 1) + " 1\n"; break;
        case 'g': CloseAll(); break;
        default: break;
        }
        // Steps t and g leave the reply empty, so nothing is written to a connection that g has
        // just closed.
        if (!reply.empty()) {
            EXPECT_EQ(::write(conn_, reply.data(), reply.size()), ssize_t(reply.size()));
        }
        // Waiting for the result here means that no ping is still running when the next step or a
        // restart touches the sockets.
        return answer.get();
    }
    QString RestartMainProgram() override
    {
        restarts_.push_back(int(step_));
        // Only g takes the listener away. After z or a row of time-outs it still stands, and the
        // open connection carries over the restart.
        if (!listener_)
            Listen();
        return {};
    }
    bool SessionAlive() override { return !ended_; }

    const std::vector<int>& Restarts() const { return restarts_; }

private:
    static bool Readable(int fd)
    {
        // A listening socket counts as readable when a connection waits, so this serves both
        // accept and read. The limit of 2 s keeps a missing ping from blocking the test for ever.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 2000) == 1;
    }
    // The ASSERT macros return from the function they stand in and need it to be void, so this
    // work cannot sit in the constructor itself.
    void Listen()
    {
        std::string folder;
        ASSERT_EQ(os::WatchdogSocketFolder(true, folder), 0);
        path_ = os::WatchdogSocketPath(folder, ::getpid());
        ::unlink(path_.c_str());
        // The path must be free by now: binding a Unix socket to an existing file fails.
        listener_ = std::make_unique<test::LocalListener>(path_, 4);
        ASSERT_TRUE(listener_->Listening());
    }
    // Leaves the state that Ping and RestartMainProgram test for. A second call does nothing, as
    // when the destructor follows a final g.
    void CloseAll()
    {
        if (conn_ >= 0)
            ::close(conn_);
        conn_ = -1;
        listener_.reset();
    }

    std::string script_;
    size_t step_ = 0;
    bool ended_ = false;
    std::vector<int> restarts_;
    os::ForeignProcess self_;
    os::WatchdogPinger pinger_;
    std::string path_;
    std::unique_ptr<test::LocalListener> listener_;
    int conn_ = -1;
};

// Kept out of line: inlined into the concatenations below, GCC 12 warns of a
// copy past a short string's buffer that never happens (-Warray-bounds).
[[gnu::noinline]] std::string Times(char c, int n)
{
    return std::string(size_t(n), c);
}

TEST(WatchLoop, CountsScriptedAnswersOverARealSocketAndRestartsByTheRules)
{
    QTemporaryDir runtime;
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toStdString());
    struct Case {
        const char* name;
        std::string script;
        // The number of polls made when each restart came.
        std::vector<int> restartsAfterPoll;
    };
    // The limit is 21 time-outs in a row. In the case with 5 t, z and 20 t, poll 6 restarts and
    // the 20 that follow stay below the limit; had the count kept its 5, poll 22 would have
    // restarted too.
    const Case cases[] = {
        {"a healthy program is left alone", "oooooo", {}},
        {"20 time-outs in a row are borne", "o" + Times('t', 20) + "o", {}},
        {"the 21st time-out in a row restarts", Times('t', 21) + "o", {21}},
        {"one answer in between starts the count again", Times('t', 20) + "o" + Times('t', 20), {}},
        {"late answers are time-outs, never answers", Times('l', 21), {21}},
        {"a late answer does not start the count again", Times('t', 20) + "l", {21}},
        {"a gone program is restarted at once", "oog", {3}},
        {"reply 0 restarts at once", "oz", {2}},
        {"reply 0 after time-outs restarts at once", Times('t', 19) + "z", {20}},
        {"after a restart the count starts from nothing", Times('t', 5) + "z" + Times('t', 20) + "o", {6}},
        {"each gone poll restarts again", "gg", {1, 2}},
    };
    for (const Case& c : cases) {
        TTestClock clock;
        GuardContext ctx = TestContext(clock);
        ctx.timings.replyTimeoutMs = 40;
        ScriptedProgram program(c.script);
        WatchLoop(program, ctx);
        EXPECT_EQ(program.Restarts(), c.restartsAfterPoll) << c.name;
    }
}

// A program that stops answering at a given moment; no sockets.
class StuckProgram : public WatchTarget {
public:
    StuckProgram(TTestClock& clock, int replyTimeoutMs) : clock_(clock), timeout_(replyTimeoutMs) {}
    PingResult Ping() override
    {
        // Nothing really waits here, so the time a silent program costs the loop is added by hand.
        clock_.Advance(timeout_);
        return {PingOutcome::TimedOut, 0, {}};
    }
    QString RestartMainProgram() override
    {
        restartedAt_ = clock_.TickMs();
        return {};
    }
    bool SessionAlive() override { return restartedAt_ == 0; }
    uint64_t restartedAt_ = 0;

private:
    TTestClock& clock_;
    int timeout_;
};

TEST(WatchLoop, StuckProgramIsRestartedAfterAboutFiftyTwoSecondsWithTheDefaultTimings)
{
    TTestClock clock;
    const GuardContext ctx = TestContext(clock);
    const uint64_t start = clock.TickMs();
    StuckProgram program(clock, ctx.timings.replyTimeoutMs);
    WatchLoop(program, ctx);
    // 21 rounds of a 1500 ms pause and a 1000 ms reply wait make 52500 ms; no further pause
    // follows the last time-out.
    EXPECT_EQ(program.restartedAt_ - start, 21u * (1500u + 1000u));
}

// A program that dies at given moments (ms after the loop starts) and
// answers every poll; the loop ends at endMs.
class DyingProgram : public WatchTarget {
public:
    DyingProgram(TTestClock& clock, std::vector<uint64_t> deaths, uint64_t endMs)
        : clock_(clock), start_(clock.TickMs()), deaths_(std::move(deaths)), end_(endMs)
    {
    }
    PingResult Ping() override
    {
        pings.push_back(Now());
        return {PingOutcome::Healthy, 1, {}};
    }
    bool WaitForExit(int ms, const GuardContext&) override
    {
        // A death due by the end of this wait cuts it short: waiting 1500 ms from 4500 with a
        // death at 5000 advances the clock by 500. The deaths must be in ascending order, and each
        // is reported once.
        if (next_ < deaths_.size() && deaths_[next_] <= Now() + uint64_t(ms)) {
            clock_.Advance(int64_t(deaths_[next_++] - Now()));
            return true;
        }
        clock_.Advance(ms);
        return false;
    }
    QString RestartMainProgram() override
    {
        restarts.push_back(Now());
        return {};
    }
    bool SessionAlive() override { return Now() < end_; }

    std::vector<uint64_t> pings, restarts;

private:
    uint64_t Now() const { return clock_.TickMs() - start_; }
    TTestClock& clock_;
    uint64_t start_;
    std::vector<uint64_t> deaths_;
    size_t next_ = 0;
    uint64_t end_;
};

TEST(WatchLoop, ADeathIsMetAtOnceBetweenPollsAndDuringTheSettleButASettlingProgramIsNotPolled)
{
    TTestClock clock;
    const GuardContext ctx = TestContext(clock);  // poll 1500 ms, settle 20000 ms
    // Dies between the third and fourth poll, then again 3 s into the settle
    // of its successor.
    DyingProgram program(clock, {5000, 8000}, 32000);
    // The settle begun at 5000 is cut short at 8000. The next one lasts until 28000, so polls
    // follow at 29500 and 31000, and the session is over before 32500.
    WatchLoop(program, ctx);
    EXPECT_EQ(program.restarts, (std::vector<uint64_t>{5000, 8000}));
    // Polled before the first death, then only once the second successor has
    // settled.
    EXPECT_EQ(program.pings, (std::vector<uint64_t>{1500, 3000, 4500, 29500, 31000}));
}

// Gone at every poll; restarts as scripted; the session as scripted.
class GoneProgram : public WatchTarget {
public:
    std::vector<QString> restartErrors;      // one per restart; the loop ends after the last
    bool sessionEndsBeforeRestart = false;
    int restarts = 0;
    int polls = 0;

    PingResult Ping() override
    {
        ++polls;
        return {PingOutcome::Gone, 0, "no socket"};
    }
    QString RestartMainProgram() override { return restartErrors[size_t(restarts++)]; }
    bool SessionAlive() override
    {
        // The session ends between the poll that finds the program gone and the restart that would
        // answer it.
        if (sessionEndsBeforeRestart)
            return polls == 0;
        return restarts < int(restartErrors.size());
    }
};

TEST(WatchLoop, FailedRestartIsShownAndWatchingGoesOnButNothingStartsIntoAnEndedSession)
{
    test::MessageBoxRecorder boxes;
    TTestClock clock;
    const GuardContext ctx = TestContext(clock);

    GoneProgram failing;
    // The first restart fails and must show a box; the loop then polls again, and the second one
    // succeeds and ends the session.
    failing.restartErrors = {QStringLiteral("System Error.  Code: 2.\nNo such file or directory"), QString()};
    WatchLoop(failing, ctx);
    EXPECT_EQ(failing.restarts, 2);
    const QList<test::ShownBox> shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text,
              QStringLiteral("Unable to restart Kelvoro. Error: System Error.  Code: 2.\nNo such file or directory"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("Kelvoro Watchdog"));
    EXPECT_EQ(shown[0].flags, int(MB_ICONERROR));

    GoneProgram sessionOver;
    sessionOver.restartErrors = {QString()};
    sessionOver.sessionEndsBeforeRestart = true;
    WatchLoop(sessionOver, ctx);
    EXPECT_EQ(sessionOver.polls, 1);
    EXPECT_EQ(sessionOver.restarts, 0);
}

TEST(GuardTimings, OverridesComeFromTheEnvironmentAndKeepTheirFloor)
{
    GuardTimings t;
    // A reply of 3 is raised to the floor of 10, while settle may be 0. Values that are no number,
    // negative or missing leave the defaults, and the unknown key and the empty item do not stop
    // the parsing before oldexit.
    t.Parse("poll=250,reply=3,settle=0,ready=x,bogus=7,setup=-5,grace=,,oldexit=1200");
    EXPECT_EQ(t.pollIntervalMs, 250);
    EXPECT_EQ(t.replyTimeoutMs, 10);
    EXPECT_EQ(t.settleMs, 0);
    EXPECT_EQ(t.readyWaitMs, 20000);
    EXPECT_EQ(t.setupWaitMs, 360000);
    EXPECT_EQ(t.restartGraceMs, 2000);
    EXPECT_EQ(t.oldExitWaitMs, 1200);

    test::ScopedEnv env("KELVORO_GUARD_TIMINGS", std::string("pause=7,restartexit=300"));
    const GuardTimings fromEnv = GuardTimings::FromEnvironment();
    EXPECT_EQ(fromEnv.afterExitMs, 7);
    EXPECT_EQ(fromEnv.restartExitWaitMs, 300);
    EXPECT_EQ(fromEnv.pollIntervalMs, 1500);
}

} // namespace
