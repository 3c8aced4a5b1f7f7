#include "core/threads/main_thread.h"
#include "core/threads/no_sleep.h"
#include "core/log/program_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace kelvoro;
using kelvoro::test::WaitUntil;

namespace {

struct CountingCall {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    CountingCall()
    {
        auto c = calls;
        TNoSleepThread::SetKeepAwakeCallForTesting([c] {
            ++*c;
            return QString();
        });
    }
    ~CountingCall() { TNoSleepThread::SetKeepAwakeCallForTesting({}); }
};

} // namespace

TEST(NoSleep, CallsAfterEachPeriodAndOnceMoreWhenStopped)
{
    CountingCall counter;
    TNoSleepThread t(std::chrono::milliseconds(40));
    t.Start();
    EXPECT_TRUE(WaitUntil([&] { return counter.calls->load() >= 2; }));
    t.Stop();
    EXPECT_TRUE(t.Finished());
    // One call after each period begun (the last one cut short by the stop),
    // none after the thread ended.
    EXPECT_EQ(uint64_t(counter.calls->load()), t.PeriodsBegun());
}

TEST(NoSleep, StopCutsALongPeriodShortWithOneCall)
{
    CountingCall counter;
    TNoSleepThread t(60);
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return t.PeriodsBegun() == 1; }));
    EXPECT_EQ(counter.calls->load(), 0) << "no call before the first period has passed";
    t.Stop();  // would take a minute without the wake-up
    EXPECT_EQ(counter.calls->load(), 1);
}

TEST(NoSleep, StartTwiceLeavesOneThreadAndStopWithoutOneIsHarmless)
{
    CountingCall counter;
    StopNoSleep();
    EXPECT_EQ(NoSleepThread(), nullptr);
    StartNoSleep(1);
    TNoSleepThread* first = NoSleepThread();
    ASSERT_NE(first, nullptr);
    StartNoSleep(1);
    EXPECT_NE(NoSleepThread(), nullptr);
    EXPECT_EQ(counter.calls->load(), 1) << "the first thread was stopped (one call) and replaced";
    StopNoSleep();
    EXPECT_EQ(NoSleepThread(), nullptr);
    EXPECT_EQ(counter.calls->load(), 2);
    StopNoSleep();
}

// The keep-awake thread is started again at every settings change: a reason
// it cannot keep the system awake is told once, not at each start, until the
// system was kept awake again.
TEST(NoSleep, EachReasonOfAFailureIsToldOnceAcrossRestarts)
{
    kelvoro::test::TestLogCapture log;
    std::mutex lock;
    QString reason;
    TNoSleepThread::SetKeepAwakeCallForTesting([&] {
        std::lock_guard g(lock);
        return reason;
    });
    // Each start stops the thread before it (one call), and so does the stop.
    auto run = [&](const char* why, int starts) {
        {
            std::lock_guard g(lock);
            reason = QString::fromUtf8(why);
        }
        for (int i = 0; i < starts; ++i)
            StartNoSleep(1);
        StopNoSleep();
    };
    run("", 1); // kept awake: nothing told before
    log.Clear();
    run("no system bus", 15);
    run("logind refused", 2);
    run("no system bus", 2);
    const QString told = QStringLiteral("Cannot keep the system awake: %1. Recording goes on; check the power settings.");
    EXPECT_EQ(log.Lines().join('\n').toStdString(),
              QStringList({told.arg("no system bus"), told.arg("logind refused")}).join('\n').toStdString());
    run("", 1);
    run("no system bus", 3);
    EXPECT_EQ(log.Lines().size(), 3) << "told again once it was kept awake in between";
    EXPECT_EQ(log.Lines().last().toStdString(), told.arg("no system bus").toStdString());
    TNoSleepThread::SetKeepAwakeCallForTesting({});
}

TEST(NoSleep, MissingLogindIsReportedOnceAndTheThreadCarriesOn)
{
    if (QDBusConnection::systemBus().isConnected())
        GTEST_SKIP() << "a system bus is present here; the report path needs it absent";
    static std::atomic<int> reports{0};
    reports = 0;
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
        if (msg.contains(QLatin1String("Cannot keep the system awake")))
            ++reports;
    });
    {
        TNoSleepThread t(std::chrono::milliseconds(10));
        t.Start();
        // Several periods, each with a failed attempt, then the queued report.
        ASSERT_TRUE(WaitUntil([&] { return t.PeriodsBegun() >= 6; }));
        ProcessMainThreadQueue();
        EXPECT_FALSE(t.Finished()) << "the thread keeps running without logind";
        t.Stop();
    }
    ProcessMainThreadQueue();
    qInstallMessageHandler(previous);
    EXPECT_EQ(reports.load(), 1);
}
