/*
 * Turns fatal signals and escaped exceptions into bug report files and log lines. Installation
 * copies the paths and the version into plain global buffers, which the signal handler can read
 * without allocating. A fatal signal is reported by FatalSignalHandler, which then ends the
 * process by the same signal; an uncaught exception leaves its text in OnTerminate and joins that
 * path through abort. Exceptions from event handlers go from notify to HandleUnhandledException,
 * which runs as ordinary code and may use Qt and the hooks. Both paths share the clock, the file
 * creation, the header and the backtrace code.
 */
#include "ui/app/crash_handlers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <new>
#include <system_error>
#include <typeinfo>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvoro {

namespace {

// ---- State fixed at installation (read by the signal handler) -------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

char gDataFolder[PATH_MAX];  // with a trailing "/"; empty: no report
char gLogFile[PATH_MAX];     // empty: no log line
char gVersion[64];
// Atomic because the timer writes it while a crash on another thread may read it.
std::atomic<long> gUtcOffset{0};          // seconds east of UTC, refreshed from the main thread
// Negative means the real clock; 0 and above replace it in LocalNow.
std::atomic<long long> gFixedTime{-1};    // test seam
// 0 means nobody. It is not set back after a report, since the process is about to end.
std::atomic<int> gHandlingThread{0};      // the thread writing a report
char gTerminateNote[512];                 // what the uncaught exception said
// Set only after the note is complete, so a handler that sees true finds the whole text.
std::atomic<bool> gHaveTerminateNote{false};

// For ordinary code only: the signal path stays away from these std::function objects, which may
// allocate or lock.
TCrashHooks& Hooks()
{
    static TCrashHooks hooks;
    return hooks;
}

void CopyString(char* target, size_t capacity, const char* source)
{
    // One byte is kept for the terminator, so capacity must be at least 1; a longer source is cut.
    size_t n = 0;
    for (; source[n] && n + 1 < capacity; ++n)
        target[n] = source[n];
    target[n] = '\0';
}

// ---- Async-signal-safe text ------------------------------------------------

// A fixed buffer that text is appended to; what does not fit is dropped.
// Large enough for a whole path and a line about it.
struct Text {
    // Not initialised, so it is a valid string only after the first Add; len leaves out the
    // terminator.
    char data[PATH_MAX + 256];
    size_t len = 0;

    Text& Add(const char* s)
    {
        for (; *s && len + 1 < sizeof data; ++s)
            data[len++] = *s;
        data[len] = '\0';
        return *this;
    }
    Text& Add(char c)
    {
        // Going through the string version keeps the bound and the terminator in one place.
        const char s[2] = {c, '\0'};
        return Add(s);
    }
    Text& AddNumber(long long v, int width = 0)
    {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        // Negating as unsigned also works for the smallest long long, whose positive value does
        // not fit the signed type.
        unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        // Digits come out lowest first and are added in reverse below. The do loop runs once even
        // for 0, which gives "0".
        do {
            digits[n++] = char('0' + u % 10);
            u /= 10;
        } while (u && n < 23);
        // The width counts digits without the sign: 7 with width 2 becomes "07", and -7 becomes
        // "-07".
        while (n < width && n < 23)
            digits[n++] = '0';
        if (negative)
            Add('-');
        while (n)
            Add(digits[--n]);
        return *this;
    }
    Text& AddHex(unsigned long long v)
    {
        char digits[20];
        int n = 0;
        // A 64-bit value has at most 16 hex digits, so the buffer suffices; 0 gives "0x0".
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v && n < 19);
        Add("0x");
        while (n)
            Add(digits[--n]);
        return *this;
    }
};

