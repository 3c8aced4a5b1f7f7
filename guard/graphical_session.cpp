/*
 * Finds the local display sockets and the runtime folder of the user's session, and later tests
 * whether they are still there. FromEnvironment gathers candidate addresses and keeps those that
 * do not refuse a connection; Alive probes that kept list again, so a display out of reach at
 * start never counts against the session. Both use TryConnect, which connects and closes without
 * sending anything.
 */
#include "guard/graphical_session.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kelvoro::guard {

namespace {

// Callers test only for Refused, so Busy counts as present: a full queue or a failure on our side
// must not look like the end of the session.
enum class Reach { Accepts, Busy, Refused };

Reach TryConnect(const std::string& address)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof addr.sun_path)
        return Reach::Refused;
    std::memcpy(addr.sun_path, address.data(), address.size());
    // An abstract name is exactly as long as len says, while a path also counts its NUL:
    // "@/tmp/.X11-unix/X0" gives the offset plus 18, "/tmp/.X11-unix/X0" the offset plus 17 + 1.
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    if (address[0] == '@')
        addr.sun_path[0] = '\0';  // abstract: no terminating NUL counts
    else
        len += 1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Reach::Busy;  // our own trouble says nothing about the session
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len)) != 0 && errno == EINTR) {
    }
    const int err = errno;
    ::close(fd);
    if (rc == 0)
        return Reach::Accepts;
    // On a non-blocking local socket EAGAIN means that the listener's queue is full, so a server
    // is there.
    return err == EAGAIN ? Reach::Busy : Reach::Refused;
}

// The local socket addresses of an X11 display name ":n", ":n.s" or
// "unix:n"; none for a remote display.
std::vector<std::string> X11Sockets(const std::string& display)
{
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return {};
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return {};
    std::string number = display.substr(colon + 1);
    // "unix:10.0" has left "10.0" here, which becomes "10"; without a dot the whole text stays.
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return {};
    const std::string path = "/tmp/.X11-unix/X" + number;
    return {"@" + path, path};
}

} // namespace

GraphicalSession GraphicalSession::FromEnvironment()
{
    GraphicalSession s;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st{};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
            s.runtimeFolder_ = runtime;
    }
    std::vector<std::string> candidates;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        if (wayland[0] == '/')
            candidates.emplace_back(wayland);
        else if (!s.runtimeFolder_.empty())
            candidates.push_back(s.runtimeFolder_ + "/" + wayland);
    }
    if (const char* x11 = std::getenv("DISPLAY"); x11 && *x11) {
        for (std::string& a : X11Sockets(x11))
            candidates.push_back(std::move(a));
    }
    for (const std::string& a : candidates) {
        if (TryConnect(a) != Reach::Refused)
            s.displaySockets_.push_back(a);
    }
    return s;
}

bool GraphicalSession::Alive() const
{
    if (!runtimeFolder_.empty()) {
        struct stat st{};
        if (::stat(runtimeFolder_.c_str(), &st) != 0)
            return false;
    }
    // With no display kept at start only the runtime folder decides; with neither, the session
    // always counts as alive.
    if (displaySockets_.empty())
        return true;
    for (const std::string& a : displaySockets_) {
        if (TryConnect(a) != Reach::Refused)
            return true;
    }
    return false;
}

bool CanShowWindows(const GraphicalSession& session)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0))
        return false;
    return session.HasDisplay();
}

} // namespace kelvoro::guard
