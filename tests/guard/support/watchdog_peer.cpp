// kelvoro_watchdog_peer: a small program that takes Kelvoro's place for the
// guard's end-to-end tests. It uses the real watchdog client the way the main
// program does (socket served on the main thread, StartWatchdog after start-up,
// StopWatchdog on a normal close) and writes what happens to a journal.
//
// Environment:
//   KV_PEER_JOURNAL   the journal (lines appended, fields separated by tabs)
//   KV_PEER_WATCHDOG  "1": the watchdog option is on
//   KV_PEER_LOCK      a file held locked while it runs (its single-instance lock)
// Signals: SIGUSR1 answers 0 from then on (as after a fatal error), SIGUSR2
// hangs the main thread, SIGHUP crashes, SIGTERM closes normally.
// Journal lines: start <pid> <ppid> <args…> | locked-out <pid> |
//   guard <pid> <guard pid> <running> <adopted> | log <pid> <line> | exit <pid>
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/file_io.h"
#include "platform/os/watchdog_socket.h"
#include "recorder/watchdog_client.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace kelvoro;

namespace {

int g_journal = -1;
std::atomic<bool> g_hang{false}, g_crash{false}, g_quit{false};

void Journal(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    os::WriteAll(g_journal, bytes.constData(), size_t(bytes.size()));
}

QString Pid()
{
    return QString::number(::getpid());
}

class JournalView : public TLogView {
public:
    void AppendLogLine(const QString& line, bool) override { Journal(QStringLiteral("log\t") + Pid() + '\t' + line); }
};

void OnSignal(int sig)
{
    switch (sig) {
    case SIGUSR1: SetWatchdogPingReply(0); break;
    case SIGUSR2: g_hang = true; break;
    case SIGHUP: g_crash = true; break;
    default: g_quit = true; break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Its crashes are on purpose: no core files.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    for (int sig : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM})
        ::sigaction(sig, &sa, nullptr);
    QCoreApplication app(argc, argv);
    const char* journal = std::getenv("KV_PEER_JOURNAL");
    if (!journal)
        return 2;
    g_journal = ::open(journal, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    QString start = QStringLiteral("start\t") + Pid() + '\t' + QString::number(::getppid());
    const std::vector<std::string> args = os::ProgramArguments();
    for (size_t i = 1; i < args.size(); ++i)
        start += '\t' + QString::fromStdString(args[i]);
    Journal(start);

    if (const char* lock = std::getenv("KV_PEER_LOCK")) {
        const int fd = ::open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            Journal(QStringLiteral("locked-out\t") + Pid());
            return 3;
        }
    }

    InitProgramFolder();
    DataFolder = QFileInfo(QString::fromLocal8Bit(journal)).absolutePath() + QLatin1Char('/');
    Settings = new TLoggerIni();
    Settings->IsWatchdog = qgetenv("KV_PEER_WATCHDOG") == "1";
    JournalView view;
    TKVLog log(&view, DataFolder + QStringLiteral("log-") + Pid() + QStringLiteral(".txt"));
    Log = &log;

    // Start-up as the main program does it: the socket before the window,
    // the guard once the window is up.
    TheWatchdogClient().Listen();
    QTimer::singleShot(0, [] {
        StartWatchdog();
        const WatchdogClient& c = TheWatchdogClient();
        const bool adopted = os::ArgumentAt(os::ProgramArguments(), 1) == os::kResumeSwitch && c.GuardProcessId() != 0;
        Journal(QStringLiteral("guard\t%1\t%2\t%3\t%4")
                    .arg(Pid())
                    .arg(c.GuardProcessId())
                    .arg(c.GuardRunning() ? 1 : 0)
                    .arg(adopted ? 1 : 0));
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&app] {
        if (g_hang)
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        if (g_crash)
            std::abort();
        if (g_quit) {
            StopWatchdog();
            TheWatchdogClient().CloseListener();
            Journal(QStringLiteral("exit\t") + Pid());
            app.quit();
        }
    });
    poll.start(10);
    const int rc = app.exec();
    Log = nullptr;
    return rc;
}
