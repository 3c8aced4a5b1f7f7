/*
 * Runs a helper program that crashes on request and checks what it leaves behind: how its process
 * ended, its bug report files and its UTF-16 log. Each of those tests makes a temporary folder,
 * starts the child there, waits for it and then reads the folder, so the crashes never touch the
 * test process. The wait has to be checked before the exit status, and the status before the
 * files, because each step gives meaning to the next. The last test starts no child and calls the
 * exception rules directly, with hooks that record what they are given.
 */
#include "ui/app/crash_handlers.h"

#include "platform/os/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <new>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <sys/wait.h>

using namespace kelvoro;

namespace {

// 2023-11-14 22:13:20, taken as local time.
constexpr long long kFixedTime = 1700000000;
// The fixed time as year, month, day, a hyphen, then hour, minute and second. The extension is
// left off so that a test can add either ".txt" or a number such as "-2.txt".
const QString kFixedReport = QStringLiteral("bugreport_20231114-221320");

// The status is the raw wait status, to be decoded with the WIF macros. It stays 0 when the wait
// fails, which would read as a normal exit with code 0, so callers test "ended" first.
struct ChildResult {
    int status = 0;
    bool ended = false;
};

// Builds the child's arguments by position: data folder, log file, kind, time, watchdog. Without a
// time the reports carry the real clock, and a test can then check only the shape of their names.
ChildResult RunChild(const QString& folder, const QString& logFile, const char* kind, const QString& time = {},
                     const char* watchdog = nullptr)
{
    std::vector<std::string> argv{kelvoro::test::BuiltProgram("ui_crash_child").toStdString(), folder.toStdString(), logFile.toStdString(), kind};
    if (!time.isEmpty())
        argv.push_back(time.toStdString());
    // The child reads this from the place after the time, so a caller that passes it must pass a
    // time too; otherwise it would be taken for the time.
    if (watchdog)
        argv.push_back(watchdog);
    os::SpawnOptions options;
    options.out = os::StdStream::Null;
    options.err = os::StdStream::Null;
    options.searchPath = false;
    os::ChildProcess child;
    // EXPECT rather than ASSERT, since a fatal assertion returns void and cannot be used in a
    // function that returns a value.
    EXPECT_EQ(os::Spawn(argv, options, child), 0);
    ChildResult r;
    r.ended = child.Wait(30000, &r.status) == 0;
    return r;
}

// The lines of a UTF-16LE log with its byte-order mark.
QStringList LogLines(const QString& path, bool* hasBom = nullptr)
{
    const QByteArray bytes = test::ReadFileBytes(path);
    if (hasBom)
        *hasBom = bytes.startsWith("\xFF\xFE");
    // The mark is cut off so that it doesn't become the first character of the first line, where
    // it would break the checks anchored at the time stamp. The size is halved below because each
    // UTF-16 unit takes two bytes.
    const QByteArray body = bytes.startsWith("\xFF\xFE") ? bytes.mid(2) : bytes;
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    // Lines end with CR LF, so the last one is followed by an empty piece; skipping it keeps the
    // count equal to the number of entries.
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QStringList Reports(const QString& folder)
{
    // The pattern leaves out the log and ping.txt, which share the folder. Sorting by name gives a
    // fixed order to compare with.
    return QDir(folder).entryList({QStringLiteral("bugreport_*.txt")}, QDir::Files, QDir::Name);
}

TEST(CrashHandlers, FatalSignalsLeaveAPrivateReportAndALogLineAndEndTheProcessBySignal)
{
    struct Case {
        const char* kind;
        int signal;
        const char* name;
    };
    // "segv", "sent" and "overflow" end in the same signal but reach the handler differently: a
    // bad write, a kill call, and a stack with no room left.
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV"}, {"bus", SIGBUS, "SIGBUS"},   {"ill", SIGILL, "SIGILL"},
        {"fpe", SIGFPE, "SIGFPE"},    {"abort", SIGABRT, "SIGABRT"}, {"sent", SIGSEGV, "SIGSEGV"},
        {"overflow", SIGSEGV, "SIGSEGV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString log = dir.filePath(QStringLiteral("Log.txt"));
        const ChildResult r = RunChild(dir.path(), log, c.kind);
        ASSERT_TRUE(r.ended);
        // A child whose crash failed to happen returns 3, and a handler that merely exited would
        // also give a normal exit; both are caught here.
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
        EXPECT_EQ(WTERMSIG(r.status), c.signal);

        const QStringList reports = Reports(dir.path());
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^bugreport_\\d{8}-\\d{6}\\.txt$")).match(reports[0]).hasMatch())
            << reports[0].toStdString();
        const QString reportPath = dir.filePath(reports[0]);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(reportPath).constData(), &st), 0);
        // The mask drops the file type bits. Only the owner may read or write the report.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const QByteArray report = test::ReadFileBytes(reportPath);
        EXPECT_TRUE(report.startsWith("Kelvoro bug report\nVersion: " KELVORO_VERSION_STRING "\n"));
        EXPECT_TRUE(report.contains("Signal: " + QByteArray::number(c.signal) + " (" + c.name + ")"));
        EXPECT_TRUE(report.contains("\nBacktrace:\n"));
        EXPECT_TRUE(report.contains("ui_crash_child"));  // the map names the program
        if (std::string(c.kind) == "sent") {
            EXPECT_TRUE(report.contains("Sent by process: "));
        }

        bool bom = false;
        const QStringList lines = LogLines(log, &bom);
        EXPECT_TRUE(bom);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] "))
                        .match(lines[0])
                        .hasMatch());
        // The log names the report by its bare file name, without the folder. For "segv" the line
        // ends in "Fatal error: signal 11 (SIGSEGV). Bug report: " and that name.
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Fatal error: signal %1 (%2). Bug report: %3")
                                          .arg(c.signal)
                                          .arg(QLatin1String(c.name), reports[0])))
            << lines[0].toStdString();
    }
}

