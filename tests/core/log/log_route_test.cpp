// The route from the logging categories below the program log to it.
#include "core/log/log_route.h"

#include "core/log/program_log.h"
#include "core/threads/main_thread.h"
#include "tests/support/test_support.h"

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace kelvoro;
using kelvoro::test::WaitUntil;

namespace {

Q_LOGGING_CATEGORY(lcRouteTest, "kelvoro.routetest", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSelf, "kelvoro.log", QtInfoMsg)
Q_LOGGING_CATEGORY(lcForeign, "qt.routetest", QtInfoMsg)

// Stands in for standard error: the handler the route passes messages on to.
std::mutex gStderrLock;
QStringList gStderr;
void FakeStandardError(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> g(gStderrLock);
    gStderr << message;
}
QStringList StandardError()
{
    std::lock_guard<std::mutex> g(gStderrLock);
    return gStderr;
}

class RecordingView : public TLogView {
public:
    void AppendLogLine(const QString& line, bool) override { lines << line; }
    QStringList lines;
};

// The route is installed once per process, over the fake standard error.
class LogRouteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qInstallMessageHandler(&FakeStandardError);
        InstallLogRoute();
        InstallLogRoute();  // a second install must not chain the route to itself
    }
    void SetUp() override
    {
        std::lock_guard<std::mutex> g(gStderrLock);
        gStderr.clear();
    }
    void TearDown() override { Log = nullptr; }

    bool Shown(const QString& text) const
    {
        for (const QString& line : view.lines) {
            if (line.endsWith(text))
                return true;
        }
        return false;
    }

    QTemporaryDir dir;
    RecordingView view;
};

} // namespace

TEST_F(LogRouteTest, WarningsOfOurCategoriesReachTheProgramLogFromAnyThread)
{
    TKVLog log(&view, dir.filePath(QStringLiteral("Log.txt")));
    Log = &log;
    qCWarning(lcRouteTest) << "main thread warning";
    qCCritical(lcRouteTest) << "main thread critical";
    std::thread([] { qCWarning(lcRouteTest) << "worker warning"; }).join();
    EXPECT_TRUE(WaitUntil([&] { return Shown(QStringLiteral("worker warning")); }));
    EXPECT_TRUE(Shown(QStringLiteral("main thread warning")));
    EXPECT_TRUE(Shown(QStringLiteral("main thread critical")));
    EXPECT_EQ(view.lines.size(), 3);
    EXPECT_TRUE(StandardError().isEmpty()) << StandardError().join('\n').toStdString();
}

TEST_F(LogRouteTest, EverythingElseGoesOnToStandardError)
{
    TKVLog log(&view, dir.filePath(QStringLiteral("Log.txt")));
    Log = &log;
    qCInfo(lcRouteTest) << "an info line";
    qCWarning(lcForeign) << "a library's warning";
    qWarning() << "an uncategorised warning";
    // The program log's own trouble cannot be written into it.
    qCWarning(lcSelf) << "the log file cannot be written";
    ProcessMainThreadQueue();
    EXPECT_TRUE(view.lines.isEmpty()) << view.lines.join('\n').toStdString();
    EXPECT_EQ(StandardError().size(), 4);
}

TEST_F(LogRouteTest, WithoutAProgramLogWarningsGoToStandardError)
{
    ASSERT_EQ(Log, nullptr);
    qCWarning(lcRouteTest) << "before the log exists";
    std::thread([] { qCWarning(lcRouteTest) << "from a worker before the log exists"; }).join();
    EXPECT_TRUE(WaitUntil([] { return StandardError().size() == 2; }));
    EXPECT_TRUE(StandardError().at(0).contains(QStringLiteral("before the log exists")));

    // Once the main thread takes no more calls, a worker's warning is not lost.
    TKVLog log(&view, dir.filePath(QStringLiteral("Log.txt")));
    Log = &log;
    ReleaseMainThreadQueue();
    std::thread([] { qCWarning(lcRouteTest) << "during shutdown"; }).join();
    ReopenMainThreadQueueForTesting();
    EXPECT_EQ(StandardError().size(), 3);
    EXPECT_TRUE(StandardError().last().contains(QStringLiteral("during shutdown")));
}