// Civil date of a day count since 1970-01-01.
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    // Counts from 1 March of year 0 instead, which puts the leap day at the end of a year. Day 0
    // becomes 719468: era 4, day 135080 of the era, year 369 of the era, so 1969, and day 306 of
    // that year.
    z += 719468;
    // Eras are 400 years, or 146097 days. The subtraction makes negative counts round down instead
    // of towards zero.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month 0 is March. Day 306 gives month 10, which is January, and day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the shifted year but belong to the next civil one, so 1969
    // becomes 1970-01-01.
    if (m <= 2)
        ++y;
}

long long LocalNow()
{
    const long long fixed = gFixedTime.load();
    if (fixed >= 0)
        return fixed;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // With the offset added, the sum can be split into a date and time as if it were UTC.
    return (long long)ts.tv_sec + gUtcOffset.load();
}

// "yyyymmdd-hhnnss" (compact) or "yyyy-mm-dd hh:nn:ss".
void AddTime(Text& t, long long local, bool compact)
{
    long long days = local / 86400;
    long long secs = local % 86400;
    // Division rounds towards zero, so a time before 1970 needs a step back: -1 becomes day -1 and
    // second 86399, which is 1969-12-31 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long long y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    t.AddNumber(y, 4);
    if (!compact)
        t.Add('-');
    t.AddNumber(m, 2);
    if (!compact)
        t.Add('-');
    t.AddNumber(d, 2);
    t.Add(compact ? '-' : ' ');
    t.AddNumber(secs / 3600, 2);
    if (!compact)
        t.Add(':');
    t.AddNumber(secs / 60 % 60, 2);
    if (!compact)
        t.Add(':');
    t.AddNumber(secs % 60, 2);
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void WriteAllSafe(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // A write may take only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is repeated; after another error the rest is dropped.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void WriteText(int fd, const Text& t)
{
    WriteAllSafe(fd, t.data, t.len);
}

// Creates the next free report file for this second; its name goes to name.
int CreateReportFile(long long local, Text& name)
{
    if (!gDataFolder[0])
        return -1;
    // The first name has no number, later ones get "-2" up to "-999", and then the search gives
    // up.
    for (int n = 1; n < 1000; ++n) {
        name.len = 0;
        name.Add("bugreport_");
        AddTime(name, local, true);
        if (n > 1)
            name.Add('-').AddNumber(n);
        name.Add(".txt");
        Text path;
        path.Add(gDataFolder).Add(name.data);
        // O_EXCL makes the call fail when the name exists, so an earlier report is not
        // overwritten, even when two processes crash in the same second.
        const int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // The umask may have removed bits from the mode given to open; this sets exactly 0600.
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            return fd;
        }
        // Another error, such as a missing folder, would not go away with the next number.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void WriteReportHeader(int fd, long long local)
{
    Text t;
    t.Add("Kelvoro bug report\nVersion: ").Add(gVersion).Add("\nTime: ");
    AddTime(t, local, false);
    t.Add("\nProcess: ").AddNumber(getpid()).Add("\nThread: ").AddNumber(long(syscall(SYS_gettid))).Add('\n');
    WriteText(fd, t);
}

void WriteBacktraceAndMap(int fd)
{
    void* frames[64];
    const int n = backtrace(frames, 64);
    const char backtraceTitle[] = "\nBacktrace:\n";
    // The size of the array includes the terminator, which must not reach the file.
    WriteAllSafe(fd, backtraceTitle, sizeof backtraceTitle - 1);
    // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result,
    // which a crashed heap may not survive.
    backtrace_symbols_fd(frames, n, fd);
    // The map lets the addresses above be turned into source lines later.
    const char mapTitle[] = "\nMemory map:\n";
    WriteAllSafe(fd, mapTitle, sizeof mapTitle - 1);
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    for (;;) {
        // The map is copied in pieces until read returns 0, as its length is not known beforehand.
        const ssize_t r = ::read(maps, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        WriteAllSafe(fd, buffer, size_t(r));
    }
    ::close(maps);
}

// Appends one ASCII line to the UTF-16LE log, with a byte-order mark when the
// file is new. One write per line, so the log writer's lines stay whole.
void AppendLogLine(long long local, const char* text)
{
    if (!gLogFile[0])
        return;
    const int fd = ::open(gLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    Text line;
    line.Add('[');
    AddTime(line, local, false);
    line.Add("] ").Add(text).Add("\r\n");
    // Two bytes for each character of a full line, plus two for the byte-order mark.
    char wide[2 * sizeof line.data + 2];
    size_t n = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        wide[n++] = char(0xFF);
        wide[n++] = char(0xFE);
    }
    for (size_t i = 0; i < line.len; ++i) {
        // Low byte first, then a zero: "A" becomes 41 00. This holds for ASCII only, so text must
        // be ASCII.
        wide[n++] = line.data[i];
        wide[n++] = '\0';
    }
    WriteAllSafe(fd, wide, n);
    ::close(fd);
}

void WriteSignalReport(int sig, const siginfo_t* info)
{
    const long long local = LocalNow();
    Text name;
    const int fd = CreateReportFile(local, name);
    if (fd >= 0) {
        WriteReportHeader(fd, local);
        Text t;
        t.Add("Signal: ").AddNumber(sig).Add(" (").Add(SignalName(sig)).Add(")\n");
        if (info) {
            t.Add("Code: ").AddNumber(info->si_code).Add('\n');
            // A code of 0 or below marks a signal sent by a process, for example by raise or
            // abort, and only then is the sender filled in. The sender and the address share
            // storage in siginfo_t, so only the one that applies may be read.
            if (info->si_code <= 0)
                t.Add("Sent by process: ").AddNumber(info->si_pid).Add('\n');
            else if (sig != SIGABRT)
                t.Add("Address: ").AddHex(reinterpret_cast<unsigned long long>(info->si_addr)).Add('\n');
        }
        WriteText(fd, t);
        if (gHaveTerminateNote.load()) {
            // The note gets a buffer of its own, so its length cannot cut the lines above.
            Text note;
            note.Add("Uncaught exception: ").Add(gTerminateNote).Add('\n');
            WriteText(fd, note);
        }
        WriteBacktraceAndMap(fd);
        ::close(fd);
    }
    // The log line is written even when the report file failed, and says so.
    Text line;
    line.Add("Fatal error: signal ").AddNumber(sig).Add(" (").Add(SignalName(sig)).Add("). ");
    if (fd >= 0)
        line.Add("Bug report: ").Add(name.data);
    else
        line.Add("The bug report could not be written.");
    AppendLogLine(local, line.data);
}

// Ends the process by the signal's default action.
void DieBySignal(int sig)
{
    // The signal is blocked while its own handler runs, so the raise below stays pending and takes
    // effect once the handler returns. That is why callers still have code after this call.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    ::raise(sig);
}

void FatalSignalHandler(int sig, siginfo_t* info, void*)
{
    const int saved = errno;
    const int self = int(syscall(SYS_gettid));
    int expected = 0;
    // The first thread swaps 0 for its own id. On failure expected receives the id already there,
    // which tells a second fault in the same thread from a crash in another one.
    if (!gHandlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A fault while reporting: give up on the report.
            DieBySignal(sig);
            errno = saved;
            return;
        }
        // Another thread is writing its report and will end the process.
        for (;;)
            ::pause();
    }
    WriteSignalReport(sig, info);
    DieBySignal(sig);
    errno = saved;
    // Returning re-runs a faulting instruction, which now ends the process;
    // a sent signal is delivered as soon as the handler returns.
}

void RefreshUtcOffset()
{
    // localtime_r may read time zone data and take locks, so it runs here and not in the signal
    // handler.
    const time_t now = ::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local))
        gUtcOffset.store(local.tm_gmtoff);
}

void InstallAlternateStack()
{
    const long minimum = sysconf(_SC_SIGSTKSZ);
    // At least 128 KiB, as the handler keeps several path-sized buffers on this stack; the wide
    // log line alone takes over 8 KiB. sysconf may answer -1, which counts as 0.
    const size_t size = size_t(std::max<long>(minimum > 0 ? minimum : 0, 128 * 1024));
    void* stack = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without an alternate stack the handlers still run on the normal one, but a stack overflow
    // then leaves them no room.
    if (stack == MAP_FAILED)
        return;
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = size;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
}

QString Demangle(const char* name)
{
    int status = 0;
    // The result comes from malloc, hence the free below. A name that cannot be demangled is
    // returned as it is.
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && demangled ? demangled : name);
    std::free(demangled);
    return result;
}

