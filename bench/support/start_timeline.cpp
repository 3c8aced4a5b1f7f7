/*
 * Collects timestamped process and JACK connection events in the background and answers questions
 * about them afterwards. In ProcessEvents a reader thread takes netlink messages, keeps those of
 * followed processes and appends them to events_; in JackConnections the JACK callback appends to
 * connections_. In both, a mutex guards the list between the writing thread and the const queries,
 * which scan it from the start and return nullopt when nothing fits yet. Callers usually pass the
 * time of an earlier step as the lower bound, so older events do not match. Start() comes first in
 * both classes, and the destructors stop the writers before the lists go away.
 */
#include "bench/support/start_timeline.h"

#include <jack/jack.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace kelvoro::bench {

uint64_t MonotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to 64 bits before the multiplication: 12 s and 345 ns give 12000000345.
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

namespace {

std::string ExecutableOf(pid_t pid)
{
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // process that is already gone gives an empty string.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

bool EndsWith(const std::string& s, const std::string& suffix)
{
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // s.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One request to the process connector: listen or stop listening.
bool SendControl(int fd, proc_cn_mcast_op op)
{
    // The message is a netlink header, then a cn_msg, then the operation as its payload.
    // NLMSG_SPACE includes the padding at the end, while nlmsg_len below takes NLMSG_LENGTH, which
    // leaves it out.
    alignas(nlmsghdr) char msg[NLMSG_SPACE(sizeof(cn_msg) + sizeof op)] = {};
    auto* nl = reinterpret_cast<nlmsghdr*>(msg);
    nl->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof op);
    nl->nlmsg_type = NLMSG_DONE;
    nl->nlmsg_pid = uint32_t(getpid());
    auto* cn = static_cast<cn_msg*>(NLMSG_DATA(nl));
    cn->id.idx = CN_IDX_PROC;
    cn->id.val = CN_VAL_PROC;
    cn->len = sizeof op;
    std::memcpy(cn->data, &op, sizeof op);
    return send(fd, msg, nl->nlmsg_len, 0) == ssize_t(nl->nlmsg_len);
}

} // namespace

// ---- ProcessEvents -----------------------------------------------------------------

ProcessEvents::~ProcessEvents()
{
    // The reader sleeps in poll without a timeout, so the eventfd has to wake it before join, or
    // join would wait forever. Both descriptors are closed only after the join, as the reader
    // polls them until it returns.
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(stopFd_, &one, sizeof one);
    }
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0) {
        SendControl(fd_, PROC_CN_MCAST_IGNORE);
        close(fd_);
    }
    if (stopFd_ >= 0)
        close(stopFd_);
}

bool ProcessEvents::Start(std::string* why)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (fd < 0) {
        *why = std::string("no process connector: ") + std::strerror(errno);
        return false;
    }
    sockaddr_nl addr {};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    addr.nl_pid = 0;
    // A busy machine forks a lot: room for the bursts while the reader waits
    // for a processor.
    const int bufferBytes = 8 << 20;
    // SO_RCVBUFFORCE may exceed the system's limit for receive buffers, which plain SO_RCVBUF may
    // not. Its result is not checked: with a smaller buffer the listener still works, but overruns
    // come sooner.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !SendControl(fd, PROC_CN_MCAST_LISTEN)) {
        *why = std::string("the process connector refused (it needs root): ") + std::strerror(errno);
        close(fd);
        return false;
    }
    // Set only once the kernel has accepted the request, so Running() stays false after a refusal.
    // It must also precede the thread, which reads fd_ and stopFd_ without the lock.
    fd_ = fd;
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    {
        std::lock_guard g(lock_);
        // The benchmark is the first followed process; Read() adds others only through a followed
        // parent. Events that arrive before the reader starts wait in the socket's buffer.
        followed_.insert(getpid());
    }
    reader_ = std::thread([this] { Read(); });
    return true;
}

void ProcessEvents::Ignore(pid_t pid)
{
    std::lock_guard g(lock_);
    // Both sets are needed: if the reader has yet to reach the fork of pid itself, that event puts
    // pid into followed_ after this call, and ignored_ still keeps its children out. Children
    // already followed stay followed.
    ignored_.insert(pid);
    followed_.erase(pid);
}

