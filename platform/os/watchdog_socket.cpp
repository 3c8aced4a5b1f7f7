/*
 * Lets a guard process ask a running program over a local socket whether it still responds.
 * WatchdogServer listens on a path made from its own pid and answers each "PING n" line with "PONG
 * n reply" from the Qt event loop, so a blocked loop shows as silence. WatchdogPinger derives the
 * same path from the watched pid, checks who serves it, and sorts the outcome into healthy,
 * unhealthy, timed out or gone. Watch must be called before Connect or Ping. Both ends take the
 * folder from their environment, so they meet only if their settings agree.
 */
#include "platform/os/watchdog_socket.h"

#include "platform/os/process.h"

#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kelvoro::os {

namespace {

// A line of the protocol never gets longer than this, newline included.
constexpr size_t kMaxLine = 64;
// Connections the server keeps at once; a new one beyond this pushes out the
// oldest, so a guard that reconnects always gets in.
constexpr size_t kMaxConnections = 4;

// Resets the descriptor to -1, so a second call does nothing and cannot close a number that has
// since been reused.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void SetReason(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
}

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

// Unsigned decimal digits only, at most 20 of them, into value.
bool ParseSeq(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    // The value is written only on success; a caller's variable keeps its content when the text is
    // refused.
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // Unsigned overflow wraps, and dividing back reveals it: for 18446744073709551616 the last
        // step wraps to 0, and 0 / 10 is not the previous value. The same number ending in 5 still
        // passes.
        const uint64_t next = v * 10 + uint64_t(c - '0');
        if (next / 10 != v)
            return false;
        v = next;
    }
    value = v;
    return true;
}

// Splits one protocol line into its blank-separated words.
std::vector<std::string> Words(const std::string& line)
{
    // Two blanks in a row give an empty word, so "PING  5" has three words and is refused by the
    // count. A single blank at the end adds no word, and an empty line gives none.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        const size_t end = line.find(' ', i);
        words.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
        if (end == std::string::npos)
            break;
        i = end + 1;
    }
    return words;
}

int MakeAddress(const std::string& path, sockaddr_un& addr, std::string* reason)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes; hence >=
    // and not >.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        SetReason(reason, "the socket path \"" + path + "\" is too long for a local socket");
        return -ENAMETOOLONG;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return 0;
}

// The kernel supplies these values, not the peer. On an accepted socket they describe the
// connecting process, on a connected one the process that called listen.
bool PeerCredentials(int fd, ucred& cred)
{
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
}

