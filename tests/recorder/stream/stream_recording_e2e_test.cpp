// Recording an internet radio stream end to end: icecast2 (started by
// scripts/test-services) fed by ffmpeg with a 1 kHz tone, titles changed
// through icecast's admin interface, the recorder's own mixer, encoder, file
// splits and CUE sheets; and the server going away and coming back while
// recording.
#include "core/net/http_client.h"
#include "core/settings/logger_ini.h"
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/stream/stream_source.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/icecast_service.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <thread>

using namespace kelvoro;
using namespace kelvoro::test;
using namespace std::chrono_literals;

namespace {

constexpr int kPort = kIcecastPort;
constexpr int kNetBufferMs = 2000;
// icecast sends a new listener its last 64 KiB at once: at 128 kbit/s the
// listener then hears about 4 s behind what the source sends.
constexpr int kServerLagS = 4;
// A title change is heard after the server's lag and the recorder's buffer
// (and a second of rounding to whole seconds).
constexpr int kTitleLagS = kServerLagS + kNetBufferMs / 1000 + 1;

// One track of a CUE sheet: its title (empty when the line was left out) and start in seconds.
struct CueTrack {
    QString title;
    int seconds = -1;
};

std::vector<CueTrack> ReadCue(const QString& file)
{
    std::vector<CueTrack> tracks;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return tracks;
    static const QRegularExpression title(QStringLiteral("^\\s+TITLE \"(.*)\"$"));
    static const QRegularExpression index(QStringLiteral("^\\s+INDEX 01 (\\d+):(\\d+):(\\d+)$"));
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"))) {
        if (line.trimmed().startsWith(QLatin1String("TRACK")))
            tracks.emplace_back();
        else if (const auto m = title.match(line); m.hasMatch() && !tracks.empty())
            tracks.back().title = m.captured(1);
        else if (const auto m2 = index.match(line); m2.hasMatch() && !tracks.empty())
            tracks.back().seconds = m2.captured(1).toInt() * 60 + m2.captured(2).toInt();
    }
    return tracks;
}

const CueTrack* FindTrack(const std::vector<CueTrack>& tracks, const QString& title)
{
    for (const CueTrack& t : tracks)
        if (t.title == title)
            return &t;
    return nullptr;
}

