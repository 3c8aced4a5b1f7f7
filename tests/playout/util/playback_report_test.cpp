// Playback reports: to the registered window from any thread, or without
// one as an error box or a refusal.
#include "core/base/message_box.h"
#include "playout/util/playback_report.h"
#include "tests/playout/report_receiver.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/test_support.h"

#include "tests/playout/qt_print.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace kelvoro;

namespace {

using test::ReportReceiver;

class PlaybackReports : public ::testing::Test {
protected:
    void TearDown() override { SetReportWindow(nullptr); }
};

TEST_F(PlaybackReports, TheWindowGetsTheTextWithoutLineBreaks)
{
    ReportReceiver window;
    SetReportWindow(&window);
    ReportPlayback(QStringLiteral("line 1\r\nline 2\n"), rtInfo);
    ReportPlaybackError(QStringLiteral("bad\rfile"));
    // On the main thread the window has it when the call returns.
    EXPECT_EQ(window.texts, QStringList({QStringLiteral("line 1line 2"), QStringLiteral("badfile")}));
    EXPECT_EQ(window.types, QList<int>({rtInfo, rtError}));
}

TEST_F(PlaybackReports, WithoutAWindowAnErrorIsABoxAndANoticeIsRefused)
{
    test::MessageBoxRecorder boxes;
    ReportPlaybackError(QStringLiteral("Cannot play\r\nx.mp3"));
    ASSERT_EQ(boxes.Shown().size(), 1);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Cannot play\r\nx.mp3"));
    EXPECT_EQ(boxes.Shown()[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes.Shown()[0].flags, int(MB_ICONERROR));
    try {
        ReportPlayback(QStringLiteral("skipped"), rtInfo);
        ADD_FAILURE() << "a notice without a window must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Report window handle is not valid.");
    }
}

TEST_F(PlaybackReports, AWorkersReportIsQueuedWithItsTextAsItWas)
{
    ReportReceiver window;
    SetReportWindow(&window);
    std::thread worker([] {
        QString text = QStringLiteral("first");
        ReportPlayback(text, rtInfo);
        text[0] = QLatin1Char('F');  // the caller changes its string afterwards
        text += QStringLiteral(" and more");
    });
    worker.join();  // the worker went on without waiting for the main thread
    EXPECT_TRUE(window.texts.isEmpty());
    ASSERT_TRUE(test::WaitUntil([&] { return !window.texts.isEmpty(); }));
    EXPECT_EQ(window.texts, QStringList{QStringLiteral("first")});
    EXPECT_TRUE(window.onMainThread);
}

TEST_F(PlaybackReports, AWorkersErrorWithoutAWindowReachesTheMainThreadsBox)
{
    test::MessageBoxRecorder boxes;
    std::thread worker([] { ReportPlaybackError(QStringLiteral("from a worker")); });
    worker.join();
    ASSERT_TRUE(test::WaitUntil([&] { return !boxes.Shown().isEmpty(); }));
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("from a worker"));
}

} // namespace
