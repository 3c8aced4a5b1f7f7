// The internet-stream engine against icecast2 (started by
// scripts/test-services) fed by ffmpeg with a 1 kHz tone: it connects, plays
// the tone into the player's mixer once the stream reports ready, keeps the
// address's password out of every line it writes, and ends the item when the
// stream stops and fails its health check.
#include "core/net/network_stream.h"
#include "playout/engine/playback_engines.h"
#include "playout/engine/stream_manager.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/playout/engine/engine_test_support.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <thread>

using namespace kelvoro;
using namespace kelvoro::enginetest;
using namespace std::chrono_literals;

namespace {

constexpr int kPort = 18000;

QString SourcePassword()
{
    QFile f(QStringLiteral("/tmp/kelvoro-services/icecast/credentials"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("source="))
            return QString::fromLatin1(line.mid(7));
    return {};
}

class RecordingPlayer : public TFakePlayer {
public:
    std::vector<QString> Lines;
    void DebugLog(const QString& AText) override { Lines.push_back(AText); }
};

TEST(UrlEngine, PlaysTheStreamHidesItsPasswordAndEndsWhenItStops)
{
    kelvoro::test::EnsureNoSoundDevice();
    InitEngineUnit();
    const QString password = SourcePassword();
    ASSERT_FALSE(password.isEmpty()) << "icecast is not running (scripts/test-services start icecast)";
    const QString mount = QStringLiteral("/engine-%1.mp3").arg(QCoreApplication::applicationPid());
    QProcess feeder;
    feeder.setStandardOutputFile(QProcess::nullDevice());
    feeder.setStandardErrorFile(QProcess::nullDevice());
    feeder.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-ac",
                  "2", "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-ice_name",
                  "Kelvoro Test Radio", "-f", "mp3",
                  QStringLiteral("icecast://source:%1@127.0.0.1:%2%3").arg(password).arg(kPort).arg(mount)});
    ASSERT_TRUE(feeder.waitForStarted(5000));
    std::this_thread::sleep_for(3000ms);  // the mount appears

    const audio::Handle mixer =
        audio::MixerStreamCreate(44100, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
    RecordingPlayer player;
    player.Settings.NetBuffer = 1000;
    player.Settings.StreamStallTimeout = 1500;
    player.Settings.StreamRestartAttempts = 5;
    {
        TStreamManager manager(mixer, 0);
        manager.SetPlayback(&player);
        const QString url = QStringLiteral("http://listener:topsecret@127.0.0.1:%1%2").arg(kPort).arg(mount);
        auto* e = dynamic_cast<TPlaybackEngineURL*>(manager.NewStream(url, false, 0));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Kind(), pkNetworkStream);
        EXPECT_EQ(e->GetPlaybackLen(), 0) << "no length: open-ended";
        bool ready = false;
        int ends = 0;
        e->OnStreamStatus = [&](TPlaybackEngineURL* s, const TNetStreamStatus& st) {
            if (st.Code == nsStreamReady) {
                ready = true;
                s->StartChecker();
            }
        };
        e->OnEndEvent = [&](TPlaybackEngine*) { ++ends; };
        e->Play();
        // A seek before the stream is ready does nothing.
        e->SetPlaybackPos(5000);
        EXPECT_LT(e->GetPlaybackPos(), 5000);

        // Pull at about real time until a second of the tone has come out.
        // Blocks pulled while nothing was buffered are silent; each block
        // that came holds ten cycles of the tone (ffmpeg's sine, at 1/8 of
        // full scale less the 3 dB of its mono-to-stereo upmix).
        std::vector<float> block(441 * 2), left(441);
        QElapsedTimer t;
        t.start();
        int toneBlocks = 0;
        while (t.elapsed() < 25000 && toneBlocks < 100) {
            audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = block[i * 2];
            const float peak = std::fabs(*std::max_element(left.begin(), left.end(), [](float x, float y) {
                return std::fabs(x) < std::fabs(y);
            }));
            if (peak > 0.01f) {
                const double a = Goertzel(left.data(), left.size(), 1000, 44100);
                toneBlocks += a > 0.06 && a < 0.15 && std::fabs(a - peak) < 0.01;
            }
            DrainEngineMessages();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(8ms);
        }
        EXPECT_TRUE(ready);
        EXPECT_EQ(toneBlocks, 100) << "the stream's tone reaches the player's mixer";
        EXPECT_TRUE(e->CheckTimerEnabled());
        EXPECT_EQ(e->NSErrCode(), 0);

        // The source goes away: the stream stalls, fails its check and, with
        // no length, the item ends.
        feeder.kill();
        feeder.waitForFinished(5000);
        t.restart();
        while (t.elapsed() < 20000 && ends == 0) {
            audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
            DrainEngineMessages();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(8ms);
        }
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(e->PlaybackState(), psEnd);
        for (const QString& line : player.Lines)
            EXPECT_FALSE(line.contains(QStringLiteral("topsecret"))) << line.toStdString();
        for (const QString& line : player.Reports)
            EXPECT_FALSE(line.contains(QStringLiteral("topsecret"))) << line.toStdString();
    }
    audio::StreamFree(mixer);
}

} // namespace
