/*
 * Starts children with posix_spawn, and watches and signals both them and processes already
 * running through pidfds. Spawn turns its options into pipes, file actions and attributes, then
 * hands the pid, the pidfd and the parent's pipe ends to a ChildProcess, whose Wait polls the
 * pidfd before it reaps with waitpid. ForeignProcess can only poll and signal, since a process can
 * reap only its own children. A descriptor of -1 means none, and moves and Take calls leave -1
 * behind, so that one owner closes each descriptor.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>
#include <algorithm>

extern char** environ;

namespace kelvoro::os {

namespace {

// glibc 2.36 declares these without C linkage for C++; call the kernel directly.
int PidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int sig)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Works on the caller's variable and leaves -1 in it, so a second call on the same variable does
// nothing.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Waits until fd is readable; 1 when it is, 0 on time-out, negative errno.
int PollReadable(int fd, int timeoutMs)
{
    // Fixed once, so that a wait interrupted by signals resumes with the time left instead of
    // starting over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped at 0 because poll takes a negative time as "for ever": 3 ms past the
            // deadline must give 0, not -3.
            wait = int(std::max<int64_t>(0, left.count()));
        }
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, wait);
        // Any event counts, POLLHUP and POLLERR included, not just POLLIN.
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -errno;
    }
}

// Closes whatever ends it still holds when Spawn returns, on success and on failure. The parent's
// copy of the child's end has to go: while a write end stays open here, reading the child's output
// never reaches end of file.
struct Pipe {
    int parent = -1;  // the end the parent keeps
    int child = -1;   // the end that becomes the child's descriptor
    ~Pipe()
    {
        CloseFd(parent);
        CloseFd(child);
    }
};

// Creates the pipe for one standard descriptor: the child reads stdin and
// writes stdout/stderr.
int MakePipe(Pipe& p, bool childReads)
{
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the dup2 in the child
    // makes a copy without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -errno;
    p.parent = childReads ? fds[1] : fds[0];
    p.child = childReads ? fds[0] : fds[1];
    return 0;
}

// Only records what the child will do before it runs the program. Returns 0 or a positive error
// number, as the posix_spawn functions do, unlike the negative ones used elsewhere here.
int AddStdAction(posix_spawn_file_actions_t& actions, StdStream how, const Pipe& pipe, int fd, int target)
{
    switch (how) {
    case StdStream::Inherit:
        return 0;
    case StdStream::Null:
        return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    case StdStream::Pipe:
        return posix_spawn_file_actions_adddup2(&actions, pipe.child, target);
    case StdStream::Fd:
        return fd >= 0 ? posix_spawn_file_actions_adddup2(&actions, fd, target) : EBADF;
    }
    return EINVAL;
}

// The thread gets its own copy of the pid, so the ChildProcess may be gone long before the child
// ends.
void ReapInBackground(pid_t pid)
{
    if (pid <= 0)
        return;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

// ---- ChildProcess ------------------------------------------------------------

ChildProcess::~ChildProcess()
{
    Reset();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
{
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // Gives up this object's own descriptors first; overwriting them would leak them.
        Reset();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        in_ = other.in_;
        out_ = other.out_;
        err_ = other.err_;
        reaped_ = other.reaped_;
        status_ = other.status_;
        // Leaves the source empty, so its destructor has nothing to close.
        other.pid_ = 0;
        other.pidfd_ = other.in_ = other.out_ = other.err_ = -1;
        other.reaped_ = false;
    }
    return *this;
}

// Neither ends nor reaps the child; it only closes the descriptors and forgets the pid.
void ChildProcess::Reset()
{
    CloseFd(in_);
    CloseFd(out_);
    CloseFd(err_);
    CloseFd(pidfd_);
    pid_ = 0;
    reaped_ = false;
    status_ = 0;
}

int ChildProcess::TakeStdin()
{
    return std::exchange(in_, -1);
}

int ChildProcess::TakeStdout()
{
    return std::exchange(out_, -1);
}

int ChildProcess::TakeStderr()
{
    return std::exchange(err_, -1);
}

// The child reads end of file on its standard input once no other copy of this write end is open.
void ChildProcess::CloseStdin()
{
    CloseFd(in_);
}

bool ChildProcess::HasExited() const
{
    if (reaped_)
        return true;
    // Without a pidfd an unreaped child is reported as still running, and only an empty object as
    // ended.
    if (pidfd_ < 0)
        return pid_ <= 0;
    return PollReadable(pidfd_, 0) == 1;
}

int ChildProcess::Wait(int timeoutMs, int* status)
{
    if (reaped_) {
        if (status)
            *status = status_;
        return 0;
    }
    if (pid_ <= 0)
        return -ECHILD;
    if (pidfd_ >= 0) {
        const int ready = PollReadable(pidfd_, timeoutMs);
        if (ready < 0)
            return ready;
        if (ready == 0)
            return -ETIMEDOUT;
    }
    // When the pidfd was polled, the child has already ended and waitpid returns at once.
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0)
        return -errno;
    // The kernel hands out the wait status once, so it is kept for later calls.
    reaped_ = true;
    status_ = st;
    if (status)
        *status = st;
    return 0;
}

int ChildProcess::Signal(int sig)
{
    if (reaped_ || pid_ <= 0)
        return -ESRCH;
    if (pidfd_ < 0)
        return -EBADF;  // no pidfd, no signal: the pid alone could name another process
    return PidfdSendSignal(pidfd_, sig) == 0 ? 0 : -errno;
}

void ChildProcess::Detach()
{
    // A reaped child is not passed on: its pid may by now name another process.
    if (pid_ > 0 && !reaped_)
        ReapInBackground(pid_);
    pid_ = 0;
    Reset();
}

int Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, ChildProcess& child)
{
    // Lets go of whatever child held before, even if this call then fails.
    child = ChildProcess();
    if (argv.empty() || argv[0].empty())
        return -EINVAL;
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        // The C strings end at the first NUL, so such an argument would reach the program cut
        // short.
        if (a.find('\0') != std::string::npos)
            return -EINVAL;
        // These point into the strings of argv, which outlives the spawn call.
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);

    Pipe in, out, err;
    int rc = 0;
    if (options.in == StdStream::Pipe)
        rc = MakePipe(in, true);
    if (rc == 0 && options.out == StdStream::Pipe)
        rc = MakePipe(out, false);
    if (rc == 0 && options.err == StdStream::Pipe)
        rc = MakePipe(err, false);
    if (rc != 0)
        return rc;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int e = AddStdAction(actions, options.in, in, options.inFd, 0);
    if (e == 0)
        e = AddStdAction(actions, options.out, out, options.outFd, 1);
    if (e == 0)
        e = AddStdAction(actions, options.err, err, options.errFd, 2);
    if (e == 0 && options.passFd >= 0)
        e = posix_spawn_file_actions_adddup2(&actions, options.passFd, 3);
    // Comes after every dup2, whose source descriptors it would otherwise close. With passFd set
    // closing starts at 4, so that 3 survives; without it, at 3.
    if (e == 0)
        e = posix_spawn_file_actions_addclosefrom_np(&actions, options.passFd >= 0 ? 4 : 3);
    // Runs in the child, so the parent's folder stays as it is. A relative program path containing
    // a slash is then looked up from the new folder.
    if (e == 0 && !options.workingDirectory.empty())
        e = posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Signals this program ignores (SIGPIPE for the encoders' pipes) must not
    // stay ignored in the child.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    if (e == 0)
        e = posix_spawnattr_setsigmask(&attr, &none);
    if (e == 0)
        e = posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default signals set above take effect only with their flags.
    if (e == 0)
        e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                (options.newSession ? POSIX_SPAWN_SETSID : 0));
    pid_t pid = 0;
    if (e == 0) {
        // A name with a slash is used as a path and never searched for in PATH.
        const bool search = options.searchPath && argv[0].find('/') == std::string::npos;
        e = search ? posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ)
                   : posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0)
        return -e;

    // The child is ours and not yet reaped, so its pid cannot have been
    // reused: the pidfd names exactly this child.
    child.pid_ = pid;
    // If this fails, pidfd_ is -1 and Spawn still returns 0, since the child is running; Signal
    // then answers -EBADF.
    child.pidfd_ = PidfdOpen(pid);
    // Moves the parent's ends out of the Pipe objects, whose destructors would otherwise close
    // them on return.
    child.in_ = std::exchange(in.parent, -1);
    child.out_ = std::exchange(out.parent, -1);
    child.err_ = std::exchange(err.parent, -1);
    return 0;
}

// ---- ForeignProcess ------------------------------------------------------------

ForeignProcess::~ForeignProcess()
{
    Close();
}

ForeignProcess::ForeignProcess(ForeignProcess&& other) noexcept
{
    *this = std::move(other);
}

ForeignProcess& ForeignProcess::operator=(ForeignProcess&& other) noexcept
{
    if (this != &other) {
        Close();
        pid_ = std::exchange(other.pid_, 0);
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

void ForeignProcess::Close()
{
    CloseFd(pidfd_);
    pid_ = 0;
}

int ForeignProcess::Open(pid_t pid, const std::string& expectedExe)
{
    // Any process opened before is let go first, even when the new one is then refused.
    Close();
    if (pid <= 1)
        return -EINVAL;
    const int fd = PidfdOpen(pid);
    if (fd < 0)
        return -errno;
    // Ownership and identity are read after the pidfd is held: if the pid had
    // been reused before, the checks see the new process and refuse it.
    struct stat st{};
    const std::string proc = "/proc/" + std::to_string(pid);
    if (::stat(proc.c_str(), &st) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    if (st.st_uid != ::getuid()) {
        ::close(fd);
        return -EPERM;
    }
    if (!expectedExe.empty()) {
        char want[PATH_MAX];
        const std::string have = ProcessExecutable(pid);
        // Both sides are resolved paths, so an expected name that is a symbolic link matches the
        // file it leads to. An expected file that does not exist fails realpath and is refused.
        if (have.empty() || !::realpath(expectedExe.c_str(), want) || have != want) {
            ::close(fd);
            return -ESRCH;
        }
    }
    // Set only after every check has passed, so a refused process leaves the object empty.
    pid_ = pid;
    pidfd_ = fd;
    return 0;
}

bool ForeignProcess::HasExited() const
{
    return pidfd_ < 0 || PollReadable(pidfd_, 0) == 1;
}

int ForeignProcess::WaitExit(int timeoutMs) const
{
    // An object that holds no process counts as ended, here and in HasExited.
    if (pidfd_ < 0)
        return 0;
    const int ready = PollReadable(pidfd_, timeoutMs);
    if (ready < 0)
        return ready;
    return ready == 1 ? 0 : -ETIMEDOUT;
}

int ForeignProcess::Signal(int sig) const
{
    if (pidfd_ < 0)
        return -EBADF;
    return PidfdSendSignal(pidfd_, sig) == 0 ? 0 : -errno;
}

// ---- Executables ---------------------------------------------------------------

std::string ProcessExecutable(pid_t pid)
{
    if (pid <= 0)
        return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the length n.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, size_t(n));
    static const std::string deleted = " (deleted)";
    // "/x/app (deleted)" has 16 characters and the suffix 10, which leaves "/x/app".
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string OwnExecutable()
{
    return ProcessExecutable(::getpid());
}

} // namespace kelvoro::os
