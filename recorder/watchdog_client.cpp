/*
 * Keeps at most one guard process tied to this program, either a child it spawned or the parent
 * process that restarted it, and answers that guard's pings with a shared atomic number. Start
 * chooses between adopting and spawning, and needs Listen to have succeeded for a guard to be
 * kept. A notifier on the guard's pidfd reports an end nobody asked for, so whatever ends or
 * replaces the guard on purpose drops that notifier first. The update hand-over reuses the same
 * steps: it stops the guard, launches a copy of it from the data folder, and spawns the normal
 * guard again if that fails.
 */
#include "recorder/watchdog_client.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/file_io.h"
#include "platform/os/process.h"
#include "platform/os/watchdog_socket.h"

#include <QFile>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace kelvoro {

namespace {

// Process-wide rather than a member, so a crash handler can change it without touching the client
// object. The lock-free check below matters because a lock taken inside a signal handler could
// deadlock.
std::atomic<int32_t> g_pingReply{1};
static_assert(std::atomic<int32_t>::is_always_lock_free, "the ping reply is set from signal handlers");

void LogWatchdogError(const QString& text)
{
    LogFromAnyThread(QStringLiteral("Watchdog error: ") + text);
}

QString GuardExecutable(const QString& programFolder)
{
    return JoinPath(programFolder, QString::fromLatin1(os::kGuardProgramName));
}

} // namespace

void SetWatchdogPingReply(int32_t Value)
{
    g_pingReply.store(Value);
}

int32_t GetWatchdogPingReply()
{
    return g_pingReply.load();
}

WatchdogClient::WatchdogClient() = default;

// The notifier's slot captures this, so it is disabled before the members go.
WatchdogClient::~WatchdogClient()
{
    ForgetGuardEnd();
}

bool WatchdogClient::Listen()
{
    // Made once and kept after CloseListener, so a later Listen reuses the same server. The
    // callback reads the reply when it is called, not when the server is made.
    if (!server_)
        server_ = std::make_unique<os::WatchdogServer>([] { return GetWatchdogPingReply(); });
    std::string reason;
    if (server_->Listen(&reason) != 0) {
        // Kept for Start, which logs it as the reason for running without a guard.
        listenError_ = QString::fromStdString(reason);
        return false;
    }
    listenError_.clear();
    return true;
}

void WatchdogClient::CloseListener()
{
    if (server_)
        server_->Close();
}

bool WatchdogClient::Listening() const
{
    return server_ && server_->Listening();
}

// Asks the process handles themselves, so the answer does not depend on the notifier having fired.
// A guard that has exited counts as not running even while its handle is still held.
bool WatchdogClient::GuardRunning() const
{
    return (started_ && started_->Valid() && !started_->HasExited())
           || (adopted_ && adopted_->Valid() && !adopted_->HasExited());
}

void WatchdogClient::Start(const std::vector<std::string>& args, bool isWatchdog, const QString& programFolder)
{
    if (GuardRunning())
        return;  // one guard at a time
    const QString noSocket = QStringLiteral("the liveness socket is not open");
    // The resume switch is looked at before isWatchdog, so a restarted program takes its guard
    // back even when the option is off. With "4321" as the second argument, pid becomes 4321; text
    // that does not parse gives 0 and ends the start without a log entry.
    if (os::ArgumentAt(args, 1) == os::kResumeSwitch) {
        const int32_t pid = os::ParseDecimal(os::ArgumentAt(args, 2), 0);
        QString why;
        if (pid == 0)
            return;
        if (!AdoptGuard(pid, programFolder, why)) {
            LogWatchdogError(why);
            return;
        }
        // Checked only after the adoption, because Stop can end the guard only once adopted_ holds
        // it.
        if (!Listening()) {
            // Unanswered, the guard would restart this program again and again.
            LogWatchdogError((listenError_.isEmpty() ? noSocket : listenError_)
                             + QStringLiteral("; the watchdog is ended and Kelvoro runs without it."));
            Stop();
        }
        return;
    }
    if (!isWatchdog)
        return;
    // A guard started now would get no answer to its pings, so none is spawned.
    if (!Listening()) {
        LogWatchdogError((listenError_.isEmpty() ? noSocket : listenError_)
                         + QStringLiteral("; Kelvoro runs without its watchdog."));
        return;
    }
    SpawnGuard(programFolder);
}

bool WatchdogClient::SpawnGuard(const QString& programFolder)
{
    // The guard is named by its full path, so no search path is needed. It receives this process's
    // pid and executable as its two arguments.
    os::SpawnOptions options;
    options.searchPath = false;
    options.workingDirectory = programFolder.toStdString();
    auto child = std::make_unique<os::ChildProcess>();
    const int rc = os::Spawn({GuardExecutable(programFolder).toStdString(), std::to_string(::getpid()),
                              os::OwnExecutable()},
                             options, *child);
    // Spawn reports failure as a negative error number, hence the sign change for the message. The
    // members are still untouched here, so a failed spawn leaves the earlier state as it was.
    if (rc != 0) {
        LogWatchdogError(SysErrorMessageText(-rc));
        return false;
    }
    // The old notifier goes before the handles are replaced, since it watches a descriptor taken
    // from one of them. At most one of started_ and adopted_ is set afterwards.
    ForgetGuardEnd();
    adopted_.reset();
    started_ = std::move(child);
    guardPid_ = started_->Pid();
    WatchGuard(started_->Pidfd());
    return true;
}

