// A DSP chain's cost as the player runs it, against the same processing in
// FFmpeg's filters, on the same input (two minutes of stereo 48 kHz float:
// a tone in pink noise, made once with ffmpeg outside the measurement):
//  1. the chain of the shared player settings, switched on: the built-in
//     10-band equaliser (2.5 octaves, bands 31 Hz .. 16 kHz, gains set) and
//     the compressor, started by the DSP manager on a channel; against
//     ffmpeg with ten equalizer filters and acompressor;
//  2. a chain of one LV2 plug-in entry (mda Overdrive) through the plug-in
//     host; against ffmpeg's lv2 filter.
// Prints the CPU time per minute of audio for each, and the ratio.
//
// What it leaves out, plainly: no device (the channel is pulled as fast as
// the machine gives it); ours reads the raw file in blocks and runs them
// through the channel's chain, ffmpeg's figures include its start, its raw
// reading and its null output.
//
// Usage: dsp_chain_bench [seconds = 120]
#include "core/settings/shared/dsp_items.h"
#include "core/settings/shared/settings_base.h"
#include "bench/support/cpu_time.h"
#include "platform/audio/audio.h"
#include "playout/dsp/dsp_manager.h"
#include "playout/dsp/plugins.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::audio;
using kelvoro::bench::RunCpu;
using kelvoro::bench::SelfCpu;

namespace {

constexpr int kRate = 48000;
constexpr const char* kPlugin = "http://drobilla.net/plugins/mda/Overdrive";
const int kGains[10] = {3, 2, 0, -2, -3, 0, 2, 4, 3, 1};

// Runs the raw file through a chain on a new channel; the frames processed.
int64_t RunChain(const std::string& file, TDSPItemsC& chain)
{
    const Handle ch = StreamCreate(kRate, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr);
    TDSPManager manager(QStringLiteral("bench"));
    manager.SetDSPList(&chain);
    manager.SetWorkChannel(ch);
    manager.StartAllDSPs();
    std::ifstream in(file, std::ios::binary);
    std::vector<float> block(4096 * 2);
    int64_t frames = 0;
    while (in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size() * 4)) || in.gcount() > 0) {
        const uint32_t bytes = uint32_t(in.gcount()) / 8 * 8;
        if (ChannelGetData(ch, block.data(), bytes) != int64_t(bytes))
            return -1;
        frames += bytes / 8;
    }
    for (int i = 0; i < chain.Count(); ++i)
        manager.StopDSP(i);
    StreamFree(ch);
    return frames;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dsp_chain_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "input.f32").string();
    char source[160], noise[160];
    std::snprintf(source, sizeof source, "sine=frequency=440:sample_rate=%d:duration=%d", kRate, seconds);
    std::snprintf(noise, sizeof noise, "anoisesrc=color=pink:amplitude=0.2:sample_rate=%d:duration=%d", kRate, seconds);
    if (RunCpu({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", noise,
                "-filter_complex", "amix=inputs=2,pan=stereo|c0=c0|c1=c0", "-f", "f32le", file}) < 0) {
        std::fprintf(stderr, "dsp_chain_bench: ffmpeg could not make %s\n", file.c_str());
        return 1;
    }
    if (!Init(0, kRate)) {
        std::fprintf(stderr, "dsp_chain_bench: no-sound device: error %d\n", LastError());
        return 1;
    }
    TSystemIniBase settings;
    settings.AllowVstPlugins = true;
    SetPluginGlobals(&settings);
    const std::vector<std::string> rawIn{"ffmpeg", "-nostdin", "-v", "error", "-f", "f32le", "-ar", "48000",
                                         "-ac", "2", "-i", file};

    // 1. Equaliser and compressor.
    TDSPItemsC chain;
    TDSPItemC& eq = chain.Add();
    eq.T = dspIntegrated;
    eq.IntDSPKind = dspEqualizer;
    eq.State = psActive;
    for (int g : kGains)
        eq.Params << QString::number(g);
    TDSPItemC& comp = chain.Add();
    comp.T = dspIntegrated;
    comp.IntDSPKind = dspCompressor;
    comp.State = psActive;
    comp.Params = QStringList{"0", "-15", "3", "20", "200"};
    double start = SelfCpu();
    const int64_t frames = RunChain(file, chain);
    const double ours = SelfCpu() - start;
    if (frames <= 0) {
        std::fprintf(stderr, "dsp_chain_bench: the chain failed: error %d\n", LastError());
        return 1;
    }
    std::string graph;
    for (int b = 0; b < 10; ++b) {
        char part[96];
        std::snprintf(part, sizeof part, "equalizer=f=%d:t=o:w=2.5:g=%d,", settings.EQBands[b].CenterFreq, kGains[b]);
        graph += part;
    }
    graph += "acompressor=threshold=-15dB:ratio=3:attack=20:release=200";
    std::vector<std::string> args = rawIn;
    args.insert(args.end(), {"-af", graph, "-f", "null", "-"});
    const double minutes = double(frames) / kRate / 60.0;
    std::printf("dsp_chain_bench: %.2f min of stereo 48 kHz float\n", minutes);
    kelvoro::bench::ReportAgainstFfmpeg("10-band equaliser + compressor (built-in chain entries)", ours, RunCpu(args),
                                        minutes, "audio");

    // 2. One LV2 plug-in entry.
    TDSPItemsC lv2;
    TDSPItemC& plugin = lv2.Add();
    plugin.T = dspPlugin;
    plugin.PluginType = ptVST;
    plugin.PluginPath = QString::fromLatin1(kPlugin);
    plugin.State = psActive;
    start = SelfCpu();
    const int64_t lv2Frames = RunChain(file, lv2);
    const double oursLv2 = SelfCpu() - start;
    if (lv2Frames <= 0 || plugin.Params.isEmpty()) {
        std::fprintf(stderr, "dsp_chain_bench: LV2 plug-in %s did not run (error %d)\n", kPlugin, LastError());
        return 1;
    }
    std::string uri = kPlugin;
    uri.replace(uri.find(':'), 1, "\\\\\\:");
    args = rawIn;
    args.insert(args.end(), {"-af", "lv2=p=" + uri, "-f", "null", "-"});
    kelvoro::bench::ReportAgainstFfmpeg("1 LV2 plug-in entry (mda Overdrive)", oursLv2, RunCpu(args),
                                        double(lv2Frames) / kRate / 60.0, "audio");

    std::filesystem::remove_all(dir);
    return 0;
}
