#pragma once
// SilentServer: a sound server that accepts connections on a Unix socket of
// its own and keeps every one open without ever answering, so each call that
// talks to it has to give up within a time-out.
#include <string>
#include <thread>
#include <vector>

namespace kelvoro::test {

class SilentServer {
public:
    explicit SilentServer(const std::string& path);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool Ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::vector<int> clients_;
};

} // namespace kelvoro::test