bool WatchdogClient::AdoptGuard(pid_t pid, const QString& programFolder, QString& why)
{
    // Held through a pidfd first: what is checked then stays true for the
    // process that will be signalled.
    auto guard = std::make_unique<os::ForeignProcess>();
    // All three must hold: the pid runs the guard's executable, it is the parent of this process,
    // and it is still alive. Otherwise a stale or made-up pid on the command line could get an
    // unrelated process killed by Stop.
    if (guard->Open(pid, GuardExecutable(programFolder).toStdString()) != 0 || ::getppid() != pid
        || guard->HasExited()) {
        why = QStringLiteral("process %1 is not this program's watchdog; it is left alone.").arg(pid);
        return false;
    }
    ForgetGuardEnd();
    started_.reset();
    adopted_ = std::move(guard);
    guardPid_ = pid;
    WatchGuard(adopted_->Pidfd());
    return true;
}

// A pidfd becomes readable when its process ends, which is what triggers the slot. Without a
// descriptor the guard still counts as running, but its end is not logged.
void WatchdogClient::WatchGuard(int pidfd)
{
    if (pidfd < 0)
        return;
    guardEnd_ = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
    QObject::connect(guardEnd_.get(), &QSocketNotifier::activated, guardEnd_.get(), [this] { OnGuardEnded(); });
}

void WatchdogClient::ForgetGuardEnd()
{
    // Nothing to do when no guard is watched, so callers need not check first.
    if (!guardEnd_)
        return;
    // May run inside the notifier's own signal.
    guardEnd_->setEnabled(false);
    guardEnd_.release()->deleteLater();
}

// The notifier is dropped first because the pidfd of an ended process stays readable and would
// fire again and again. Only a spawned guard is waited for; an adopted one is the parent, not a
// child that could be reaped.
void WatchdogClient::OnGuardEnded()
{
    ForgetGuardEnd();
    if (started_)
        started_->Wait(0);  // reap it
    LogWatchdogError(QStringLiteral("Kelvoro_guard (process %1) has ended. Kelvoro runs without its watchdog "
                                    "until it is started again.")
                         .arg(guardPid_));
}

void WatchdogClient::Stop()
{
    // Dropped before the kill, so a deliberate end is not logged as a watchdog error.
    ForgetGuardEnd();
    if (started_) {
        started_->Signal(SIGKILL);
        started_->Detach();
        started_.reset();
    }
    if (adopted_) {
        adopted_->Signal(SIGKILL);
        adopted_.reset();
    }
}

QString WatchdogClient::HandOverToUpdate(const QString& programFolder, const QString& dataFolder)
{
    // Read before Stop, which clears both handles and would make the answer false.
    const bool hadGuard = GuardRunning();
    Stop();

    const QString copy = JoinPath(dataFolder, QString::fromLatin1(os::kGuardCopyName));
    const QString marker = JoinPath(dataFolder, QString::fromLatin1(os::kRestartMarkerName));
    QString error;
    QFile::remove(copy);
    // Each later step runs only while error is empty, so the copy is never launched without its
    // marker file.
    if (const int rc = os::CopyFileAtomically(GuardExecutable(programFolder), copy); rc != 0)
        error = SysErrorMessageText(rc);
    if (error.isEmpty()) {
        // The mode 0600 applies only to a file that open creates, so an old marker is removed
        // first. The new one stays empty.
        QFile::remove(marker);
        const int fd = ::open(QFile::encodeName(marker).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            error = SysErrorMessageText(errno);
        else
            ::close(fd);
    }
    if (error.isEmpty()) {
        os::SpawnOptions options;
        options.searchPath = false;
        os::ChildProcess child;
        const int rc = os::Spawn({copy.toStdString(), os::kRestartReinstallSwitch, std::to_string(::getpid()),
                                  os::OwnExecutable(), WithTrailingSeparator(dataFolder).toStdString()},
                                 options, child);
        if (rc != 0)
            error = SysErrorMessageText(-rc);
        else
            child.Detach();
    }
    // Without this the program would run on unwatched after a failed update.
    if (!error.isEmpty() && hadGuard && Listening())
        SpawnGuard(programFolder);
    return error;
}

WatchdogClient& TheWatchdogClient()
{
    // Created on the first call, so all callers share one guard and one socket.
    static WatchdogClient client;
    return client;
}

void StartWatchdog()
{
    // Settings that are not loaded yet count as the option being off; a resume argument still
    // works then.
    TheWatchdogClient().Start(os::ProgramArguments(), Settings && Settings->IsWatchdog, ProgramFolder);
}

void StopWatchdog()
{
    TheWatchdogClient().Stop();
}

} // namespace kelvoro
