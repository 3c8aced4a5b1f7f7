#pragma once
// The main program's crash handling, without a crash-reporting library.
//
// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, the last also after
// an uncaught exception or a heap-corruption abort) run on an alternate stack
// and use async-signal-safe calls only: they write
// bugreport_yyyymmdd-hhnnss.txt into the data folder (mode 0600; a second
// report in the same second gets "-2", "-3", ...), append one line to Log.txt
// (UTF-16LE, a byte-order mark when the file is new) and end the process by
// the same signal, so that the watchdog restarts the program at once.
//
// Exceptions that reach the event loop are caught in
// TKelvoroApplication::notify. Each one gets a bug report; of them,
// std::bad_alloc and the out-of-resources system errors are fatal: their
// message is logged and, when a watchdog really watches the program, the
// liveness answer turns to 0 so that the watchdog restarts it
// ("Program will be restarted bacause of fatal error."). Every other
// exception, and a fatal one without a watchdog, is logged as an error and
// the program carries on.
//
// A report holds the version, time, process, signal or exception, a
// backtrace and the memory map: no settings and nothing secret.
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

namespace kelvoro {

// What the handlers need of the rest of the program; empty members are skipped.
struct TCrashHooks {
    // True only while a watchdog process is running and watching this program.
    std::function<bool()> WatchdogRunning;
    // Sets the answer to the watchdog's liveness request (0: restart me).
    std::function<void(int)> SetWatchdogPingReply;
    // Adds a line to the program log; called from any thread.
    std::function<void(const QString&)> Log;
};

// Installs the signal handlers (with an alternate stack for the calling
// thread, which should be the main thread), the terminate handler and the
// hooks. dataFolder receives the bug reports, logFile the log line. Call it
// once, after the application object exists.
void InstallCrashHandlers(const QString& dataFolder, const QString& logFile, TCrashHooks hooks);

// The main program's application object: exceptions that reach the event
// loop are handled as described above and the event counts as not handled.
class TKelvoroApplication : public QApplication {
public:
    TKelvoroApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// An exception as the handlers see it.
struct TExceptionReport {
    QString className;  // the exception's type, demangled
    QString message;    // what() (or a fixed text for a non-standard exception)
    bool fatal = false;
    QString where;      // the event and receiver it escaped from, when known
};

// Describes an exception; fatal for exactly std::bad_alloc and std::system_error
// whose code is ENOMEM, EMFILE, ENFILE or EAGAIN (derived types are not fatal).
TExceptionReport DescribeException(std::exception_ptr exception);

// The fatal-exception rules on their own: returns whether the exception
// counts as handled (a fatal one while a watchdog runs).
bool OnFatalException(const TExceptionReport& report, const TCrashHooks& hooks);

// What notify does with an exception: bug report, the rules above, log lines.
void HandleUnhandledException(std::exception_ptr exception, const QString& where);

// Writes a bug report for an exception; the file's name, or empty when it
// could not be written.
QString SaveBugReport(const TExceptionReport& report);

// Fixes the local time the reports are named after (seconds since the epoch
// in local time); a negative value returns to the clock. For tests.
void SetCrashReportTimeForTesting(long long localSeconds);

} // namespace kelvoro
