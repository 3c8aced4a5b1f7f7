// A sound server that was missing when the device list was first asked for,
// and comes a moment later: a caller that asks again about once a second, as
// the recorder's retries of its source do, reaches the new server at once.
#include "platform/audio/wasapi.h"

#include "tests/support/private_audio_servers.h"
#include "tests/support/real_back_ends.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <thread>

using namespace kelvoro;
using namespace std::chrono_literals;

namespace {

bool Listed(const std::string& id)
{
    audio::WasapiDeviceInfo info;
    for (int i = 0; audio::WasapiGetDeviceInfo(i, &info); ++i)
        if (info.id == id)
            return true;
    return false;
}

// The clients the server has, as pactl lists them.
QByteArray Clients()
{
    QByteArray out;
    test::RunProgram(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("clients")}, &out);
    return out;
}

} // namespace

TEST(SoundServerReturn, AQuestionASecondAfterTheLastConnectsToTheServerThatCameMeanwhile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::PrivateSoundServer server(dir.path());
    test::ScopedEnv pulse("PULSE_SERVER", server.Address());
    const std::string monitor = std::string(test::PrivateSoundServer::kSink) + ".monitor";

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(Listed(monitor)) << "no server yet";
    ASSERT_TRUE(server.Start());
    // The next question comes as a retry would, less than a second after the
    // first one (later when the server was slow to start: then any
    // question connects anew).
    std::this_thread::sleep_until(asked + 700ms);
    Listed(monitor);
    // That question connected to the server: its list needs no later one.
    EXPECT_TRUE(test::WaitUntil([] { return Clients().contains("Kelvoro device list"); }, 5s)) << Clients().toStdString();
    EXPECT_TRUE(test::WaitUntil([&] { return Listed(monitor); }, 5s));
}