TEST(CrashHandlers, ReportsOfTheSameSecondAreNumberedAndTheLogKeepsOneByteOrderMark)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("Log.txt"));
    // Three children share one folder and one fixed second, so the second and third find the plain
    // name taken.
    for (int i = 0; i < 3; ++i) {
        const ChildResult r = RunChild(dir.path(), log, "segv", QString::number(kFixedTime));
        ASSERT_TRUE(r.ended && WIFSIGNALED(r.status));
    }
    // A hyphen sorts before a full stop, so "-2.txt" and "-3.txt" come ahead of the plain ".txt",
    // although that one was written first.
    EXPECT_EQ(Reports(dir.path()),
              (QStringList{kFixedReport + QStringLiteral("-2.txt"), kFixedReport + QStringLiteral("-3.txt"),
                           kFixedReport + QStringLiteral(".txt")}));
    bool bom = false;
    const QStringList lines = LogLines(log, &bom);
    EXPECT_TRUE(bom);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[2023-11-14 22:13:20] Fatal error")));
    // The log keeps the order of the crashes: its third line names the third report.
    EXPECT_TRUE(lines[2].endsWith(kFixedReport + QStringLiteral("-3.txt")));
}

TEST(CrashHandlers, AnUncaughtExceptionIsNamedInItsReport)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ChildResult r = RunChild(dir.path(), dir.filePath(QStringLiteral("Log.txt")), "terminate");
    ASSERT_TRUE(r.ended && WIFSIGNALED(r.status));
    // The exception leaves main uncaught, so the process ends through std::terminate, which
    // aborts.
    EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
    const QStringList reports = Reports(dir.path());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(test::ReadFileBytes(dir.filePath(reports[0])).contains("Uncaught exception: std::runtime_error: boom"));
}

TEST(CrashHandlers, AReportThatCannotBeWrittenIsLoggedAndTheProcessStillEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("Log.txt"));
    // The data folder doesn't exist, while the log lies in its existing parent, so only the report
    // fails to be written.
    const ChildResult r = RunChild(dir.filePath(QStringLiteral("missing/folder")), log, "segv");
    ASSERT_TRUE(r.ended && WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    const QStringList lines = LogLines(log);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("The bug report could not be written.")));
}

