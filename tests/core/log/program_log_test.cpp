#include "core/log/program_log.h"
#include "tests/support/test_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvoro;
using kelvoro::test::ReadUtf16Lines;

namespace {

// Records what the log shows, as the main window's list would.
class FlaggedLineView : public TLogView {
public:
    void AppendLogLine(const QString& line, bool error) override { lines.append({line, error}); }
    QList<QPair<QString, bool>> lines;
};

} // namespace

TEST(TKVLog, LinesWithErrorInAnyCaseAreMarkedAndStampsReadYearMonthDay)
{
    QTemporaryDir dir;
    FlaggedLineView view;
    TKVLog log(&view, dir.filePath(QStringLiteral("Log.txt")));
    log.Add(QStringLiteral("Kelvoro started"));
    log.Add(QStringLiteral("Encoder ERROR: lame exited"));
    log.AddFmt("Source error (code=%d).", 46);
    ASSERT_EQ(view.lines.size(), 3);
    EXPECT_FALSE(view.lines[0].second);
    EXPECT_TRUE(view.lines[1].second);
    EXPECT_TRUE(view.lines[2].second);
    EXPECT_TRUE(view.lines[2].first.endsWith(QStringLiteral("Source error (code=46).")));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(view.lines[0].first.startsWith(QStringLiteral("[") + today)) << view.lines[0].first.toStdString();
}

TEST(TKVLog, WithoutAListOnlyTheFileIsWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    {
        TKVLog log(nullptr, path);
        log.Add(QStringLiteral("Exit"));
    }
    const QStringList lines = ReadUtf16Lines(path);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] Exit$)")).match(lines[0]).hasMatch());
}

TEST(TKVLog, LogFromAnyThreadReachesTheGlobalLogOnTheMainThread)
{
    QTemporaryDir dir;
    FlaggedLineView view;
    TKVLog log(&view, dir.filePath(QStringLiteral("Log.txt")));
    Log = &log;
    std::thread([] { LogFromAnyThread(QStringLiteral("from a worker")); }).join();
    EXPECT_EQ(view.lines.size(), 0) << "queued, not added from the worker";
    EXPECT_TRUE(kelvoro::test::WaitUntil([&] { return view.lines.size() == 1; }));
    EXPECT_TRUE(view.lines[0].first.endsWith(QStringLiteral("from a worker")));
    Log = nullptr;
}
