// A minute of playout on the PulseAudio null sink: four tones, each mixing
// into the next at the file type's 5 s, played by the controller on a
// playable mixer under the real clock, recorded back from the sink's monitor.
// Each tone's pitch rises steadily through its file, so the pitch heard just
// before the next tone comes in tells how far into its file the output was
// when the next one joined. That point must lie where the same playlist's
// next start falls on the pulled test mixer under the test clock, or later
// by no more than the output's chunking allows. Measured this way the check
// holds whatever the sink does with time: on a loaded machine the output can
// fall behind and the sink plays silence for a while, which moves everything
// heard after it but not where one tone stands when the next comes in.
#include "core/threads/main_thread.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/playout/controller/playback_test_support.h"
#include "tests/support/sink_recording.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::playbacktest;
using namespace std::chrono_literals;
namespace kt = kelvoro::test;

namespace {

// Each tone's pitch at its start; it rises kSweep Hz a second, 200 Hz over the
// tone, so no tone ever sounds at another's starting pitch.
constexpr double kFreqs[4] = {400, 800, 1200, 1600};
constexpr double kSweep = 10;
constexpr int kToneMs = 20000;

std::vector<float> RisingTone(int rate, int64_t frames, double from, float amplitude)
{
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    for (int64_t f = 0; f < frames; ++f) {
        const double t = double(f) / rate;
        const float v = amplitude * float(std::sin(2 * std::numbers::pi * (from * t + kSweep * t * t / 2)));
        out[size_t(f) * 2] = out[size_t(f) * 2 + 1] = v;
    }
    return out;
}

void BuildPlaylist(TPlayoutRig& rig, TPlaylist& pl, int rate)
{
    for (int i = 0; i < 4; ++i) {
        const QString path = rig.Dir.filePath(QStringLiteral("tone%1_%2.wav").arg(i).arg(rate));
        const int64_t frames = int64_t(rate) * kToneMs / 1000;
        ASSERT_TRUE(kt::WriteWavFloat(path, rate, 2, RisingTone(rate, frames, kFreqs[i], 0.4f)));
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
    constexpr int kRate = kt::SinkRecording::kRate;
    constexpr int kWin = kRate / 100; // 10 ms
    // The first 10 ms window in which a tone starting at f is heard at half
    // its level or more.
    auto onset = [&](double f, size_t from) -> int64_t {
        for (size_t i = from; i + kWin <= frames; i += kWin / 2)
            if (enginetest::Goertzel(s + i, kWin, f, kRate) > 0.2)
                return int64_t(i);
        return -1;
    };
    std::vector<int64_t> heard;
    size_t from = 0;
    for (double f : kFreqs) {
        const int64_t at = onset(f, from);
        ASSERT_GE(at, 0) << f << " Hz never heard";
        heard.push_back(at);
        from = size_t(at);
    }

    // The last count samples played before a point, back to back: silence
    // the sink played while the output had fallen behind is left out. Two
    // seconds before the point hold them, gaps included.
    auto playedBefore = [&](int64_t end, int64_t count) {
        const int64_t begin = std::max<int64_t>(0, end - 2 * kRate);
        std::vector<float> played = kt::WithoutDropouts(std::vector<float>(s + begin, s + end));
        played.erase(played.begin(), played.end() - std::min<int64_t>(count, int64_t(played.size())));
        return played;
    };
    // The pitch of a rising tone in x, to a twentieth of a hertz: where the
    // sine's power peaks, searched between the tone's lowest and highest
    // pitch a hertz apart, then a twentieth apart around the best.
    auto pitch = [&](const std::vector<float>& x, double low) {
        double best = low;
        double bestPower = -1;
        const auto search = [&](double from, double to, double step) {
            for (double f = from; f <= to; f += step) {
                const double power = enginetest::Goertzel(x.data(), x.size(), f, kRate);
                if (power > bestPower) {
                    best = f;
                    bestPower = power;
                }
            }
        };
        search(low, low + kSweep * kToneMs / 1000, 1);
        search(best - 1, best + 1, 0.05);
        return best;
    };

    for (size_t i = 1; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        // Where the last tone stood when this one came in: its pitch over the
        // 100 ms played up to 20 ms before this one is heard, and the 70 ms
        // from the middle of those to the onset.
        constexpr int kSpan = kRate / 10;
        const std::vector<float> before = playedBefore(heard[i] - kRate / 50, kSpan);
        ASSERT_EQ(before.size(), size_t(kSpan));
        const double joinedAtMs = (pitch(before, kFreqs[i - 1]) - kFreqs[i - 1]) / kSweep * 1000 + 70;
        const double mixPointMs = expected[i] - expected[i - 1];
        // The mix point is met when the mixer renders it, ahead of what is
        // heard by the output's queue; the next item joins the mix once the
        // main thread has handled it, after the chunk the output renders, and
        // the output may have rendered on meanwhile, as far as its queue lets
        // it. So a start may come up to one output queue (about 200 ms) and
        // one chunk (20 ms) later than on the test mixer, and on a busy
        // machine by the time the main thread waits for a core on top of it
        // (80 ms allowed). A start before the mix point, or a wrong one, is off
        // by more than the measure's 20 ms.
        EXPECT_GE(joinedAtMs, mixPointMs - 20);
        EXPECT_LE(joinedAtMs, mixPointMs + 300);
    }
}

} // namespace
