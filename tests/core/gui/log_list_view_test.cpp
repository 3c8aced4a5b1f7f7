/*
 * Checks that a log passes its lines both to a list on screen, which is cut back as it grows, and
 * to a UTF-16 file that keeps them all.
 */
#include "core/gui/log_list_view.h"
#include "tests/support/test_support.h"

#include <QListWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvoro;
using kelvoro::test::ReadUtf16Lines;

TEST(TLogListView, ListKeepsTheNewest490AfterLine501AndTheFileKeepsAll)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    QListWidget list;
    TLogListView view(&list);
    {
        // The inner block ends the log before its file is read. The list and the view are declared
        // earlier because they must outlive it.
        TKVLog log(&view, path);
        for (int i = 1; i <= 501; ++i)
            log.Add(QStringLiteral("event %1").arg(i));
        EXPECT_EQ(list.count(), 490);
        EXPECT_TRUE(list.item(0)->text().endsWith(QStringLiteral("] event 12")));
        EXPECT_TRUE(list.item(489)->text().endsWith(QStringLiteral("] event 501")));
        EXPECT_EQ(list.currentRow(), 489) << "the newest line is selected";
        for (int i = 502; i <= 510; ++i)
            log.Add(QStringLiteral("event %1").arg(i));
        EXPECT_EQ(list.count(), 499) << "the list never holds more than 500 after an addition";
    }
    const QStringList lines = ReadUtf16Lines(path);
    ASSERT_EQ(lines.size(), 510);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("] event 1")));
}

TEST(TLogListView, ErrorLinesAreRed)
{
    QTemporaryDir dir;
    QListWidget list;
    TLogListView view(&list);
    TKVLog log(&view, dir.filePath(QStringLiteral("Log.txt")));
    log.Add(QStringLiteral("Kelvoro started"));
    // The upper-case ERROR here and the lower-case error below both colour the line, so case does
    // not matter.
    log.Add(QStringLiteral("Encoder ERROR: lame exited"));
    log.AddFmt("Source error (code=%d).", 46);
    const QColor red(255, 0, 0);
    EXPECT_NE(list.item(0)->foreground().color(), red);
    EXPECT_EQ(list.item(1)->foreground().color(), red);
    EXPECT_EQ(list.item(2)->foreground().color(), red);
    EXPECT_TRUE(list.item(2)->text().endsWith(QStringLiteral("Source error (code=46).")));
}

