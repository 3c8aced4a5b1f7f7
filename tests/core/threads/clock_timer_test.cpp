#include "core/threads/clock_timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvoro;

namespace {

using TDrive = TClockTimer::TDrive;
using TAlign = TClockTimer::TAlign;

// The test clock at a whole second of its wall time.
const QDateTime kStart(QDate(2026, 1, 5), QTime(10, 0));

std::vector<std::string> gErrors;

void RecordError(const std::exception& e)
{
    gErrors.push_back(e.what());
}

struct TTimerRig {
    explicit TTimerRig(int intervalMs, bool enabled, TAlign align = TAlign::None, TDrive drive = TDrive::Manual)
        : Timer(Clock, drive, intervalMs, enabled, [this] { OnTimer(); }, RecordError, align)
    {
        gErrors.clear();
    }
    // Ms from now to the next firing.
    int64_t DueIn() const { return int64_t(Timer.DueTick() - Clock.TickMs()); }

    TTestClock Clock {kStart};
    int Fired = 0;
    std::function<void()> OnTimer = [this] { ++Fired; };
    TClockTimer Timer;
};

TEST(TClockTimer, EnablingRestartingAndNewIntervalsStartAFreshInterval)
{
    struct TStep {
        const char* what;
        int64_t advanceMs; // before the action
        std::function<void(TClockTimer&)> action;
        bool enabled;
        int64_t dueIn; // ms from now to the next firing, while enabled
    };
    const TStep steps[] = {
        {"made enabled", 0, [](TClockTimer&) {}, true, 1000},
        {"enabling again changes nothing", 400, [](TClockTimer& t) { t.SetEnabled(true); }, true, 600},
        {"start restarts a running timer", 0, [](TClockTimer& t) { t.Start(); }, true, 1000},
        {"the same interval changes nothing", 300, [](TClockTimer& t) { t.SetInterval(1000); }, true, 700},
        {"a new interval restarts", 0, [](TClockTimer& t) { t.SetInterval(250); }, true, 250},
        {"disabled", 100, [](TClockTimer& t) { t.SetEnabled(false); }, false, 0},
        {"a new interval while disabled waits", 0, [](TClockTimer& t) { t.SetInterval(500); }, false, 0},
        {"enabled again after a while", 5000, [](TClockTimer& t) { t.SetEnabled(true); }, true, 500},
    };
    TTimerRig rig(1000, true);
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.what);
        rig.Clock.Advance(s.advanceMs);
        s.action(rig.Timer);
        EXPECT_EQ(rig.Timer.Enabled(), s.enabled);
        if (s.enabled) {
            EXPECT_EQ(rig.DueIn(), s.dueIn);
        }
    }
    EXPECT_EQ(rig.Fired, 0) << "the manual drive fires only when told";
}

TEST(TClockTimer, IsDueFromItsTickOnAndOnlyWhileEnabled)
{
    TTimerRig rig(250, true);
    int fired = 0;
    for (int ms = 0; ms < 1000; ++ms) {
        rig.Clock.Advance(1);
        if (rig.Timer.Due()) {
            rig.Timer.Fire();
            ++fired;
            EXPECT_EQ(rig.DueIn(), 250) << "at " << ms + 1 << " ms";
        }
    }
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(rig.Fired, 4);
    rig.Timer.SetEnabled(false);
    rig.Clock.Advance(10000);
    EXPECT_FALSE(rig.Timer.Due());
}

TEST(TClockTimer, AnAlignedTimerFiresAtOnceThenJustAfterEachWholeInterval)
{
    constexpr int m = TClockTimer::kAlignMarginMs;
    struct TCase {
        int64_t into; // ms past a whole second when it fires
        int64_t dueIn;
    };
    const TCase cases[] = {
        {0, m},
        {m - 2, 2}, // within the margin: this second's firing is still to come
        {m, 1000},
        {m + 1, 999},
        {999, m + 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.into);
        TTimerRig rig(1000, false, TAlign::Utc);
        rig.Clock.SetNow(kStart.addMSecs(c.into));
        rig.Timer.SetEnabled(true);
        EXPECT_TRUE(rig.Timer.Due()) << "the first firing comes at once";
        rig.Timer.Fire();
        EXPECT_EQ(rig.DueIn(), c.dueIn);
        EXPECT_EQ(rig.Fired, 1);
    }
    // A minute on the boundaries: one firing a second, each just after it.
    TTimerRig rig(1000, true, TAlign::Utc);
    rig.Timer.Fire();
    for (int i = 0; i < 60; ++i) {
        rig.Clock.Advance(rig.DueIn());
        ASSERT_TRUE(rig.Timer.Due());
        rig.Timer.Fire();
        EXPECT_EQ(rig.Clock.Now().time().msec(), m);
    }
    EXPECT_EQ(rig.Fired, 61);
}