class StreamRecording : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        if (!RunTestServices(QStringLiteral("status"))) {
            ASSERT_TRUE(RunTestServices(QStringLiteral("start"))) << "the test services did not start";
        }
        sourcePassword = IcecastCredential("source");
        adminPassword = IcecastCredential("admin");
        ASSERT_FALSE(sourcePassword.isEmpty());
        netSettings.NetBuffer = kNetBufferMs;
        netSettings.NetReadTimeout = 5000;
        netSettings.StreamStallTimeout = 3000;
        NetPlayerSettings = &netSettings;
        Settings->SourceType = 1;
        Settings->SampleRate = 48000;
        Settings->LimitStreamRate = true;
        Settings->SaveFilename = QStringLiteral("part %sn");
        Settings->SerNumValue = QStringLiteral("01");
        Settings->SerNumAutoIncrement = true;
    }

    void TearDown() override
    {
        Rec().StopNetReader();
        StopFeeder();
        RecorderFixture::TearDown();
        NetPlayerSettings = nullptr;
    }

    QString Mount(const char* ext) const
    {
        return QStringLiteral("/kelvoro-%1-%2.%3").arg(QCoreApplication::applicationPid()).arg(counter).arg(ext);
    }

    void StartFeeder(const QString& mount)
    {
        const bool ogg = mount.endsWith(QLatin1String(".ogg"));
        feeder = std::make_unique<QProcess>();
        feeder->setStandardOutputFile(QProcess::nullDevice());
        feeder->setStandardErrorFile(QProcess::nullDevice()); // it complains when the server goes
        QStringList args = {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100",
                            "-ac", "2", "-c:a", ogg ? "libvorbis" : "libmp3lame", "-b:a", "128k"};
        if (ogg) // a tone takes Vorbis far fewer bits than music; held at 128 kbit/s like a real station
            args << "-minrate" << "128k" << "-maxrate" << "128k";
        args << "-content_type" << (ogg ? "application/ogg" : "audio/mpeg") << "-ice_name" << "Kelvoro Test Radio" << "-f"
             << (ogg ? "ogg" : "mp3")
             << QStringLiteral("icecast://source:%1@127.0.0.1:%2%3").arg(sourcePassword).arg(kPort).arg(mount);
        feeder->start(QStringLiteral("ffmpeg"), args);
        ASSERT_TRUE(feeder->waitForStarted(5000));
    }

    void StopFeeder()
    {
        if (!feeder)
            return;
        feeder->kill();
        feeder->waitForFinished(5000);
        feeder.reset();
    }

    // Changes the title listeners of the mount hear; the server's refusal
    // in *error (the server refuses while the feeder has not connected yet).
    bool TrySetTitle(const QString& mount, const QString& title, std::string* error)
    {
        try {
            std::unique_ptr<THTTPClient> client = CreateHTTPClient();
            client->Get(QStringLiteral("http://admin:%1@127.0.0.1:%2/admin/metadata?mount=%3&mode=updinfo&song=%4")
                            .arg(adminPassword)
                            .arg(kPort)
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(mount)),
                                 QString::fromLatin1(QUrl::toPercentEncoding(title))));
            return true;
        } catch (const EHTTPError& e) {
            *error = e.what();
            return false;
        }
    }
    bool SetTitle(const QString& mount, const QString& title)
    {
        std::string error;
        if (TrySetTitle(mount, title, &error))
            return true;
        ADD_FAILURE() << error;
        return false;
    }
    // The first title, once the feeder's mount is there. A title an Ogg
    // mount gets before the server has read the stream's headers is lost, so
    // it is set again a second after the mount appeared.
    bool SetFirstTitle(const QString& mount, const QString& title)
    {
        std::string error;
        if (!WaitUntil([&] { return TrySetTitle(mount, title, &error); }, 20s)) {
            ADD_FAILURE() << error;
            return false;
        }
        WaitUntil([&] { return false; }, 1s);
        return SetTitle(mount, title);
    }

    bool WaitForStream() { return WaitUntil([&] { return Rec().IsNetStreamActive(); }, 30s); }
    static void Pause(std::chrono::milliseconds ms) { WaitUntil([&] { return false; }, ms); }

    TPlayerSettings netSettings;
    QString sourcePassword;
    QString adminPassword;
    std::unique_ptr<QProcess> feeder;
    static inline int counter = 0;
};

