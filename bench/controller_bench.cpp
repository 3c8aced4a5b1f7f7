// Playout controller: 24 hours of playout in simulated time.
//
// A playlist of about 480 items (three tones of 3 minutes, 8 kHz stereo
// float WAV files written at start, 5 s mixes from the file type, a 2 s
// fade-out) played by the controller on a decode mixer that the benchmark
// pulls in blocks (argument 1: block ms, 50 by default), with a test clock
// that follows the audio, the engines' messages, the controller's posted
// messages and its timers handled after each block, and preloading on. It
// reports the wall time and CPU time of the whole run, the items started,
// and the resident memory after hour 1 and after hour 24 (it should stay
// flat: engines, preloaded engines and start-time updates must not pile up).
#include "bench/support/cpu_time.h"
#include "core/settings/shared/settings_base.h"
#include "core/threads/clock.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "playout/controller/playback.h"
#include "playout/engine/engine_bass.h"
#include "playout/engine/engine_messages.h"
#include "playout/playlist/playlist.h"
#include "playout/playlist/playlist_item.h"
#include "tests/support/wav_writer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvoro;

namespace {

constexpr int kRate = 8000;
constexpr int kTrackMs = 180000;

bool WriteTone(const QString& path, double freq)
{
    const uint32_t frames = uint32_t(int64_t(kRate) * kTrackMs / 1000);
    std::vector<float> s(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i)
        s[size_t(i) * 2] = s[size_t(i) * 2 + 1] = 0.3f * float(std::sin(2 * M_PI * freq * i / kRate));
    return kelvoro::test::WriteWavFloat(path, kRate, 2, s);
}

long RssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int blockMs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 50;
    audio::Init(0, 48000);
    InitEngineUnit();
    QTemporaryDir dir;
    QStringList files;
    for (double f : {440.0, 550.0, 660.0}) {
        files << dir.filePath(QStringLiteral("t%1.wav").arg(int(f)));
        if (!WriteTone(files.back(), f)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(files.back()));
            return 1;
        }
    }
    TTestClock clock(QDateTime(QDate(2026, 1, 5), QTime(0, 0)));
    const audio::Handle mixer
        = audio::MixerStreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
    TFileTypesArray types;
    types.Add();
    TPlFileType& d = types.Add();
    d.IsMix = true;
    d.Mix = 5;
    d.IsFadeOut = true;
    d.FadeOut = 2;
    TPlayerSettings settings;
    TProfileSettings profile;
    int started = 0;
    {
        TPlaylist pl(clock);
        TPlayback pb(
            mixer, nullptr, [&clock] { return clock.Now(); }, clock, TPlayback::TTimerDrive::Manual);
        pb.SetPlayerSettings(&settings);
        pb.SetProfileSettings(&profile);
        pb.SetFileTypes(&types);
        pb.OnAfterPlay = [&](TPlayback*, bool) { ++started; };
        pl.SetPlayback(&pb);
        const int items = 24 * 3600 / ((kTrackMs - 5000) / 1000) + 2;
        for (int i = 0; i < items; ++i) {
            auto item = std::make_unique<TPlaylistItem>();
            item->FN = files[i % 3];
            item->T.Filename = item->FN;
            item->T.Duration = kTrackMs;
            item->InfoLoaded = true;
            pl.AddItem(std::move(item));
        }
        pb.SetCurrentPlaylist(&pl);
        pl.SetCurrentTrack(pl.GetPlaylistItem(0));

        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = bench::SelfCpu();
        pb.Play(-1, true);
        const int frames = kRate * blockMs / 1000;
        std::vector<float> block(size_t(frames) * 2);
        long rssHour1 = 0;
        for (int hour = 1; hour <= 24; ++hour) {
            for (int64_t ms = 0; ms < 3600000; ms += blockMs) {
                audio::ChannelGetData(mixer, block.data(), uint32_t(block.size() * 4));
                clock.Advance(blockMs);
                WaitOnMainThread(
                    [] { return !TPlaybackEngineBass::CheckQueuedEvents(); }, std::chrono::milliseconds(5000));
                ProcessMainThreadQueue();
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
                pb.RunDueTimers();
            }
            if (hour == 1)
                rssHour1 = RssKb();
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = bench::SelfCpu() - cpu0;
        std::printf("controller 24 h of playout (%d ms blocks): %d items started of %d, wall %.1f s, CPU %.1f s\n",
            blockMs, started, items, wall, cpu);
        std::printf("resident memory: hour 1 %ld kB, hour 24 %ld kB\n", rssHour1, RssKb());
        pl.SetPlayback(nullptr);
    }
    audio::StreamFree(mixer);
    return 0;
}