TEST(TClockTimer, AnAlignedTimerStartedOnTheNextBoundaryOrGivenANewPaceWaitsForIt)
{
    constexpr int m = TClockTimer::kAlignMarginMs;
    TTimerRig rig(1000, false, TAlign::Utc);
    rig.Clock.SetNow(kStart.addMSecs(300));
    rig.Timer.StartOnNextBoundary();
    EXPECT_TRUE(rig.Timer.Enabled());
    EXPECT_EQ(rig.DueIn(), 700 + m);

    // A quick pace in step with the caller, then whole seconds again.
    rig.Timer.SetInterval(250, TAlign::None);
    EXPECT_EQ(rig.DueIn(), 250);
    rig.Clock.Advance(250);
    rig.Timer.Fire();
    EXPECT_EQ(rig.DueIn(), 250) << "unaligned: one interval after the last firing";
    rig.Timer.SetInterval(1000, TAlign::Utc);
    EXPECT_FALSE(rig.Timer.Due()) << "a new pace does not fire at once";
    EXPECT_EQ(rig.DueIn(), 450 + m);
}

TEST(TClockTimer, AHandlersExceptionIsReportedAndTheTimerGoesOn)
{
    TTimerRig rig(100, true);
    rig.OnTimer = [] { throw std::runtime_error("disk gone"); };
    rig.Clock.Advance(100);
    rig.Timer.Fire();
    EXPECT_EQ(gErrors, std::vector<std::string>({"disk gone"}));
    EXPECT_TRUE(rig.Timer.Enabled());
    EXPECT_EQ(rig.DueIn(), 100);
}

TEST(TClockTimer, TheQtDriveFiresThroughTheEventLoop)
{
    // An aligned timer's first firing is due at once: the event loop runs it
    // without waiting.
    TTimerRig rig(1000, false, TAlign::Utc, TDrive::Qt);
    rig.OnTimer = [&rig] {
        ++rig.Fired;
        rig.Timer.SetEnabled(false);
    };
    rig.Timer.SetEnabled(true);
    for (int i = 0; i < 1000 && rig.Fired == 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(rig.Fired, 1);
    EXPECT_FALSE(rig.Timer.Enabled());
}

// Counts the timer events QTimers receive: each is one wake-up of the thread
// for a timer.
class TTimerEventCount : public QObject {
public:
    TTimerEventCount() { QCoreApplication::instance()->installEventFilter(this); }
    ~TTimerEventCount() override { QCoreApplication::instance()->removeEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && qobject_cast<QTimer*>(watched))
            ++Count;
        return false;
    }
};

TEST(TClockTimer, AlignedQtTimersOfOneClockAndIntervalWakeTheThreadOnceABoundary)
{
    // On the system clock, 100 ms apart to keep the test short; the data
    // module's and the window's one-second timers work the same way.
    constexpr int kInterval = 100;
    std::vector<char> order;
    auto make = [&](char name, bool enabled) {
        return std::make_unique<TClockTimer>(
            SystemClock(), TDrive::Qt, kInterval, enabled, [&order, name] { order.push_back(name); }, RecordError,
            TAlign::Utc);
    };
    auto a = make('a', false);
    auto b = make('b', false);
    auto c = make('c', false);
    a->StartOnNextBoundary();
    b->StartOnNextBoundary();
    c->StartOnNextBoundary();
    c.reset(); // gone before its first boundary: never fired, never woken for

    TTimerEventCount events;
    QElapsedTimer waited;
    waited.start();
    while (order.size() < 6 && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order, std::vector<char>({'a', 'b', 'a', 'b', 'a', 'b'})) << "in the order they started";
    EXPECT_EQ(events.Count, 3) << "one wake-up a boundary for both timers";

    // One of them paused and started again rejoins the others' boundaries.
    order.clear();
    a->SetEnabled(false);
    b->SetEnabled(false);
    b->StartOnNextBoundary();
    a->StartOnNextBoundary();
    events.Count = 0;
    waited.restart();
    while (order.size() < 2 && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(order, std::vector<char>({'b', 'a'}));
    EXPECT_EQ(events.Count, 1);
}

} // namespace
