// A sound server that accepts connections and never answers: every call
// that talks to it gives up within a time-out of the layer's own.
#include "platform/audio/audio.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace kelvoro::audio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Listens on a socket of its own and keeps every connection open, silent.
class SilentServer {
public:
    explicit SilentServer(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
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
    ~SilentServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        for (int c : clients_)
            ::close(c);
        ::close(fd_);
    }
    bool Ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::vector<int> clients_;
};

class HungServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        const std::string path = dir_->filePath("native").toStdString();
        server_ = new SilentServer(path);
        ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        delete dir_;
    }
    static inline QTemporaryDir* dir_ = nullptr;
    static inline SilentServer* server_ = nullptr;
};

TEST_F(HungServer, DeviceListsAnswerAtOnceWithWhatIsKnown)
{
    ASSERT_TRUE(server_->Ok());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto t0 = Clock::now();
        WasapiDeviceInfo wasapi;
        EXPECT_FALSE(WasapiGetDeviceInfo(0, &wasapi));
        DeviceInfo output;
        EXPECT_FALSE(GetDeviceInfo(2, &output));
        // Only the very first question waits, and briefly, for a first listing.
        EXPECT_LT(Clock::now() - t0, round == 0 ? 1000ms : 100ms);
    }
}

TEST_F(HungServer, PlayingGivesUpWithATimeOut)
{
    ASSERT_TRUE(server_->Ok());
    ASSERT_TRUE(Init(1, 48000));
    const Handle h = StreamCreatePush(48000, 2, SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    const auto t0 = Clock::now();
    EXPECT_FALSE(ChannelPlay(h, false));
    EXPECT_EQ(LastError(), AUDIO_ERROR_TIMEOUT);
    const auto took = Clock::now() - t0;
    EXPECT_GT(took, 1000ms);
    EXPECT_LT(took, 3000ms);
    EXPECT_TRUE(StreamFree(h));
    EXPECT_TRUE(Free());
}

} // namespace