void OnTerminate()
{
    // Keep what the uncaught exception said for the report of the abort that follows.
    if (std::exception_ptr current = std::current_exception()) {
        // Still ordinary code, not a signal handler, so strings may be allocated here. The handler
        // later reads only the fixed buffer, which keeps at most 511 bytes.
        const TExceptionReport r = DescribeException(current);
        const QByteArray note = (r.className + QLatin1String(": ") + r.message).toUtf8();
        CopyString(gTerminateNote, sizeof gTerminateNote, note.constData());
        gHaveTerminateNote.store(true);
    }
    // Raises SIGABRT, which brings FatalSignalHandler in to write the report with the note.
    std::abort();
}

bool IsResourceExhaustion(const std::system_error& e)
{
    // The value is an errno number only in these two categories; in another one the same number
    // may mean something else.
    if (e.code().category() != std::generic_category() && e.code().category() != std::system_category())
        return false;
    const int v = e.code().value();
    return v == ENOMEM || v == EMFILE || v == ENFILE || v == EAGAIN;
}

} // namespace

// ---- Exceptions ------------------------------------------------------------

TExceptionReport DescribeException(std::exception_ptr exception)
{
    TExceptionReport r;
    if (!exception)
        return r;
    try {
        // Throwing it again lets the catch clauses sort it by type. std::system_error comes first
        // because it is also a std::exception.
        std::rethrow_exception(exception);
    } catch (const std::system_error& e) {
        r.className = Demangle(typeid(e).name());
        r.message = QString::fromUtf8(e.what());
        // The typeid comparison is exact, so a derived type such as
        // std::filesystem::filesystem_error is not fatal even with ENOMEM.
        r.fatal = typeid(e) == typeid(std::system_error) && IsResourceExhaustion(e);
    } catch (const std::exception& e) {
        r.className = Demangle(typeid(e).name());
        r.message = QString::fromUtf8(e.what());
        r.fatal = typeid(e) == typeid(std::bad_alloc);
    } catch (...) {
        // Names the type of a thrown value that is no std::exception: throw 42 gives "int". It may
        // be null for an exception from another language.
        const std::type_info* type = abi::__cxa_current_exception_type();
        r.className = type ? Demangle(type->name()) : QStringLiteral("unknown");
        r.message = QStringLiteral("Unknown exception");
    }
    return r;
}