void ProcessEvents::Read()
{
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Looked at before the socket, so a stop request wins over events still waiting there.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0) {
            // ENOBUFS tells that the kernel dropped messages for lack of room. The socket stays
            // usable, so the loss is counted and reading goes on.
            if (errno == ENOBUFS)
                overruns_.fetch_add(1);
            continue;
        }
        // One datagram may hold several messages; NLMSG_NEXT also lowers n, and NLMSG_OK ends the
        // loop when no whole message is left.
        for (auto* nl = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(nl, n); nl = NLMSG_NEXT(nl, n)) {
            const auto* cn = static_cast<const cn_msg*>(NLMSG_DATA(nl));
            if (cn->id.idx != CN_IDX_PROC || cn->id.val != CN_VAL_PROC)
                continue;
            const auto* ev = reinterpret_cast<const proc_event*>(cn->data);
            Event e {};
            switch (ev->what) {
            case proc_event::PROC_EVENT_FORK: {
                const auto& f = ev->event_data.fork;
                // Threads are reported as forks too; only the first thread of a new process has a
                // pid equal to its tgid.
                if (f.child_pid != f.child_tgid)
                    continue; // a new thread
                e = {Kind::Fork, ev->timestamp_ns, f.child_pid, f.child_tgid, f.parent_tgid, {}};
                break;
            }
            case proc_event::PROC_EVENT_EXEC: {
                const auto& x = ev->event_data.exec;
                e = {Kind::Exec, ev->timestamp_ns, x.process_pid, x.process_tgid, 0, {}};
                break;
            }
            case proc_event::PROC_EVENT_EXIT: {
                const auto& x = ev->event_data.exit;
                e = {Kind::Exit, ev->timestamp_ns, x.process_pid, x.process_tgid, 0, {}};
                break;
            }
            default:
                continue;
            }
            std::lock_guard g(lock_);
            // A fork is judged by its parent, the other kinds by their own process. Adding the
            // child here, before its own exec or exit is read, is what carries the following down
            // to grandchildren.
            if (e.kind == Kind::Fork) {
                if (!followed_.count(e.parent) || ignored_.count(e.parent))
                    continue;
                followed_.insert(e.tgid);
            } else if (!followed_.count(e.tgid)) {
                continue;
            }
            // The link is read when the event is handled, not when the exec happened, so a program
            // that ended very quickly may leave exe empty.
            if (e.kind == Kind::Exec)
                e.exe = ExecutableOf(e.pid);
            events_.push_back(std::move(e));
        }
    }
}

std::optional<ProcessEvents::Event> ProcessEvents::ForkBy(pid_t parent, uint64_t ns) const
{
    std::lock_guard g(lock_);
    for (const Event& e : events_)
        if (e.kind == Kind::Fork && e.parent == parent && e.ns >= ns)
            return e;
    return std::nullopt;
}

std::optional<ProcessEvents::Event> ProcessEvents::ExecOf(pid_t pid, uint64_t ns) const
{
    std::lock_guard g(lock_);
    for (const Event& e : events_)
        if (e.kind == Kind::Exec && e.pid == pid && e.ns >= ns)
            return e;
    return std::nullopt;
}

std::optional<ProcessEvents::Event> ProcessEvents::ExecOfChild(
    pid_t parent, const std::string& exeSuffix, uint64_t ns) const
{
    std::lock_guard g(lock_);
    for (const Event& fork : events_) {
        if (fork.kind != Kind::Fork || fork.parent != parent || fork.ns < ns)
            continue;
        // Every exec of the child is tried, not just its first: one that execs a shell and then
        // "/usr/bin/lame" matches the suffix "/lame" on the second. The earliest fork with a match
        // wins, even if a later child exec'd sooner.
        for (const Event& e : events_)
            if (e.kind == Kind::Exec && e.pid == fork.pid && e.ns >= fork.ns && EndsWith(e.exe, exeSuffix))
                return e;
    }
    return std::nullopt;
}

std::optional<uint64_t> ProcessEvents::LastExitOf(pid_t tgid) const
{
    std::lock_guard g(lock_);
    std::optional<uint64_t> last;
    // Each thread has an exit event of its own, so the highest time counts: threads of one tgid
    // ending at 500, 900 and 700 give 900.
    for (const Event& e : events_)
        if (e.kind == Kind::Exit && e.tgid == tgid && (!last || e.ns > *last))
            last = e.ns;
    return last;
}

// ---- JackConnections ---------------------------------------------------------------

JackConnections::~JackConnections()
{
    if (client_) {
        // Deactivating first ends the callbacks, which use client_, lock_ and connections_.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackConnections::Start(const std::string& server)
{
    // Its tries while the server comes up are no news.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jack_status_t status {};
    // JackNoStartServer makes the call fail instead of launching a server. client_ is then null,
    // so Start() can be tried again until the server is up.
    client_
        = jack_client_open("bench_watch", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
    if (!client_)
        return false;
    // JACK takes callbacks only while the client is inactive, so this has to precede
    // jack_activate.
    jack_set_port_connect_callback(client_, &JackConnections::OnConnect, this);
    return jack_activate(client_) == 0;
}

void JackConnections::OnConnect(uint32_t a, uint32_t b, int connect, void* self)
{
    // Taken before the port lookups and the lock, so that waiting for them does not shift the
    // time.
    const uint64_t now = MonotonicNs();
    if (!connect)
        return;
    auto* w = static_cast<JackConnections*>(self);
    jack_port_t* pa = jack_port_by_id(w->client_, a);
    jack_port_t* pb = jack_port_by_id(w->client_, b);
    // Takes whichever side is the input, so the order in which the two ports are reported does not
    // matter.
    jack_port_t* input = pb && (jack_port_flags(pb) & JackPortIsInput) ? pb : pa;
    if (!input)
        return;
    std::lock_guard g(w->lock_);
    w->connections_.push_back({now, jack_port_name(input)});
}

std::optional<uint64_t> JackConnections::ConnectedAt(const std::string& clientPrefix, uint64_t ns, size_t count) const
{
    std::lock_guard g(lock_);
    size_t seen = 0;
    // seen grows only for connections that pass the time and prefix tests. With count 2, the
    // second matching port gives the time, as when both channels of a stereo client must be
    // connected; a count of 0 never matches.
    for (const Connection& c : connections_)
        if (c.ns >= ns && c.port.compare(0, clientPrefix.size(), clientPrefix) == 0 && ++seen == count)
            return c.ns;
    return std::nullopt;
}

} // namespace kelvoro::bench
