// The playout chain's cost against the same chain in FFmpeg's filters, on
// the same files:
//  1. eight MP3 files (44.1 kHz stereo, a tone in noise each), each played
//     10 % faster with its pitch kept and through a three-band peaking
//     equaliser, mixed to one output that a compressor levels: our file
//     streams, tempo streams (SoundTouch), PEAKEQ effects, one mixer and a
//     COMPRESSOR2 effect; against ffmpeg with atempo, equalizer, amix and
//     acompressor;
//  2. one of the files through an LV2 plug-in (mda Overdrive): our plug-in
//     host; against ffmpeg's lv2 filter.
// Prints the CPU time per minute of output for each, and the ratio.
//
// What it leaves out, plainly: no output device (the mix is pulled as fast as
// the machine gives it, as a player's device would pull it in real time);
// ffmpeg's figures include its start, its own decoding and its null output,
// ours the decoding. The files are made once with ffmpeg (lame), outside
// the measurement.
//
// Usage: playout_bench [seconds per file = 120]
#include "bench/support/cpu_time.h"
#include "platform/audio/audio.h"
#include "platform/plugins/plugin_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kelvoro::audio;
using kelvoro::bench::RunCpu;
using kelvoro::bench::SelfCpu;

namespace {

constexpr int kRate = 44100;
constexpr int kStreams = 8;
constexpr float kTempoPercent = 10.0f;
const float kBands[3] = {100.0f, 1000.0f, 8000.0f};
const float kGains[3] = {4.0f, -3.0f, 2.0f};
constexpr const char* kPlugin = "http://drobilla.net/plugins/mda/Overdrive";

// Pulls a channel to its end; the frames it gave.
int64_t Drain(Handle h, int chans)
{
    std::vector<float> block(size_t(4096) * chans);
    int64_t frames = 0;
    for (;;) {
        const int64_t got = ChannelGetData(h, block.data(), uint32_t(block.size() * 4));
        if (got <= 0)
            return frames;
        frames += got / 4 / chans;
    }
}

bool AddEq(Handle ch)
{
    const Handle eq = ChannelSetFX(ch, FX_BFX_PEAKEQ, 49);
    for (int b = 0; eq && b < 3; ++b) {
        FxPeakEq p;
        p.band = b;
        p.center = kBands[b];
        p.gain = kGains[b];
        p.bandwidth = 1.0f;
        if (!FXSetParameters(eq, &p))
            return false;
    }
    return eq != 0;
}

std::string EqFilter()
{
    std::string f;
    for (int b = 0; b < 3; ++b) {
        char part[96];
        std::snprintf(part, sizeof part, "%sequalizer=f=%g:t=o:w=1:g=%g", b ? "," : "", double(kBands[b]),
                      double(kGains[b]));
        f += part;
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("playout_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < kStreams; ++i) {
        const std::string file = (dir / ("f" + std::to_string(i) + ".mp3")).string();
        char source[160];
        std::snprintf(source, sizeof source, "sine=frequency=%d:sample_rate=%d:duration=%d", 220 + 110 * i, kRate, seconds);
        char noise[160];
        std::snprintf(noise, sizeof noise, "anoisesrc=color=pink:amplitude=0.1:sample_rate=%d:duration=%d", kRate, seconds);
        if (RunCpu({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", noise,
                    "-filter_complex", "amix=inputs=2,pan=stereo|c0=c0|c1=c0", "-c:a", "libmp3lame", "-b:a", "192k", file}) < 0) {
            std::fprintf(stderr, "playout_bench: ffmpeg could not make %s\n", file.c_str());
            return 1;
        }
        files.push_back(file);
    }
    if (!Init(0, kRate)) {
        std::fprintf(stderr, "playout_bench: no-sound device: error %d\n", LastError());
        return 1;
    }

    // 1. Eight streams with tempo and an equaliser, mixed and compressed.
    double start = SelfCpu();
    const Handle mixer = MixerStreamCreate(kRate, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_END);
    for (const std::string& f : files) {
        const Handle src = StreamCreateFile(f, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        const Handle tempo = TempoCreate(src, FX_FREESOURCE);
        if (!src || !tempo || !ChannelSetAttribute(tempo, ATTRIB_TEMPO, kTempoPercent) || !AddEq(tempo) ||
            !MixerStreamAddChannel(mixer, tempo, STREAM_AUTOFREE)) {
            std::fprintf(stderr, "playout_bench: stream set-up failed: error %d\n", LastError());
            return 1;
        }
    }
    const Handle comp = ChannelSetFX(mixer, FX_BFX_COMPRESSOR2, 0);
    const int64_t frames = Drain(mixer, 2);
    const double ours = SelfCpu() - start;
    StreamFree(mixer);
    (void)comp;
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error"};
    std::string graph;
    for (int i = 0; i < kStreams; ++i) {
        args.insert(args.end(), {"-i", files[size_t(i)]});
        graph += "[" + std::to_string(i) + "]atempo=1.1," + EqFilter() + "[s" + std::to_string(i) + "];";
    }
    for (int i = 0; i < kStreams; ++i)
        graph += "[s" + std::to_string(i) + "]";
    graph += "amix=inputs=8:normalize=0,acompressor=threshold=-15dB:ratio=3:attack=20:release=200";
    args.insert(args.end(), {"-filter_complex", graph, "-f", "null", "-"});
    const double ffmpeg = RunCpu(args);
    const double minutes = double(frames) / kRate / 60.0;
    std::printf("playout_bench: %d files of %d s, %.2f min of mixed output\n", kStreams, seconds, minutes);
    kelvoro::bench::ReportAgainstFfmpeg("8 file streams, tempo +10 %, 3-band PEAKEQ each, mixed, COMPRESSOR2 on the mix",
                                        ours, ffmpeg, minutes, "output");

    // 2. One stream through an LV2 plug-in.
    start = SelfCpu();
    const Handle one = StreamCreateFile(files[0], 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    const Handle plugin = kelvoro::plugins::VstChannelSetDSP(one, kPlugin, 0, 49);
    if (!one || !plugin) {
        std::fprintf(stderr, "playout_bench: LV2 plug-in %s not loaded (error %d)\n", kPlugin, LastError());
        return 1;
    }
    kelvoro::plugins::VstSetParam(plugin, 0, 0.5f);
    const int64_t pluginFrames = Drain(one, 2);
    const double oursLv2 = SelfCpu() - start;
    StreamFree(one);
    // The URI's colon is escaped for both levels of the filter graph's parsing.
    std::string uri = kPlugin;
    uri.replace(uri.find(':'), 1, "\\\\\\:");
    const double ffmpegLv2 = RunCpu({"ffmpeg", "-nostdin", "-v", "error", "-i", files[0], "-af",
                                     "lv2=p=" + uri + ":c=drive=0.5", "-f", "null", "-"});
    kelvoro::bench::ReportAgainstFfmpeg("1 file stream through an LV2 plug-in (mda Overdrive)", oursLv2, ffmpegLv2,
                                        double(pluginFrames) / kRate / 60.0, "output");

    std::filesystem::remove_all(dir);
    return 0;
}