bool OnFatalException(const TExceptionReport& report, const TCrashHooks& hooks)
{
    if (!report.fatal)
        return false;
    // Logged whether or not a watchdog runs; without one the caller adds its own error line as
    // well.
    if (hooks.Log)
        hooks.Log(report.message);
    // Handled only when a watchdog really runs: answering 0 with nobody
    // listening would leave a broken program running unrestarted.
    if (hooks.WatchdogRunning && hooks.WatchdogRunning()) {
        if (hooks.SetWatchdogPingReply)
            hooks.SetWatchdogPingReply(0);
        if (hooks.Log)
            hooks.Log(QStringLiteral("Program will be restarted bacause of fatal error."));
        return true;
    }
    return false;
}

QString SaveBugReport(const TExceptionReport& report)
{
    const long long local = LocalNow();
    Text name;
    const int fd = CreateReportFile(local, name);
    if (fd < 0)
        return {};
    WriteReportHeader(fd, local);
    QByteArray body = "Exception: " + report.className.toUtf8() + "\nMessage: " + report.message.toUtf8() + '\n';
    if (!report.where.isEmpty())
        body += "Where: " + report.where.toUtf8() + '\n';
    body += report.fatal ? "Fatal: yes\n" : "Fatal: no\n";
    WriteAllSafe(fd, body.constData(), size_t(body.size()));
    WriteBacktraceAndMap(fd);
    ::close(fd);
    // The bare file name without the folder; it is plain ASCII, so Latin-1 keeps it intact.
    return QString::fromLatin1(name.data);
}