// The child posts the throwing event first and the quit after it, so an exit code of 0 means that
// the loop outlived the exception. The ping answer starts at 1 and turns 0 only for a fatal
// exception with a watchdog.
TEST(EventLoopExceptions, AreReportedAndFatalOnesAskForARestartOnlyWithAWatchdog)
{
    struct Case {
        const char* kind;
        const char* watchdog;
        QStringList logEndings;  // the lines' texts after their time stamps
        const char* ping;
    };
    // The text of what() is up to the standard library, so it is asked for rather than written
    // out.
    const QString badAlloc = QString::fromUtf8(std::bad_alloc().what());
    const Case cases[] = {
        {"event-bad_alloc", "watchdog",
         {badAlloc, QStringLiteral("Program will be restarted bacause of fatal error.")}, "0"},
        {"event-bad_alloc", "none", {badAlloc, QStringLiteral("Error: unhandled exception std::bad_alloc: ") + badAlloc}, "1"},
        {"event-runtime_error", "watchdog",
         {QStringLiteral("Error: unhandled exception std::runtime_error: the archive list is broken")}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.watchdog);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString log = dir.filePath(QStringLiteral("Log.txt"));
        const ChildResult r = RunChild(dir.path(), log, c.kind, QString::number(kFixedTime), c.watchdog);
        ASSERT_TRUE(r.ended);
        ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
        EXPECT_EQ(WEXITSTATUS(r.status), 0);  // the program carried on
        EXPECT_EQ(test::ReadFileBytes(dir.filePath(QStringLiteral("ping.txt"))), QByteArray(c.ping));

        const QStringList lines = LogLines(log);
        // Must be fatal: the loop below uses the same index for both lists.
        ASSERT_EQ(lines.size(), c.logEndings.size()) << lines.join(QLatin1Char('|')).toStdString();
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].contains(c.logEndings[i])) << lines[i].toStdString();
        // Every exception gets its report.
        const QStringList reports = Reports(dir.path());
        ASSERT_EQ(reports.size(), 1);
        const QByteArray report = test::ReadFileBytes(dir.filePath(reports[0]));
        EXPECT_TRUE(report.contains("Exception: std::"));
        // 1000 is QEvent::User, the type the child posts.
        EXPECT_TRUE(report.contains("Where: event 1000 to "));
    }
}

TEST(FatalExceptionRules, OnlyExactlyTheFatalTypesCountAndOnlyAWatchdogHandlesThem)
{
    struct Case {
        std::exception_ptr exception;
        const char* className;
        bool fatal;
    };
    // std::bad_array_new_length derives from std::bad_alloc and still isn't fatal, so the exact
    // type counts. For std::system_error the code decides: EMFILE and ENOMEM are fatal, ENOENT is
    // not. The int shows that a thrown value needn't be a std::exception.
    const Case cases[] = {
        {std::make_exception_ptr(std::bad_alloc()), "std::bad_alloc", true},
        {std::make_exception_ptr(std::bad_array_new_length()), "std::bad_array_new_length", false},
        {std::make_exception_ptr(std::system_error(EMFILE, std::generic_category(), "open")), "std::system_error", true},
        {std::make_exception_ptr(std::system_error(ENOMEM, std::system_category(), "mmap")), "std::system_error", true},
        {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "open")), "std::system_error", false},
        {std::make_exception_ptr(std::runtime_error("x")), "std::runtime_error", false},
        {std::make_exception_ptr(42), "int", false},
    };
    for (const auto& c : cases) {
        const TExceptionReport report = DescribeException(c.exception);
        SCOPED_TRACE(report.className.toStdString());
        EXPECT_EQ(report.className, QLatin1String(c.className));
        EXPECT_EQ(report.fatal, c.fatal);

        for (const bool running : {false, true}) {
            QStringList logged;
            QList<int> replies;
            TCrashHooks hooks;
            hooks.WatchdogRunning = [running] { return running; };
            hooks.SetWatchdogPingReply = [&](int v) { replies << v; };
            hooks.Log = [&](const QString& s) { logged << s; };
            const bool handled = OnFatalException(report, hooks);
            EXPECT_EQ(handled, c.fatal && running);
            // The only reply ever set is a single 0, and only when the exception is handled;
            // otherwise the hook isn't called at all.
            EXPECT_EQ(replies, (c.fatal && running) ? QList<int>{0} : QList<int>{});
            // A fatal exception logs two lines with a watchdog and one without, although the
            // latter returns false; others log nothing here.
            EXPECT_EQ(logged.size(), !c.fatal ? 0 : running ? 2 : 1);
        }
    }
    // Without any hooks a fatal exception is simply not handled.
    EXPECT_FALSE(OnFatalException(DescribeException(std::make_exception_ptr(std::bad_alloc())), TCrashHooks{}));
}

} // namespace