std::string WithoutTrailingSlashes(std::string path)
{
    // Stops at one character, so that "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

// ---- Names and command lines -----------------------------------------------

std::vector<std::string> ReadProgramArguments(const std::vector<std::string>& raw, const std::string& ownExe)
{
    // The first entry is replaced by ownExe, and reading stops at the first empty argument: {"a",
    // "-x", "", "y"} becomes {ownExe, "-x"}.
    std::vector<std::string> args{ownExe};
    for (size_t i = 1; i < raw.size(); ++i) {
        if (raw[i].empty())
            break;
        args.push_back(raw[i]);
    }
    return args;
}

std::vector<std::string> ProgramArguments()
{
    // The kernel's copy of the command line: the toolkit may have taken its
    // own options out of argv by the time this is asked.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> raw;
    size_t i = 0;
    while (i < all.size()) {
        // Each argument ends with a zero byte. The last one brings i to the end of the text, so no
        // empty entry is added after it.
        const size_t end = all.find('\0', i);
        raw.push_back(all.substr(i, end == std::string::npos ? std::string::npos : end - i));
        if (end == std::string::npos)
            break;
        i = end + 1;
    }
    return ReadProgramArguments(raw, OwnExecutable());
}

// An index past the end gives an empty string, so callers need not check the count first.
std::string ArgumentAt(const std::vector<std::string>& args, size_t i)
{
    return i < args.size() ? args[i] : std::string();
}

namespace {

// Takes an optional sign and then digits only; a lone sign, a blank or trailing text is refused
// and value stays untouched.
bool ParseInt32(const std::string& text, int32_t& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // Allows 2147483648 for now, because it is valid after a minus sign; without one, the
        // range check below refuses it. Stopping here also keeps long digit strings from
        // overflowing v.
        if (v > int64_t(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int32_t(v);
    return true;
}

} // namespace

// Text that is only partly a number gives the fallback, not its leading digits: "12x" does not
// become 12.
int32_t ParseDecimal(const std::string& text, int32_t fallback)
{
    int32_t value = 0;
    return ParseInt32(text, value) ? value : fallback;
}

// ---- Where the socket lives ---------------------------------------------------

int WatchdogSocketFolder(bool create, std::string& folder, std::string* reason)
{
    std::string parent;
    std::string name;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path would mean different folders to two processes with different working
    // directories, so only absolute ones count. For user 1000 the result is, for example,
    // /run/user/1000/kelvoro, or /tmp/kelvoro-1000 without a runtime folder.
    if (runtime && runtime[0] == '/') {
        parent = runtime;
        name = "kelvoro";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        parent = tmp && tmp[0] == '/' ? tmp : "/tmp";
        name = "kelvoro-" + std::to_string(::getuid());
    }
    parent = WithoutTrailingSlashes(parent);
    // A parent of "/" is dropped here, since it would otherwise give "//" before the name.
    folder = (parent == "/" ? std::string() : parent) + "/" + name;

    struct stat ps{};
    if (::stat(parent.c_str(), &ps) != 0) {
        const int err = errno;
        SetReason(reason, "the runtime folder \"" + parent + "\" cannot be used: " + ErrnoText(err));
        return -err;
    }
    if (!S_ISDIR(ps.st_mode)) {
        SetReason(reason, "the runtime folder \"" + parent + "\" is not a folder");
        return -ENOTDIR;
    }
    // Someone else who may write to the parent could move our folder away
    // and put their own in its place.
    const bool othersWrite = (ps.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (ps.st_mode & S_ISVTX) == 0;
    // The sticky bit keeps other users from renaming what they do not own, so a root-owned /tmp
    // with mode 1777 passes while mode 0777 is refused.
    if ((ps.st_uid != ::getuid() && ps.st_uid != 0) || othersWrite) {
        SetReason(reason, "the runtime folder \"" + parent + "\" is not private to this user");
        return -EPERM;
    }

    // A failed mkdir is not an error yet, as the folder usually exists already; the checks below
    // decide. Only a folder made here gets its mode set: an existing one that is too open is
    // refused, not repaired.
    if (create && ::mkdir(folder.c_str(), 0700) == 0)
        ::chmod(folder.c_str(), 0700);  // whatever the umask took away or left
    // lstat does not follow links, so a symbolic link under this name fails the folder test below.
    struct stat fs{};
    if (::lstat(folder.c_str(), &fs) != 0) {
        const int err = errno;
        SetReason(reason, "the socket folder \"" + folder + "\" cannot be used: " + ErrnoText(err));
        return -err;
    }
    if (!S_ISDIR(fs.st_mode)) {
        SetReason(reason, "the socket folder \"" + folder + "\" is not a folder");
        return -ENOTDIR;
    }
    if (fs.st_uid != ::getuid()) {
        SetReason(reason, "the socket folder \"" + folder + "\" belongs to another user");
        return -EPERM;
    }
    if ((fs.st_mode & 077) != 0) {
        SetReason(reason, "the socket folder \"" + folder + "\" is open to other users");
        return -EACCES;
    }
    return 0;
}

// The server passes its own pid and the guard the watched one; both must go through here to arrive
// at the same name.
std::string WatchdogSocketPath(const std::string& folder, pid_t pid)
{
    return folder + "/wd-" + std::to_string(pid) + ".sock";
}

// ---- The main program's end ----------------------------------------------------

struct WatchdogServer::Connection {
    // The descriptor is owned but has no destructor to close it, so a connection must be removed
    // through Drop. The inbox holds bytes whose newline has not arrived yet.
    int fd = -1;
    std::string inbox;
    std::unique_ptr<QSocketNotifier> notifier;
};

// The callback runs once for each valid ping, inside Serve. Without one the answer is 1, the value
// Ping takes as healthy.
WatchdogServer::WatchdogServer(std::function<int32_t()> reply) : reply_(std::move(reply)) {}

WatchdogServer::~WatchdogServer()
{
    Close();
}

int WatchdogServer::Listen(std::string* reason)
{
    std::string folder;
    const int rc = WatchdogSocketFolder(true, folder, reason);
    if (rc != 0)
        return rc;
    return ListenAt(WatchdogSocketPath(folder, ::getpid()), reason);
}

int WatchdogServer::ListenAt(const std::string& path, std::string* reason)
{
    // Listening again replaces the earlier socket and its connections. The members are set only
    // once everything has succeeded, so a failure leaves the server closed.
    Close();
    sockaddr_un addr;
    if (const int rc = MakeAddress(path, addr, reason); rc != 0)
        return rc;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        SetReason(reason, "no local socket: " + ErrnoText(err));
        return -err;
    }
    // A socket left at our own path can only be from an ended process that
    // had our pid before.
    ::unlink(path.c_str());
    // The mode is set between bind and listen: until listen is called no one can connect, so the
    // wider mode from bind is not usable.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0
        || ::listen(fd, 16) != 0) {
        const int err = errno;
        SetReason(reason, "cannot listen on \"" + path + "\": " + ErrnoText(err));
        ::close(fd);
        return -err;
    }
    struct stat st{};
    // Device and inode identify the file just bound; Close compares them so as not to delete a
    // socket that someone else has put at the same path.
    if (::stat(path.c_str(), &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    listenFd_ = fd;
    path_ = path;
    listenNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is its own context object, so the handler goes away with it. It fires only
    // while this thread runs a Qt event loop.
    QObject::connect(listenNotifier_.get(), &QSocketNotifier::activated, listenNotifier_.get(), [this] { Accept(); });
    return 0;
}

void WatchdogServer::Close()
{
    // Drop removes the front entry each time, which ends the loop.
    while (!connections_.empty())
        Drop(connections_.front().get());
    if (listenNotifier_) {
        listenNotifier_->setEnabled(false);
        // Deleted later rather than now, because Close may be running inside this notifier's own
        // signal.
        listenNotifier_.release()->deleteLater();
    }
    if (listenFd_ >= 0) {
        // Remove the file only while it is still ours.
        struct stat st{};
        if (::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
            ::unlink(path_.c_str());
        CloseFd(listenFd_);
    }
    path_.clear();
}

void WatchdogServer::Accept()
{
    // Takes every waiting connection in one go; the non-blocking accept ends the loop with an
    // error once the queue is empty.
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        ucred cred{};
        if (!PeerCredentials(fd, cred) || cred.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        // New connections are added at the back, so the front is the oldest.
        if (connections_.size() >= kMaxConnections)
            Drop(connections_.front().get());
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The handler may keep this pointer: the container moves only the unique_ptr, while the
        // Connection stays where it is until Drop.
        Connection* raw = c.get();
        QObject::connect(c->notifier.get(), &QSocketNotifier::activated, c->notifier.get(),
                         [this, raw] { Serve(*raw); });
        connections_.push_back(std::move(c));
    }
}

void WatchdogServer::Serve(Connection& c)
{
    char buf[256];
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero means the peer closed its end; other errors are treated alike.
    if (n <= 0) {
        Drop(&c);
        return;
    }
    c.inbox.append(buf, size_t(n));
    size_t nl;
    // One read may bring several pings or only part of one. Complete lines are answered in order
    // and the rest waits in the inbox.
    while ((nl = c.inbox.find('\n')) != std::string::npos) {
        const std::string line = c.inbox.substr(0, nl);
        c.inbox.erase(0, nl + 1);
        const std::vector<std::string> words = Words(line);
        uint64_t seq = 0;
        // The newline is not part of line, so 63 characters plus newline is the longest allowed.
        if (line.size() >= kMaxLine || words.size() != 2 || words[0] != "PING" || !ParseSeq(words[1], seq)) {
            Drop(&c);
            // Drop has destroyed c, so nothing may touch it afterwards.
            return;
        }
        // For ping 7 and a reply of 1 this sends "PONG 7 1". The callback must not close the
        // server, since c is used again right after it.
        const std::string answer = "PONG " + std::to_string(seq) + " " + std::to_string(reply_ ? reply_() : 1) + "\n";
        // A guard that does not read its answers is dropped; it reconnects.
        if (::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(answer.size())) {
            Drop(&c);
            return;
        }
    }
    // Without a newline by now, the line can only end up too long; dropping it also bounds the
    // inbox.
    if (c.inbox.size() >= kMaxLine)
        Drop(&c);
}

void WatchdogServer::Drop(Connection* c)
{
    // The pointer is only compared, not followed, until it is found in the list, so an unknown one
    // is ignored.
    auto it = std::find_if(connections_.begin(), connections_.end(), [c](const auto& p) { return p.get() == c; });
    if (it == connections_.end())
        return;
    // The notifier may be the one whose signal is running now.
    (*it)->notifier->setEnabled(false);
    (*it)->notifier.release()->deleteLater();
    CloseFd((*it)->fd);
    connections_.erase(it);
}

// ---- The guard's end -----------------------------------------------------------

WatchdogPinger::~WatchdogPinger()
{
    Disconnect();
}

void WatchdogPinger::Watch(pid_t pid, int pidfd)
{
    // Ends the connection to the previous process, so its answers are not credited to the new one.
    // The pidfd is only borrowed: Disconnect closes the socket alone. The ping counter runs on.
    Disconnect();
    pid_ = pid;
    pidfd_ = pidfd;
}

void WatchdogPinger::Disconnect()
{
    CloseFd(fd_);
    inbox_.clear();
}

bool WatchdogPinger::ProcessRunning() const
{
    if (pid_ <= 1 || pidfd_ < 0)
        return false;
    // A pidfd becomes readable when its process ends, so a poll without waiting gives 0 only while
    // it runs. A poll error counts as not running.
    pollfd p{pidfd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

int WatchdogPinger::ConnectNow(std::string& why)
{
    // An open connection is reused without further checks; Ping tests the process itself. Of the
    // error codes, Ping treats -EAGAIN as a timeout and all others as gone.
    if (fd_ >= 0)
        return 0;
    if (!ProcessRunning()) {
        why = "the watched process is not running";
        return -ESRCH;
    }
    std::string folder;
    // The guard passes false: a missing folder means there is no server to reach, so none is
    // created.
    if (const int rc = WatchdogSocketFolder(false, folder, &why); rc != 0)
        return rc;
    const std::string path = WatchdogSocketPath(folder, pid_);
    sockaddr_un addr;
    if (const int rc = MakeAddress(path, addr, &why); rc != 0)
        return rc;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = "no local socket: " + ErrnoText(errno);
        return -EAGAIN;  // our own trouble, not a sign that the program is gone
    }
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        why = "cannot connect to \"" + path + "\": " + ErrnoText(err);
        return -err;  // -EAGAIN: the listener's queue is full, the program is stuck
    }
    ucred cred{};
    if (!PeerCredentials(fd, cred) || cred.pid != pid_ || cred.uid != ::getuid()) {
        ::close(fd);
        why = "\"" + path + "\" is served by process " + std::to_string(cred.pid) + " of user "
              + std::to_string(cred.uid) + ", not by the watched process";
        return -EPERM;
    }
    // The peer check saw pid_; the process behind our pidfd still running
    // means that pid has not been reused in between.
    if (!ProcessRunning()) {
        ::close(fd);
        why = "the watched process is not running";
        return -ESRCH;
    }
    // Stored only after both checks, so fd_ does not refer to an unverified peer.
    fd_ = fd;
    inbox_.clear();
    return 0;
}

bool WatchdogPinger::Connect(std::string* detail)
{
    std::string why;
    const bool ok = ConnectNow(why) == 0;
    if (!ok)
        SetReason(detail, why);
    return ok;
}

PingResult WatchdogPinger::Ping(int timeoutMs)
{
    PingResult result;
    // Drops the connection as well, so the next Ping starts with a new one and an empty inbox.
    auto gone = [&](const std::string& why) {
        Disconnect();
        result.outcome = PingOutcome::Gone;
        result.detail = why;
        return result;
    };
    // Needed even with a connection open, because ConnectNow then returns before its own check.
    if (!ProcessRunning())
        return gone("the watched process is not running");
    std::string why;
    if (const int rc = ConnectNow(why); rc != 0) {
        if (rc != -EAGAIN)
            return gone(why);
        result.outcome = PingOutcome::TimedOut;
        result.detail = why;
        return result;
    }

    // Each ping has its own number, by which its answer is told from late ones.
    const uint64_t seq = ++seq_;
    const std::string line = "PING " + std::to_string(seq) + "\n";
    const ssize_t sent = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EINTR)
        return gone("the connection was closed: " + ErrnoText(errno));
    if (sent != ssize_t(line.size())) {
        // The program has not read our earlier pings: it is stuck.
        result.outcome = PingOutcome::TimedOut;
        result.detail = "the ping could not be sent";
        return result;
    }

    // A steady clock keeps changes of the system time from stretching or cutting the wait. A
    // negative timeout counts as 0, which sends the ping but does not wait for its answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        size_t nl;
        while ((nl = inbox_.find('\n')) != std::string::npos) {
            const std::string answer = inbox_.substr(0, nl);
            inbox_.erase(0, nl + 1);
            const std::vector<std::string> words = Words(answer);
            uint64_t got = 0;
            int32_t reply = 0;
            // A number above seq answers a ping that was never sent, so it counts as a broken
            // peer, like a malformed line.
            if (words.size() != 3 || words[0] != "PONG" || !ParseSeq(words[1], got) || got > seq
                || !ParseInt32(words[2], reply))
                return gone("the watched process answered \"" + answer.substr(0, kMaxLine) + "\"");
            // If ping 4 timed out, ping 5 may first read "PONG 4 1"; that is skipped, and "PONG 5
            // 1" decides.
            if (got < seq)
                continue;  // a late answer to a ping we stopped waiting for
            result.outcome = reply == 1 ? PingOutcome::Healthy : PingOutcome::Unhealthy;
            result.reply = reply;
            return result;
        }
        if (inbox_.size() >= kMaxLine)
            return gone("the watched process sent an overlong line");
        // Worked out anew each round, so late answers and interrupted waits do not extend the
        // deadline. Less than a full millisecond rounds down to 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // The connection stays open, and the next Ping skips the late answer by its number.
            result.outcome = PingOutcome::TimedOut;
            result.detail = "no answer within " + std::to_string(timeoutMs) + " ms";
            return result;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno != EINTR)
            return gone("waiting for the answer failed: " + ErrnoText(errno));
        // Nothing arrived or a signal interrupted the wait; the next round checks the deadline.
        if (ready <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0)
            return gone("the watched process closed the connection");
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return gone("the connection was closed: " + ErrnoText(errno));
        }
        inbox_.append(buf, size_t(n));
    }
}

} // namespace kelvoro::os
