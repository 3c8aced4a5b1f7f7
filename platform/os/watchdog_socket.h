#pragma once
// The watchdog protocol between Kelvoro and Kelvoro_guard, included by both
// programs: the names and command lines they hand each other, how both read
// their arguments, and the liveness socket with its two ends.
//
// The liveness socket: the main program listens on a Unix stream socket
// "wd-<pid>.sock" in a folder only its user can enter ($XDG_RUNTIME_DIR/kelvoro,
// or a private folder under the temporary folder when that variable is not
// set). The guard connects, checks that the peer is the process it watches
// and runs as the same user (SO_PEERCRED), and asks one line at a time:
//     guard → main   "PING <seq>\n"
//     main  → guard  "PONG <seq> <reply>\n"
// with <reply> 1 while the program is healthy. Lines are at most 64 bytes.
// The server runs on the main program's main thread: while that thread is
// stuck the kernel still accepts the connection and keeps the ping, so a hung
// program shows as a time-out, never as a closed socket. An answer that comes
// after the guard stopped waiting carries an older <seq> and is dropped.
//
// Error convention: functions that can fail return 0 or a negative errno.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace kelvoro::os {

// ---- Names and command lines -----------------------------------------------
//
// Main program → guard (watch):   <guard> <main pid> <main executable>
// Guard → main program (resume):  <main executable> +?wdog_resume <guard pid>
// Main program → guard copy:      <data folder>Kelvoro_guard_c --restart_reinstall
//                                 <main pid> <main executable> <data folder>
// Guard → setup (elevated):       <setup> /SILENT /DIR=<program folder>
// Guard → main program (after a restart mode): <main executable>
// Every one is started from an argument list, so blanks and quotes in paths
// are plain characters of one argument.

inline constexpr char kGuardProgramName[] = "Kelvoro_guard";
// The copy the update runs from the data folder while the setup replaces
// the program folder.
inline constexpr char kGuardCopyName[] = "Kelvoro_guard_c";
// Empty marker written beside the copy before it is started.
inline constexpr char kRestartMarkerName[] = "_tmp_restart";
// The downloaded setup, under the data folder; its detached signature is
// the same path + ".sig", checked with the program folder's key file.
inline constexpr char kSetupRelativePath[] = "Temp/Kelvoro_setup";
inline constexpr char kSetupSignatureSuffix[] = ".sig";
inline constexpr char kUpdateKeyFileName[] = "update.pub";
inline constexpr char kResumeSwitch[] = "+?wdog_resume";
inline constexpr char kRestartPrefix[] = "--restart";
inline constexpr char kRestartSwitch[] = "--restart";
inline constexpr char kRestartReinstallSwitch[] = "--restart_reinstall";

// The arguments by the rule both programs share: [0] is the running
// executable as the system reports it (ownExe), then raw[1], raw[2], … up to
// the first empty one. Each argument is taken as it stands: the program that
// started us grouped them, and a quote or backslash is part of the text.
std::vector<std::string> ReadProgramArguments(const std::vector<std::string>& raw, const std::string& ownExe);
// The same for this process, from its original command line.
std::vector<std::string> ProgramArguments();
// args[i], or "" when there is no such argument.
std::string ArgumentAt(const std::vector<std::string>& args, size_t i);
// A decimal number with an optional sign that fits in 32 bits; fallback for
// anything else (blanks, hex, trailing characters, an empty text).
int32_t ParseDecimal(const std::string& text, int32_t fallback);

// ---- Where the socket lives ---------------------------------------------------

// The socket folder. With create, a missing folder is made (mode 0700).
// The folder must be a real folder (not a link) of this user with no access
// for anyone else, in a parent that others cannot rename it out of. Returns
// 0 or a negative errno; reason (when given) says in words what is wrong.
int WatchdogSocketFolder(bool create, std::string& folder, std::string* reason = nullptr);
// folder + "/wd-<pid>.sock".
std::string WatchdogSocketPath(const std::string& folder, pid_t pid);

// ---- The main program's end ----------------------------------------------------

// Listens on this process's socket and answers pings with reply(). Lives on
// the thread whose event loop must answer (the main thread). Main thread.
class WatchdogServer {
public:
    explicit WatchdogServer(std::function<int32_t()> reply);
    ~WatchdogServer();
    WatchdogServer(const WatchdogServer&) = delete;
    WatchdogServer& operator=(const WatchdogServer&) = delete;

    // Makes the folder when missing, removes a leftover socket at this
    // process's path and listens. 0 or a negative errno; reason in words.
    int Listen(std::string* reason = nullptr);
    // Listens at a given path (the folder must exist).
    int ListenAt(const std::string& path, std::string* reason = nullptr);
    // Closes every connection and removes the socket file.
    void Close();
    bool Listening() const { return listenFd_ >= 0; }
    const std::string& Path() const { return path_; }
    // Open connections (for tests).
    size_t ConnectionCount() const { return connections_.size(); }

private:
    struct Connection;
    void Accept();
    void Serve(Connection& c);
    void Drop(Connection* c);

    std::function<int32_t()> reply_;
    int listenFd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// ---- The guard's end -----------------------------------------------------------

enum class PingOutcome {
    Healthy,    // PONG with our seq and reply 1
    Unhealthy,  // PONG with our seq and another reply
    TimedOut,   // no answer to our seq in time, or the ping could not be sent
    Gone,       // no socket, no listener, not the watched process, or closed
};

struct PingResult {
    PingOutcome outcome = PingOutcome::Gone;
    int32_t reply = 0;    // the answer when there was one
    std::string detail;   // why, for Gone and TimedOut
};

// Asks one watched process whether it is alive. One thread.
class WatchdogPinger {
public:
    WatchdogPinger() = default;
    ~WatchdogPinger();
    WatchdogPinger(const WatchdogPinger&) = delete;
    WatchdogPinger& operator=(const WatchdogPinger&) = delete;

    // Watches the process pid, held by the caller through pidfd (not owned;
    // -1 when the caller holds none, and then nothing is believed). An
    // answer counts only while that pidfd shows the process running, so a
    // reused pid never answers for it.
    void Watch(pid_t pid, int pidfd);
    // Connects when not connected; true when connected to the watched
    // process. The reason for false goes to detail.
    bool Connect(std::string* detail = nullptr);
    void Disconnect();
    // Sends the next ping and waits up to timeoutMs for its answer.
    PingResult Ping(int timeoutMs);

private:
    bool ProcessRunning() const;
    // 0 when connected; -EAGAIN when the program's queue is full or our own
    // socket failed (a stuck program, not a gone one); another negative
    // errno when there is nothing to believe. The reason goes to why.
    int ConnectNow(std::string& why);

    pid_t pid_ = 0;
    int pidfd_ = -1;
    int fd_ = -1;
    uint64_t seq_ = 0;
    std::string inbox_;
};

} // namespace kelvoro::os
