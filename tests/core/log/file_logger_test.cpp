#include "core/log/file_logger.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace kelvoro;
using kelvoro::test::ReadFileBytes;
using kelvoro::test::Utf16Text;
using kelvoro::test::WaitUntil;
using kelvoro::test::WriteFileBytes;

TEST(TLog, FileIsUtf16LeWithBomAndCrlfByteForByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    {
        TLog log(path, 30, TLogEncoding::Utf16LE);
        log.Log(QStringLiteral("A\u00e9"), false);
        log.Log(QString::fromUtf8("\xF0\x9F\x8E\xB5"), false);  // U+1F3B5, outside the BMP
    }
    const QByteArray expected("\xFF\xFE"
                              "A\x00\xE9\x00\r\x00\n\x00"
                              "\x3C\xD8\xB5\xDF\r\x00\n\x00",
                              2 + 8 + 8);
    EXPECT_EQ(ReadFileBytes(path).toHex(' '), expected.toHex(' '));
}

TEST(TLog, TimeStampedLinesKeepTheirOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/folder/Log.txt"));
    {
        TLog log(path, 30, TLogEncoding::Utf16LE);
        for (int i = 0; i < 10; ++i)
            log.Log(QStringLiteral("line %1").arg(i), true);
    }
    const QStringList lines = Utf16Text(ReadFileBytes(path)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_TRUE(lines.last().isEmpty()) << "every line ends with CR LF";
    const QRegularExpression stamp(QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] line (\d)$)"));
    for (int i = 0; i < 10; ++i) {
        const auto m = stamp.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1).toInt(), i);
    }
}

TEST(TLog, DeletedFileIsCreatedAgainWithBom)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    TLog log(path, 30, TLogEncoding::Utf16LE);
    log.Log(QStringLiteral("first"), false);
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(path); }));
    ASSERT_TRUE(QFile::remove(path));
    log.Log(QStringLiteral("second"), false);
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(path) && QFileInfo(path).size() > 2; }));
    const QByteArray bytes = ReadFileBytes(path);
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    EXPECT_EQ(Utf16Text(bytes), QStringLiteral("second\r\n"));
}

TEST(TLog, RotatesOnlyAboveTheCap)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    const QString prv = dir.filePath(QStringLiteral("Log_prv.txt"));
    constexpr qint64 cap = 1048576;  // 1 MiB
    // "x" + CR LF in UTF-16 is 6 bytes; fill so the next line lands exactly on the cap.
    ASSERT_TRUE(WriteFileBytes(path, QByteArray("\xFF\xFE", 2) + QByteArray(cap - 2 - 6, 'a')));
    ASSERT_TRUE(WriteFileBytes(prv, "older generation"));
    TLog log(path, 1, TLogEncoding::Utf16LE);
    log.Log(QStringLiteral("x"), false);
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(path).size() == cap; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // one more cap check has passed
    EXPECT_EQ(QFileInfo(path).size(), cap) << "exactly at the cap stays";
    EXPECT_EQ(ReadFileBytes(prv), QByteArray("older generation"));

    log.Log(QStringLiteral("y"), false);  // one line more and it moves aside
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(prv).size() == cap + 6; }));
    log.Log(QStringLiteral("fresh"), false);
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(path); }));
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(path).size() == 2 + 14; }));
    EXPECT_EQ(Utf16Text(ReadFileBytes(path)), QStringLiteral("fresh\r\n"));
}

TEST(TLog, UnwritableFolderIsReportedOnceAndLoggingRecovers)
{
    QTemporaryDir dir;
    // A file where the log's folder should be: no one, root included, can create the log.
    const QString blocker = dir.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(WriteFileBytes(blocker, "not a folder"));
    const QString path = blocker + QStringLiteral("/Log.txt");
    std::atomic<int> reports{0};
    TLog log(path, 30, TLogEncoding::Utf16LE);
    log.SetWriteErrorHandler([&](const QString& message) {
        EXPECT_TRUE(message.contains(path));
        ++reports;
    });
    for (int i = 0; i < 3; ++i) {
        log.Log(QStringLiteral("lost %1").arg(i), false);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // separate batches
    }
    EXPECT_TRUE(WaitUntil([&] { return reports.load() >= 1; }));
    EXPECT_EQ(reports.load(), 1) << "reported once, not per batch";

    ASSERT_TRUE(QFile::remove(blocker));
    log.Log(QStringLiteral("back"), false);
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(path).size() > 2; }));
    EXPECT_EQ(Utf16Text(ReadFileBytes(path)), QStringLiteral("back\r\n"));
}

TEST(TLog, OverlongLineAndBrokenUtf16AreWrittenWithoutLosingEarlierLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    const QString longLine(2 * 1024 * 1024, QLatin1Char('z'));
    QString broken = QStringLiteral("lone");
    broken.append(QChar(0xD800));  // a high surrogate with nothing after it
    broken.append(QStringLiteral("end"));
    {
        TLog log(path, 30, TLogEncoding::Utf16LE);
        log.Log(QStringLiteral("before"), false);
        log.Log(longLine, false);
        log.Log(broken, false);
    }
    const QStringList lines = Utf16Text(ReadFileBytes(path)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("before"));
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(lines[2], QStringLiteral("lone\uFFFDend"));
}

TEST(TLog, LineLoggedJustBeforeDestructionIsOnDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    for (int round = 0; round < 5; ++round) {
        {
            TLog log(path, 30, TLogEncoding::Utf16LE);
            log.Log(QStringLiteral("Exit %1").arg(round), false);
        }
        EXPECT_TRUE(Utf16Text(ReadFileBytes(path)).endsWith(QStringLiteral("Exit %1\r\n").arg(round)));
    }
}

TEST(TLog, PreviousGenerationNames)
{
    EXPECT_EQ(TLog::PreviousGenerationName(QStringLiteral("/data/Log.txt")), QStringLiteral("/data/Log_prv.txt"));
    EXPECT_EQ(TLog::PreviousGenerationName(QStringLiteral("/data/log")), QStringLiteral("/data/log_prv"));
    EXPECT_EQ(TLog::PreviousGenerationName(QStringLiteral("/da.ta/log")), QStringLiteral("/da.ta/log_prv"));
}
