// Installs the crash handlers and crashes as asked:
//   ui_crash_child <data folder> <log file> <kind> [<fixed local time> [watchdog]]
// kinds: segv, bus, ill, fpe, abort, overflow (of the main thread's stack),
// sent (SIGSEGV sent by kill), terminate
// (an uncaught exception), or event-bad_alloc / event-runtime_error (thrown
// into the event loop, after which the program carries on and exits 0,
// leaving the watchdog answer in <data folder>/ping.txt).
#include "core/log/program_log.h"
#include "ui/app/crash_handlers.h"

#include <QEvent>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kelvoro;

namespace {

std::atomic<int> gPingReply{1};

class Thrower : public QObject {
public:
    explicit Thrower(std::string kind) : FKind(std::move(kind)) {}
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            if (FKind == "event-bad_alloc")
                throw std::bad_alloc();
            throw std::runtime_error("the archive list is broken");
        }
        return QObject::event(e);
    }

private:
    std::string FKind;
};

// Recurses until the stack runs out: only an alternate stack lets the
// handler run then.
volatile int gRecurseLimit = 1 << 30;

int Recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    if (depth >= gRecurseLimit)
        return 0;
    return Recurse(depth + 1) + frame[0];
}

[[noreturn]] void ThrowUncaught()
{
    throw std::runtime_error("boom");
}

void Crash(const std::string& kind, const char* folder)
{
    if (kind == "segv") {
        volatile int* p = nullptr;
        *p = 1;
    } else if (kind == "bus") {
        // Touching a mapped page past the end of a file.
        const std::string path = std::string(folder) + "/empty.bin";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        auto* page = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (page != MAP_FAILED)
            (void)page[0];
    } else if (kind == "ill") {
        __builtin_trap();
    } else if (kind == "fpe") {
        volatile int zero = 0;
        volatile int seven = 7;  // not 1: 1 / x compiles to a comparison
        volatile int x = seven / zero;
        (void)x;
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "overflow") {
        std::printf("%d\n", Recurse(0));
    } else if (kind == "sent") {
        ::kill(::getpid(), SIGSEGV);
    } else if (kind == "terminate") {
        ThrowUncaught();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const std::string kind = argv[3];
    if (argc > 4)
        SetCrashReportTimeForTesting(std::atoll(argv[4]));
    const bool watchdog = argc > 5 && std::string(argv[5]) == "watchdog";
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    TKelvoroApplication app(argc, argv);
    auto* log = new TKVLog(nullptr, QString::fromLocal8Bit(argv[2]));
    Log = log;
    TCrashHooks hooks;
    hooks.WatchdogRunning = [watchdog] { return watchdog; };
    hooks.SetWatchdogPingReply = [](int v) { gPingReply = v; };
    hooks.Log = [](const QString& line) { LogFromAnyThread(line); };
    InstallCrashHandlers(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), hooks);

    if (kind.rfind("event-", 0) != 0) {
        Crash(kind, argv[1]);
        return 3;  // not reached
    }
    Thrower thrower(kind);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    const int rc = app.exec();
    QFile ping(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/ping.txt"));
    if (ping.open(QIODevice::WriteOnly))
        ping.write(QByteArray::number(gPingReply.load()));
    Log = nullptr;
    delete log;
    return rc;
}
