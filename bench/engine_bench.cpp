// Playback engines: CPU per hour of playout and the start latency.
//
// A playlist of 3-minute tracks (16-bit stereo WAV files written at start)
// played by the engines one after the other with 5 s mixes, automatic gain
// on every engine and the stream-volume slider moving all the time, with
// every engine message handled as the program would. Two runs:
//   - the test back end: the player's decode mixer pulled as fast as it
//     goes (no device) for one hour of audio;
//   - the real PulseAudio null sink of scripts/test-services (started here
//     with "scripts/test-services start pulse"): the player's mixer plays to
//     the sink in real time while the main thread runs its event loop, for
//     a given number of seconds (argument 1, 300 by default, 0 skips it);
//     the CPU time is scaled to one hour. Its first track starts 60 s before
//     its end, so the run holds about as many mixes per minute as an hour.
//     The sound server's own CPU time is not counted, only this process's
//     (with the back end's output thread).
// Then the time from Play to the first frame of a new engine in the mix on
// the test back end.
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "tests/support/build_paths.h"
#include "tests/support/wav_writer.h"
#include "platform/audio/audio.h"
#include "playout/controller/playback.h"
#include "playout/engine/engine_bass.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <functional>
#include <numbers>
#include <vector>

using namespace kelvoro;

namespace {

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool WriteTrack(const QString& path, double freq, int seconds)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const int rate = 44100;
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    f.write(kelvoro::test::WavHeader(rate, 2, 16, false, frames * 4));
    std::vector<int16_t> block(static_cast<size_t>(rate) * 2);
    for (int s = 0; s < seconds; ++s) {
        for (int n = 0; n < rate; ++n) {
            const double t = s + static_cast<double>(n) / rate;
            const auto v = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * freq * t) * (0.5 + 0.5 * std::sin(t)));
            block[static_cast<size_t>(n) * 2] = v;
            block[static_cast<size_t>(n) * 2 + 1] = v;
        }
        f.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(block.size() * 2));
    }
    return true;
}

// A player with default settings on the mixer, playing the playlist: each
// engine starts the next at its mix point. The first track starts at
// firstCueIn (ms).
class TPlaylistRun {
public:
    TPlaylistRun(audio::Handle mixer, const std::vector<QString>& tracks, int firstCueIn)
        : FPlayer(mixer, nullptr, nullptr), FTracks(tracks), FCueIn(firstCueIn)
    {
        FPlayer.SetPlayerSettings(&FSettings);
        StartNext();
    }
    // The engines are freed with the player, after the run: none may start
    // another on the way.
    ~TPlaylistRun()
    {
        for (const auto& e : FPlayer.StreamManager().List())
            e->OnMixEvent = nullptr;
    }
    TPlaylistRun(const TPlaylistRun&) = delete;
    TPlaylistRun& operator=(const TPlaylistRun&) = delete;

    TPlayback& Player() { return FPlayer; }
    int Started() const { return FStarted; }
    // Keeps the stream-volume slider moving.
    void MoveSlider()
    {
        if (!FPlayer.VolSliderStream().Active())
            FPlayer.VolSliderStream().StartSlider(0, -6, 10000);
    }

private:
    void StartNext()
    {
        TPlaybackEngine* e = FPlayer.StreamManager().NewStream(FTracks[FStarted++ % FTracks.size()], false, 0);
        e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
        e->SetTimeMark(tmMix, 5000);
        if (FStarted == 1 && FCueIn > 0)
            e->SetTimeMark(tmCueIn, FCueIn);
        e->AutoAmp().Preset = FX_AUTOAMPPRESET{0.5f, 0.01f, 0.0005f, 0.5f};
        e->AutoAmp().Add();
        e->AutoAmp().Update();
        e->OnMixEvent = [this](TPlaybackEngine*) { StartNext(); };
        e->Play();
    }

    TPlayerSettings FSettings;
    TPlayback FPlayer;
    const std::vector<QString>& FTracks;
    int FCueIn;
    int FStarted = 0;
};

// What one hour of playout costs, from a run's CPU and audio seconds.
void PrintCost(const char* where, const char* measure, double audioSeconds, int started, double cpu)
{
    std::printf("playout on %s, %.0f s %s (%d tracks started, 5 s mixes, automatic gain, one slider moving): "
                "%.2f s CPU, %.1f s CPU per hour, %.3f %% of one core\n",
                where, audioSeconds, measure, started, cpu, cpu * 3600 / audioSeconds, 100.0 * cpu / audioSeconds);
}

// The device number of the test services' null sink, -1 when it has none.
int NullSinkDevice()
{
    audio::DeviceInfo info;
    for (int i = 2; audio::GetDeviceInfo(i, &info); ++i)
        if (info.driver == "kelvoro_null")
            return i;
    return -1;
}

