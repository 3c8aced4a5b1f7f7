// The recorder's audio path under load: a capture callback's 10 ms blocks of
// 48 kHz stereo 16-bit go into a push stream, the float mixer is pulled for
// what is queued (+5 %), a peak meter DSP and the encoder DSP run, and the
// encoder's thread writes the queue to a program (/bin/cat > /dev/null).
//
// Prints: CPU time of the feeding thread (and of the whole process) per second
// of audio, as a share of one core; heap allocations in the steady-state feed
// (counted by hooks on malloc and operator new, which must stay at 0); and the
// resident memory before and after ten simulated hours of feed.
//
// The feed is not paced: it runs as fast as the machine goes, hundreds of
// times faster than real time. So it measures the data path's own cost but
// not the wake-ups a real device causes, and it feeds the encoder's queue far
// faster than any program reads it, so the queue overflows (the drops it
// prints are this benchmark's doing). audio_backend_bench records at the
// real pace from real servers.
//
// Usage: audio_feed_bench [hours=10]
#include "bench/allocation_hooks.h"
#include "platform/audio/audio.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>
#include <vector>

// ---- allocation counting -----------------------------------------------------

namespace {
thread_local bool t_feedThread = false;
std::atomic<uint64_t> g_feedAllocations{0};

void CountFeedThread()
{
    if (t_feedThread)
        g_feedAllocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

// ---- the feed ------------------------------------------------------------------

namespace audio = kelvoro::audio;

namespace {

std::atomic<uint32_t> g_level{0};

void PeakMeter(audio::Handle, audio::Handle, float* buffer, uint32_t length, void*)
{
    float l = 0, r = 0;
    for (uint32_t i = 0; i < length / 4; ++i) {
        const float v = std::fabs(buffer[i]);
        if (i & 1)
            r = v > r ? v : r;
        else
            l = v > l ? v : l;
    }
    g_level.store((static_cast<uint32_t>(std::fmin(r, 1.0f) * 32768) << 16) | static_cast<uint32_t>(std::fmin(l, 1.0f) * 32768));
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

long RssKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Feed {
    audio::Handle source;
    audio::Handle mixer;
    std::vector<float> pull;

    // The recorder's feed: put, ask what is queued, pull 5 % more from the mixer.
    void Block(const int16_t* data, uint32_t bytes)
    {
        audio::StreamPutData(source, data, bytes);
        const int64_t queued = audio::StreamPutData(source, nullptr, 0);
        const double seconds = audio::ChannelBytes2Seconds(source, queued) * 1.05;
        const int64_t want = audio::ChannelSeconds2Bytes(mixer, seconds);
        audio::ChannelGetData(mixer, pull.data(), static_cast<uint32_t>(want));
    }
};

} // namespace

int main(int argc, char** argv)
{
    const double hours = argc > 1 ? std::atof(argv[1]) : 10.0;
    t_feedThread = true;
    audio::Init(0, 48000);
    Feed feed;
    feed.source = audio::StreamCreatePush(48000, 2, audio::STREAM_DECODE);
    feed.mixer = audio::MixerStreamCreate(48000, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    audio::MixerStreamAddChannel(feed.mixer, feed.source, audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT);
    audio::ChannelSetDSP(feed.mixer, PeakMeter, nullptr, -1000);
    const audio::Handle encoder = audio::EncodeStartArgs(feed.mixer, {"cat"},
                                                         audio::ENCODE_NOHEAD | audio::ENCODE_FP_16BIT | audio::ENCODE_QUEUE);
    if (!encoder) {
        std::fprintf(stderr, "encoder did not start: %s\n", audio::EncodeLastMessage().c_str());
        return 1;
    }
    feed.pull.resize(48000); // a second of float stereo is more than any pull asks

    // 10 ms device blocks of a 1 kHz tone.
    std::vector<int16_t> block(480 * 2);
    for (int i = 0; i < 480; ++i)
        block[i * 2] = block[i * 2 + 1] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    const uint32_t bytes = static_cast<uint32_t>(block.size() * 2);

    // Warm up, so buffers have their steady sizes.
    for (int i = 0; i < 500; ++i)
        feed.Block(block.data(), bytes);
    usleep(50000);

    // The hooks see allocations (else a 0 below would prove nothing).
    bench::g_onAllocation = CountFeedThread;
    bench::g_counting = true;
    delete new volatile int(1);
    bench::g_counting = false;
    if (g_feedAllocations.load() == 0) {
        std::fprintf(stderr, "allocation hooks are not active\n");
        return 1;
    }

    // CPU and allocations over one minute of audio.
    const int blocks = 6000;
    bench::g_allocations = 0;
    g_feedAllocations = 0;
    bench::g_counting = true;
    const double t0 = ThreadCpuSeconds();
    const double p0 = ProcessCpuSeconds();
    for (int i = 0; i < blocks; ++i)
        feed.Block(block.data(), bytes);
    const double feedCpu = ThreadCpuSeconds() - t0;
    usleep(100000); // let the encoder thread write out what is queued
    const double processCpu = ProcessCpuSeconds() - p0;
    bench::g_counting = false;
    const double audioSeconds = blocks / 100.0;
    std::printf("unpaced: %.0f s of audio fed in %.3f s of CPU (%.0fx real time); wake-ups of a real device "
                "are not counted here\n",
                audioSeconds, feedCpu, feedCpu > 0 ? audioSeconds / feedCpu : 0.0);
    std::printf("feed thread CPU per second of audio: %.4f ms (%.4f %% of one core)\n",
                feedCpu / audioSeconds * 1000, feedCpu / audioSeconds * 100);
    std::printf("process CPU per second of audio (feed + encoder thread): %.4f ms (%.4f %% of one core)\n",
                processCpu / audioSeconds * 1000, processCpu / audioSeconds * 100);
    std::printf("heap allocations in steady state: %llu on the feeding thread, %llu in the process\n",
                static_cast<unsigned long long>(g_feedAllocations.load()),
                static_cast<unsigned long long>(bench::g_allocations.load()));

    // Memory over many simulated hours.
    const long rssBefore = RssKiB();
    const long long total = static_cast<long long>(hours * 3600 * 100);
    for (long long i = 0; i < total; ++i)
        feed.Block(block.data(), bytes);
    usleep(200000);
    const long rssAfter = RssKiB();
    std::printf("resident memory over %.1f simulated hours: %ld KiB before, %ld KiB after\n", hours, rssBefore, rssAfter);
    std::printf("encoder queue drops: %llu bytes (caused by the unpaced feed, which outruns any encoder "
                "program; a paced recording drops nothing); last level 0x%08x\n",
                static_cast<unsigned long long>(audio::EncodeGetDroppedBytes(encoder)), g_level.load());
    audio::EncodeStopEx(encoder, true);
    audio::EncodeWaitStopped(10000);
    audio::StreamFree(feed.mixer);
    audio::StreamFree(feed.source);
    return 0;
}
