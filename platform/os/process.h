#pragma once
// The one way this program starts, watches and ends other programs: the
// encoders, the watchdog, the elevated installer and plain "run this" calls.
//
// A program is started from an argument list (never through a shell) with
// posix_spawn; the child gets default signal dispositions, an empty signal
// mask and no descriptors besides the ones asked for. The parent holds the
// child through a pidfd, so waiting and killing can never reach another
// process that took over a reused process id.
//
// Error convention: functions that can fail return 0 or a negative errno.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvoro::os {

// What the child's standard descriptors are connected to.
enum class StdStream {
    Inherit,  // the parent's own descriptor
    Null,     // /dev/null
    Pipe,     // a pipe whose other end the parent gets (close-on-exec)
    Fd,       // a descriptor of the parent's (SpawnOptions::inFd / outFd / errFd)
};

struct SpawnOptions {
    StdStream in = StdStream::Inherit;
    StdStream out = StdStream::Inherit;
    StdStream err = StdStream::Inherit;
    // The parent's descriptors for StdStream::Fd (one end of a pipe between
    // two children, a file); the parent keeps and closes them.
    int inFd = -1;
    int outFd = -1;
    int errFd = -1;
    // When not negative, this descriptor becomes descriptor 3 of the child.
    int passFd = -1;
    // Look the program up in PATH when it has no "/" in its name.
    bool searchPath = true;
    // The child's current folder; empty: the parent's.
    std::string workingDirectory;
    // The child begins a session of its own (setsid): it leaves the parent's
    // terminal and process group, so a hang-up or Ctrl+C there does not reach
    // it, and where the kernel groups processes by session for the scheduler
    // (autogroup) it gets a share of its own beside the parent's session.
    bool newSession = false;
};

// A started child. Owns its descriptors (closed by the destructor); the child
// itself is not waited for by the destructor: call Wait, or Detach to let a
// background thread reap it.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Valid() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Becomes readable when the child has ended (poll for POLLIN).
    int Pidfd() const { return pidfd_; }
    // The parent's ends of the pipes asked for; -1 otherwise. Take* hands the
    // descriptor over to the caller, who then closes it.
    int StdinFd() const { return in_; }
    int StdoutFd() const { return out_; }
    int StderrFd() const { return err_; }
    int TakeStdin();
    int TakeStdout();
    int TakeStderr();
    void CloseStdin();

    // True once the child has ended (it is not reaped by this call).
    bool HasExited() const;
    // Waits up to timeoutMs (-1: for ever) for the child to end and reaps it.
    // Returns 0 and the wait status in *status, -ETIMEDOUT when it still runs,
    // or another negative errno. A reaped child stays reaped: a second call
    // returns the same status.
    int Wait(int timeoutMs, int* status = nullptr);
    // Sends a signal through the pidfd; -ESRCH once the child has been reaped.
    int Signal(int sig);
    // Hands the child to a background reaper and forgets it.
    void Detach();

private:
    friend int Spawn(const std::vector<std::string>&, const SpawnOptions&, ChildProcess&);
    void Reset();

    pid_t pid_ = 0;
    int pidfd_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Starts argv[0] with argv. Returns 0, or a negative errno when nothing was
// started (-ENOENT for a program that does not exist, -EINVAL for an empty
// list or an argument with a NUL character).
int Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, ChildProcess& child);

// A process this program did not start (the watched main program, an adopted
// guard): opened by pid as a pidfd, so that later signals reach exactly the
// process that was checked.
class ForeignProcess {
public:
    ForeignProcess() = default;
    ~ForeignProcess();
    ForeignProcess(ForeignProcess&& other) noexcept;
    ForeignProcess& operator=(ForeignProcess&& other) noexcept;
    ForeignProcess(const ForeignProcess&) = delete;
    ForeignProcess& operator=(const ForeignProcess&) = delete;

    // Opens the process. Never opens a pid ≤ 1 (-EINVAL) nor a process of
    // another user (-EPERM). When expectedExe is not empty the process's
    // executable (/proc/<pid>/exe, resolved) must be that file (-ESRCH
    // otherwise), checked after the pidfd is held so the answer stays true.
    int Open(pid_t pid, const std::string& expectedExe = {});
    bool Valid() const { return pidfd_ >= 0; }
    pid_t Pid() const { return pid_; }
    int Pidfd() const { return pidfd_; }
    // True once the process has ended.
    bool HasExited() const;
    // Waits up to timeoutMs (-1: for ever) for the process to end: 0 when it
    // has, -ETIMEDOUT when it still runs.
    int WaitExit(int timeoutMs) const;
    int Signal(int sig) const;
    void Close();

private:
    pid_t pid_ = 0;
    int pidfd_ = -1;
};

// The resolved path of a running process's executable; empty when it cannot
// be read. A deleted executable (replaced by an update) loses the " (deleted)"
// suffix the kernel adds.
std::string ProcessExecutable(pid_t pid);

// The resolved path of this program's own executable.
std::string OwnExecutable();

} // namespace kelvoro::os