TEST_F(StreamRecording, RecordsSplitFilesWithTheTitlesInTheirCueSheets)
{
    for (const char* ext : {"mp3", "ogg"}) {
        SCOPED_TRACE(ext);
        ++counter;
        const QString mount = Mount(ext);
        const QString base = QStringLiteral("part %1").arg(counter * 2 - 1, 2, 10, QLatin1Char('0'));
        const QString next = QStringLiteral("part %1").arg(counter * 2, 2, 10, QLatin1Char('0'));
        StartFeeder(mount);
        Settings->SourceURL = QStringLiteral("http://127.0.0.1:%1%2").arg(kPort).arg(mount);
        ASSERT_TRUE(SetFirstTitle(mount, "First title"));
        ASSERT_TRUE(InitMixer());
        ASSERT_TRUE(WaitForStream());
        ASSERT_TRUE(WaitUntil([&] { return Rec().GetNetStreamCaption({}) == "First title"; }, 15s))
            << Rec().GetNetStreamCaption({}).toStdString();
        ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));

        Pause(2s);
        const int changedAt1 = State().GetRecordedSeconds();
        ASSERT_TRUE(SetTitle(mount, "Second title"));
        Pause(std::chrono::seconds(kTitleLagS + 1));
        ASSERT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
        Pause(1s);
        const int changedAt2 = State().GetRecordedSeconds();
        ASSERT_TRUE(SetTitle(mount, "Third title"));
        Pause(std::chrono::seconds(kTitleLagS + 1));
        RecStop();
        ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
        Rec().StopNetReader();
        StopFeeder();

        const QStringList files = SavedFiles();
        for (const QString& f : {base + ".mp3", base + ".cue", next + ".mp3", next + ".cue"})
            EXPECT_TRUE(files.contains(f)) << f.toStdString() << " in " << files.join(", ").toStdString();

        // The title changes are tracks where they are heard: after the
        // change, within the server's lag and the buffered audio.
        const auto first = ReadCue(saveFolder + "/" + base + ".cue");
        ASSERT_GE(first.size(), 2u);
        EXPECT_EQ(first[0].title, "First title");
        EXPECT_EQ(first[0].seconds, 0);
        const CueTrack* second = FindTrack(first, "Second title");
        ASSERT_TRUE(second);
        EXPECT_GE(second->seconds, changedAt1);
        EXPECT_LE(second->seconds, changedAt1 + kTitleLagS);
        const auto after = ReadCue(saveFolder + "/" + next + ".cue");
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ(after[0].title, "Second title"); // the caption when the file began
        const CueTrack* third = FindTrack(after, "Third title");
        ASSERT_TRUE(third);
        EXPECT_GE(third->seconds, changedAt2);
        EXPECT_LE(third->seconds, changedAt2 + kTitleLagS);

        // The recording is the source's tone.
        const auto pcm = DecodeWithFfmpeg(saveFolder + "/" + base + ".mp3", 1, 48000);
        ASSERT_GT(pcm.size(), size_t(48000 * 4));
        std::vector<float> mono(pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i)
            mono[i] = pcm[i] / 32768.0f;
        const size_t skip = 48000; // past the encoder's start
        EXPECT_NEAR(MeasureFrequency(mono.data() + skip, mono.size() - skip, 1, 48000), 1000.0, 5.0);
        EXPECT_GT(Rms(mono.data() + skip, mono.size() - skip, 1), 0.03);
    }
}

TEST_F(StreamRecording, ReconnectsAfterTheServerWasAwayAndLosesNoFile)
{
    ++counter;
    const QString mount = Mount("mp3");
    StartFeeder(mount);
    Settings->SourceURL = QStringLiteral("http://127.0.0.1:%1%2").arg(kPort).arg(mount);
    WaitUntil([&] { return false; }, 1s);
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(WaitForStream());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    QElapsedTimer wall;
    wall.start();
    Pause(3s);

    const qint64 outageStart = wall.elapsed();
    ASSERT_TRUE(RunTestServices(QStringLiteral("stop-icecast")));
    StopFeeder();
    Pause(3s);
    ASSERT_TRUE(RunTestServices(QStringLiteral("start-icecast")));
    StartFeeder(mount);
    ASSERT_TRUE(WaitForLog(QStringLiteral("Stream connection lost, reconnecting: ") + Settings->SourceURL, 20000));
    ASSERT_TRUE(WaitUntil([&] { return CountLog(QStringLiteral("Stream connected: ") + Settings->SourceURL) >= 2; }, 30s));
    const qint64 reconnected = wall.elapsed();
    Pause(3s);
    RecStop();
    const double wallSeconds = double(wall.elapsed()) / 1000.0;
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));

    // One file, recorded across the outage (its CUE sheet marks the reconnection).
    const QStringList files = SavedFiles();
    ASSERT_TRUE(files.contains("part 01.mp3")) << files.join(", ").toStdString();
    EXPECT_EQ(files.filter(QRegularExpression("\\.mp3$")).size(), 1) << files.join(", ").toStdString();
    ASSERT_EQ(ArchiveList.size(), 1u);
    const auto pcm = DecodeWithFfmpeg(saveFolder + "/part 01.mp3", 1, 48000);
    const double recorded = double(pcm.size()) / 48000.0;
    // What is missing is the outage and the reconnection, not more (a second
    // of slack for the encoder's ends and the pull blocks).
    const double gap = wallSeconds - recorded;
    EXPECT_LE(gap, double(reconnected - outageStart) / 1000.0 + 1.0);
    EXPECT_GT(recorded, 5.0);
}

} // namespace
