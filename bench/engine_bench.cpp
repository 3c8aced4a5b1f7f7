// Playback engines: CPU per hour of playout and the start latency.
//
// A playlist of 3-minute tracks (16-bit stereo WAV files written at start)
// played by the engines one after the other with 5 s mixes, automatic gain
// on every engine and the stream-volume slider moving all the time, through
// the player's decode mixer pulled as fast as it goes (the test back end's
// way: no device), with every engine message handled as the program would.
// Prints the CPU time one hour of playout costs, and the time from Play to
// the first frame of a new engine in the mix. It leaves out a sound device:
// output to a real sink adds the back end's own copy per block.
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "playout/controller/playback.h"
#include "playout/engine/engine_bass.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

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
    const uint32_t data = frames * 4;
    auto u32 = [&f](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&f](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(data);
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    TPlayerSettings settings;
    int started = 0;
    double cpu = 0;
    double audioSeconds = 0;
    {
        TPlayback player(mixer, nullptr, nullptr);
        player.SetPlayerSettings(&settings);
        std::function<void()> startNext = [&] {
            TPlaybackEngine* e = player.StreamManager().NewStream(tracks[started++ % tracks.size()], false, 0);
            e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
            e->SetTimeMark(tmMix, 5000);
            e->AutoAmp().Preset = FX_AUTOAMPPRESET{0.5f, 0.01f, 0.0005f, 0.5f};
            e->AutoAmp().Add();
            e->AutoAmp().Update();
            e->OnMixEvent = [&](TPlaybackEngine*) { startNext(); };
            e->Play();
        };
        startNext();
        std::vector<float> block(4410 * 2);
        const double c0 = CpuSeconds();
        const int blocks = 36000;  // one hour of 0.1 s blocks
        for (int i = 0; i < blocks; ++i) {
            if (!player.VolSliderStream().Active())
                player.VolSliderStream().StartSlider(0, -6, 10000);
            audio::ChannelGetData(mixer, block.data(), static_cast<uint32_t>(block.size() * 4));
            if (TPlaybackEngineBass::CheckQueuedEvents())
                WaitOnMainThread([] { return !TPlaybackEngineBass::CheckQueuedEvents(); }, std::chrono::seconds(5));
            ProcessMainThreadQueue();
            QCoreApplication::processEvents();
        }
        cpu = CpuSeconds() - c0;
        audioSeconds = blocks * 0.1;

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
    std::printf("playout of %.0f s (%d tracks of 3 min, 5 s mixes, automatic gain, one slider moving): "
                "%.2f s CPU, %.3f %% of one core\n",
                audioSeconds, started, cpu, 100.0 * cpu / audioSeconds);
    audio::StreamFree(mixer);
    FreeEngineUnit();
    return 0;
}
