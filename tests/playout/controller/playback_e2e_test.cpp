// A minute of playout on the PulseAudio null sink: four tones, each mixing
// into the next at the file type's 5 s, played by the controller on a
// playable mixer under the real clock, recorded back from the sink's monitor.
// The tone changes heard must come at the same distances as the same
// playlist's starts on the pulled test mixer under the test clock, within
// what the output's chunking allows.
#include "core/threads/main_thread.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/playout/controller/playback_test_support.h"
#include "tests/support/sink_recording.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <thread>

using namespace kelvoro;
using namespace kelvoro::playbacktest;
using namespace std::chrono_literals;
namespace kt = kelvoro::test;

namespace {

constexpr double kFreqs[4] = {440, 660, 880, 1100};
constexpr int kToneMs = 20000;

void BuildPlaylist(TPlayoutRig& rig, TPlaylist& pl, int rate)
{
    for (int i = 0; i < 4; ++i) {
        const QString path = rig.Dir.filePath(QStringLiteral("tone%1_%2.wav").arg(i).arg(rate));
        ASSERT_TRUE(kelvoro::test::WriteWavFloat(path, rate, 2, kt::Sine(rate, 2, int64_t(rate) * kToneMs / 1000, kFreqs[i], 0.4f)));
        TPlaylistEntry e;
        e.Duration = kToneMs;
        rig.Reader.Entries[path] = e;
        rig.Add(pl, path);
    }
}

TEST(PlaybackE2E, AMinuteOnTheNullSinkMatchesTheTestMixer)
{
    QString error;
    ASSERT_TRUE(kt::EnsureAudioServices(&error)) << error.toStdString();

    // The test mixer: where each start falls.
    std::vector<double> expected;
    {
        TPlayoutRig rig;
        TPlaylist& pl = *rig.Playlist;
        BuildPlaylist(rig, pl, TPlayoutRig::kRate);
        rig.StartAt(0);
        rig.Run(kToneMs * 4);
        for (const TMark* m : rig.Find("start"))
            expected.push_back(rig.Ms(m->Frame));
        ASSERT_EQ(expected.size(), 4u);
    }

    // The same on the sink.
    const int device = kt::FindOutputDevice(kt::kNullSink);
    ASSERT_GE(device, 2);
    if (!audio::Init(device, 44100)) {
        ASSERT_EQ(audio::LastError(), audio::AUDIO_ERROR_ALREADY);
    }
    ASSERT_TRUE(audio::SetDevice(device));
    TPlayoutRig rig;
    const audio::Handle mixer = audio::MixerStreamCreate(44100, 2, audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
    ASSERT_NE(mixer, 0u) << audio::LastError();
    kt::SinkRecording rec(rig.Dir.filePath(QStringLiteral("capture.raw")));
    ASSERT_TRUE(rec.Recording());
    {
        TPlaylist pl;
        TPlayback pb(mixer, nullptr, [] { return QDateTime::currentDateTime(); });
        pb.SetPlayerSettings(&rig.Settings);
        pb.SetProfileSettings(&rig.Profile);
        pb.SetFileTypes(&rig.FileTypes);
        pl.SetPlayback(&pb);
        BuildPlaylist(rig, pl, 44100);
        bool stopped = false;
        int ended = 0;
        pb.OnStop = [&](TPlayback*, bool) { stopped = true; };
        pb.OnTrackEnd = [&](TPlaybackEngine*) { ++ended; };
        pb.SetCurrentPlaylist(&pl);
        pl.SetCurrentTrack(pl.GetPlaylistItem(0));
        pb.Play(-1, true);
        ASSERT_TRUE(audio::ChannelPlay(mixer));
        // The program's own event loop: the controller's Qt timers and posted
        // messages run as they do in the program.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (stopped && ended == 4)
                loop.quit();
        });
        poll.start(10);
        QTimer::singleShot(90000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_TRUE(stopped && ended == 4);
        std::this_thread::sleep_for(500ms);
        pl.SetPlayback(nullptr);
    }
    const std::vector<float> samples = rec.Stop();
    audio::StreamFree(mixer);

    const float* s = samples.data();
    const size_t frames = samples.size();
    constexpr int kWin = 480; // 10 ms
    // The first 10 ms window in which tone f is heard at half its level or more.
    auto onset = [&](double f, size_t from) -> double {
        for (size_t i = from; i + kWin <= frames; i += kWin / 2)
            if (enginetest::Goertzel(s + i, kWin, f, 48000) > 0.2)
                return i * 1000.0 / 48000;
        return -1;
    };
    std::vector<double> heard;
    size_t from = 0;
    for (double f : kFreqs) {
        const double t = onset(f, from);
        ASSERT_GE(t, 0) << f << " Hz never heard";
        heard.push_back(t);
        from = static_cast<size_t>(t * 48);
    }
    for (size_t i = 1; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        const double want = expected[i] - expected[i - 1];
        // The mix point is met when the mixer renders it, ahead of what is
        // heard by the output's queue; the next item joins the mix once the
        // main thread has handled it, in the next chunk the output renders.
        // So each start on the sink may come up to one output queue (about
        // 200 ms) later than on the test mixer, and on a busy machine by the
        // time the main thread waits for a core on top of it (50 ms allowed);
        // a distance between two starts may be that much longer or shorter.
        EXPECT_NEAR(heard[i] - heard[i - 1], want, 250);
    }
}

} // namespace
