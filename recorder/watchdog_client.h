#pragma once
// WatchdogClient with StartWatchdog, StopWatchdog, SetWatchdogPingReply and
// GetWatchdogPingReply: the main program's side of the watchdog. It serves
// the liveness socket on the main thread, starts Kelvoro_guard when the
// watchdog option is on (or adopts the guard that restarted this program),
// ends it on a normal close and hands over to the guard's reinstall mode for
// an update. The protocol itself is in platform/os/watchdog_socket.h.
//
// How the program uses it, all on the main thread:
// 1. At start-up, once the single-instance lock is held and before the main
//    window is shown: TheWatchdogClient().Listen().
// 2. When the main window handles WM_START_WATCHDOG: StartWatchdog().
// 3. On a normal close: StopWatchdog(), before the main window goes.
// 4. When the main window is destroyed: TheWatchdogClient().CloseListener().
// After a fatal error the crash handler calls SetWatchdogPingReply(0) from
// whatever thread it runs on; the guard then restarts the program at its next
// poll.
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace kelvoro {

namespace os {
class ChildProcess;
class ForeignProcess;
class WatchdogServer;
} // namespace os

// The answer to the guard's liveness ping: 1 (from start) while healthy; any
// other value makes the guard restart the program. Any thread; safe in a
// signal handler.
void SetWatchdogPingReply(int32_t Value);
int32_t GetWatchdogPingReply();

class WatchdogClient {
public:
    WatchdogClient();
    ~WatchdogClient();
    WatchdogClient(const WatchdogClient&) = delete;
    WatchdogClient& operator=(const WatchdogClient&) = delete;

    // Main thread. Opens the liveness socket, answered by this thread's event
    // loop. False when it cannot; then no guard is started (a guard would
    // take the silence for a dead program) and Start logs why.
    bool Listen();
    // Main thread. Closes the socket: the guard would see the program as
    // gone, so the guard is stopped before.
    void CloseListener();
    bool Listening() const;

    // Main thread. args as os::ProgramArguments gives them.
    // - "+?wdog_resume <pid>": adopts that guard once it is proven to be this
    //   program's guard (the executable beside this program, and the parent
    //   that started this process); starts none either way.
    // - otherwise, with isWatchdog: starts the guard of programFolder with
    //   this process's pid and executable.
    // Failures are logged as "Watchdog error: …". Does nothing while a guard
    // started or adopted before still runs.
    void Start(const std::vector<std::string>& args, bool isWatchdog, const QString& programFolder);
    // Main thread. Ends the guard started or adopted; GuardProcessId keeps
    // its value. A guard that has ended already is left alone.
    void Stop();
    // Main thread. The update hand-over: ends the guard, copies it to the
    // data folder, re-creates the marker file and starts the copy in its
    // reinstall mode. "" on success (the caller then closes the program);
    // otherwise the error text, and a guard that was running is started again.
    QString HandOverToUpdate(const QString& programFolder, const QString& dataFolder);

    // The pid of the started or adopted guard; 0 when there was none.
    pid_t GuardProcessId() const { return guardPid_; }
    // True while that guard runs.
    bool GuardRunning() const;

private:
    bool SpawnGuard(const QString& programFolder);
    bool AdoptGuard(pid_t pid, const QString& programFolder, QString& why);
    void WatchGuard(int pidfd);
    void ForgetGuardEnd();
    void OnGuardEnded();

    std::unique_ptr<os::WatchdogServer> server_;
    QString listenError_;
    std::unique_ptr<os::ChildProcess> started_;
    std::unique_ptr<os::ForeignProcess> adopted_;
    std::unique_ptr<QSocketNotifier> guardEnd_;
    pid_t guardPid_ = 0;
};

// The program's one client.
WatchdogClient& TheWatchdogClient();

// Main thread: TheWatchdogClient().Start with this program's arguments,
// Settings->IsWatchdog and ProgramFolder.
void StartWatchdog();
// Main thread: TheWatchdogClient().Stop().
void StopWatchdog();

} // namespace kelvoro