// Plays the playlist to the null sink for the given seconds. Prints the
// figures; false when the sink is not there.
bool RunOnNullSink(const std::vector<QString>& tracks, int seconds)
{
    QProcess services;
    services.setProcessChannelMode(QProcess::ForwardedChannels);
    services.start(kelvoro::test::SourceDir() + QStringLiteral("/scripts/test-services"), {"start", "pulse"});
    const int device = services.waitForFinished(120000) && services.exitCode() == 0 ? NullSinkDevice() : -1;
    if (device < 0) {
        std::printf("engine_bench: the PulseAudio null sink of scripts/test-services is not available\n");
        return false;
    }
    if (!audio::Init(device, 44100) && audio::LastError() != audio::AUDIO_ERROR_ALREADY) {
        std::printf("engine_bench: cannot open the null sink (error %d)\n", audio::LastError());
        return false;
    }
    audio::SetDevice(device);
    const audio::Handle mixer = audio::MixerStreamCreate(44100, 2, audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
    if (mixer == 0) {
        std::printf("engine_bench: cannot make a mixer on the null sink (error %d)\n", audio::LastError());
        return false;
    }
    double cpu = 0;
    double wall = 0;
    double played = 0;
    int started = 0;
    {
        TPlaylistRun run(mixer, tracks, 120000);
        QEventLoop loop;
        QTimer slider;
        QObject::connect(&slider, &QTimer::timeout, [&run] { run.MoveSlider(); });
        slider.start(100);
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        run.MoveSlider();
        const double c0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        audio::ChannelPlay(mixer);
        loop.exec();
        cpu = CpuSeconds() - c0;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        played = audio::ChannelBytes2Seconds(mixer, audio::ChannelGetPosition(mixer));
        audio::ChannelStop(mixer);
        started = run.Started();
    }
    audio::StreamFree(mixer);
    // The sink takes the mix in real time: what it played stays behind the
    // wall clock by the output's start and latency only.
    if (played < wall * 0.95) {
        std::printf("engine_bench: the null sink played %.1f s of %.1f s\n", played, wall);
        return false;
    }
    PrintCost("the PulseAudio null sink", "played", wall, started, cpu);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int sinkSeconds = argc > 1 ? std::max(0, atoi(argv[1])) : 300;
    audio::Init(0, 44100);
    InitEngineUnit();
    QTemporaryDir dir;
    std::vector<QString> tracks;
    for (int i = 0; i < 3; ++i) {
        tracks.push_back(dir.filePath(QStringLiteral("t%1.wav").arg(i)));
        if (!WriteTrack(tracks.back(), 330 + 110 * i, 180)) {
            std::fprintf(stderr, "cannot write the tracks\n");
            return 1;
        }
    }
    const audio::Handle mixer =
        audio::MixerStreamCreate(44100, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT | audio::MIXER_NONSTOP);
    int started = 0;
    double cpu = 0;
    double audioSeconds = 0;
    {
        TPlaylistRun run(mixer, tracks, 0);
        TPlayback& player = run.Player();
        std::vector<float> block(4410 * 2);
        const double c0 = CpuSeconds();
        const int blocks = 36000;  // one hour of 0.1 s blocks
        for (int i = 0; i < blocks; ++i) {
            run.MoveSlider();
            audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
            if (TPlaybackEngineBass::CheckQueuedEvents())
                WaitOnMainThread([] { return !TPlaybackEngineBass::CheckQueuedEvents(); }, std::chrono::seconds(5));
            ProcessMainThreadQueue();
            QCoreApplication::processEvents();
        }
        cpu = CpuSeconds() - c0;
        audioSeconds = blocks * 0.1;
        started = run.Started();

        // Start latency: from Play to the first frame of the new engine in
        // the mix (the playing engines muted so its audio shows).
        for (const auto& e : player.StreamManager().List())
            e->Preamp().SetMute(true);
        std::vector<double> latencies;
        for (int i = 0; i < 20; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            TPlaybackEngine* e = player.StreamManager().NewStream(tracks[0], false, 0);
            e->SetTimeMark(tmCueIn, 1000);
            e->Play();
            std::vector<float> small(441 * 2);
            audio::ChannelGetData(mixer, small.data(), static_cast<uint32_t>(small.size() * 4));
            const auto t1 = std::chrono::steady_clock::now();
            bool heard = false;
            for (float v : small)
                heard = heard || v != 0.0f;
            latencies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            if (!heard)
                std::fprintf(stderr, "start %d: no audio in the first block\n", i);
            e->Stop();
        }
        std::sort(latencies.begin(), latencies.end());
        std::printf("engine start latency, Play to the first 10 ms block: median %.2f ms, max %.2f ms\n",
                    latencies[latencies.size() / 2], latencies.back());
    }
    PrintCost("the test back end", "pulled", audioSeconds, started, cpu);
    audio::StreamFree(mixer);
    const bool sinkOk = sinkSeconds == 0 || RunOnNullSink(tracks, sinkSeconds);
    FreeEngineUnit();
    return sinkOk ? 0 : 1;
}
