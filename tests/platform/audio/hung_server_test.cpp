// A sound server that accepts connections and never answers: every call
// that talks to it gives up within a time-out of the layer's own.
#include "platform/audio/audio.h"

#include "tests/platform/audio/support/silent_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>

using namespace kelvoro::audio;
using kelvoro::test::SilentServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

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