void HandleUnhandledException(std::exception_ptr exception, const QString& where)
{
    TExceptionReport report = DescribeException(exception);
    report.where = where;
    // Saved before OnFatalException, because once the reply is 0 the watchdog may end the process
    // at any moment.
    const QString file = SaveBugReport(report);
    if (OnFatalException(report, Hooks()))
        return;
    // Not handled: log it and carry on, as with any error the program reports.
    QString line = QStringLiteral("Error: unhandled exception %1: %2").arg(report.className, report.message);
    line += file.isEmpty() ? QStringLiteral(" (the bug report could not be written)")
                           : QStringLiteral(" (bug report %1)").arg(file);
    if (Hooks().Log)
        Hooks().Log(line);
    else
        qWarning("%s", qPrintable(line));
}

TKelvoroApplication::TKelvoroApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TKelvoroApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        QString where;
        if (event)
            where = QStringLiteral("event %1").arg(int(event->type()));
        if (receiver)
            where += QStringLiteral(" to %1 \"%2\"")
                         .arg(QString::fromLatin1(receiver->metaObject()->className()), receiver->objectName());
        // The report itself allocates and calls hooks, so it can throw too, above all after
        // std::bad_alloc.
        try {
            HandleUnhandledException(std::current_exception(), where);
        } catch (...) {
            // Reporting must never throw out of the event loop.
        }
        return false;
    }
}

// ---- Installation ----------------------------------------------------------

void InstallCrashHandlers(const QString& dataFolder, const QString& logFile, TCrashHooks hooks)
{
    Hooks() = std::move(hooks);
    QByteArray folder = QFile::encodeName(dataFolder);
    // An empty folder stays empty and turns reports off; adding "/" would send them to the root
    // folder.
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder += '/';
    CopyString(gDataFolder, sizeof gDataFolder, folder.constData());
    CopyString(gLogFile, sizeof gLogFile, QFile::encodeName(logFile).constData());
    CopyString(gVersion, sizeof gVersion, KELVORO_VERSION_STRING);

    // The local time's offset is read here and refreshed from the main thread
    // (daylight saving), since the handler cannot ask for it.
    RefreshUtcOffset();
    // The timer belongs to the application and needs its event loop. Without an application object
    // the offset stays as read above.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        auto* timer = new QTimer(app);
        timer->setObjectName(QStringLiteral("CrashClockOffset"));
        QObject::connect(timer, &QTimer::timeout, [] { RefreshUtcOffset(); });
        timer->start(60 * 1000);
    }

    // The first backtrace loads the unwinder; later ones must not allocate.
    void* frames[4];
    backtrace(frames, 4);

    // Set up before the handlers, so the first signal already finds the stack. It applies to the
    // calling thread only.
    InstallAlternateStack();
    std::set_terminate(&OnTerminate);
    struct sigaction sa {};
    sa.sa_sigaction = &FatalSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Other fatal signals stay unblocked in the handler, so a different fault while reporting
    // enters it again and takes the branch that gives up.
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals)
        ::sigaction(sig, &sa, nullptr);
}

void SetCrashReportTimeForTesting(long long localSeconds)
{
    gFixedTime.store(localSeconds);
}

} // namespace kelvoro
