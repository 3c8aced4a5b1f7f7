/*
 * Listens on a Unix socket and collects clients on a background thread, holding their descriptors
 * open until destruction.
 */
#include "tests/platform/audio/support/silent_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kelvoro::test {

SilentServer::SilentServer(const std::string& path)
{
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field, so the zeroed addr keeps the path terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
    if (ok_)
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return; // the listening socket was shut down
                clients_.push_back(c);
            }
        });
}

SilentServer::~SilentServer()
{
    ::shutdown(fd_, SHUT_RDWR);
    // The thread appends to clients_ without a lock, so it must have ended before the loop below
    // reads the list.
    if (thread_.joinable())
        thread_.join();
    for (int c : clients_)
        ::close(c);
    ::close(fd_);
}

} // namespace kelvoro::test
