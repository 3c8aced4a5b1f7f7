// What recording costs on the real back ends: captures 48 kHz stereo from the
// JACK dummy server, from the PulseAudio null sink's monitor and through
// ALSA's "pulse" device (the services of scripts/test-services) for a fixed
// time, through the recorder's path: capture callback -> push stream ->
// float mixer pulled for what is queued (+5 %) -> peak level DSP -> encoder
// queue -> encoder program.
//
// Each run is measured after kSettleSeconds of recording. For each back end
// it prints the CPU seconds per recorded minute of this process (every
// thread: the back end's own, the delivery thread, the encoder's writer) and
// of the encoder program it feeds, the process's context switches per
// second, and beside them the same encoder program run alone on the same PCM
// (recorded in a first pass through "tee"). On JACK a bare capture client
// then runs in this process for as long on its own (libjack's cycle, which
// any client pays), and once more beside a recording to tell the layer's
// callback from that cycle. Then it prints the CPU by thread and the layer's
// own share: its delivery and encoder threads plus what its JACK client
// threads cost beyond the bare client's. Then, over a few more seconds, the
// heap allocations made on the layer's own threads (which must be none) and
// on the back end library's threads. The dummy driver and the null sink
// deliver silence, so the encoder's own figures are those of encoding
// silence.
//
// What it leaves out, plainly: the program around the audio layer. No main
// window, main thread, schedule timers or program log run here (the real
// program's main thread is main_thread_bench's; the whole program beside the
// tools a station would use instead is side_by_side_bench's), and the sound
// server's own CPU is counted nowhere.
//
// Usage: audio_backend_bench [seconds=30] [encoder=lame] [back ends=jack,pulse,alsa]
// Needs the services: scripts/test-services start
#include "bench/allocation_hooks.h"
#include "bench/support/bare_jack_client.h"
#include "platform/audio/audio.h"
#include "platform/os/process.h"

#include <jack/jack.h>
#include <pthread.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace audio = kelvoro::audio;
namespace os = kelvoro::os;
using kelvoro::bench::BareJackClient;
using kelvoro::bench::ThreadCpu;

namespace {

constexpr int kRate = 48000;
constexpr const char* kJackServer = "kelvoro_test";
constexpr const char* kNullMonitor = "kelvoro_null.monitor";
// Recording runs this long before it is measured. A new encoder's queue (10 s
// of 16-bit stereo, rounded up to a power of two: 10.9 s) takes its memory
// page by page as it first fills, once per file; the figures are those of the
// hours after that, not of a file's first seconds.
constexpr int kSettleSeconds = 13;

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long ContextSwitches()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw + ru.ru_nivcsw;
}

// The layer's own threads by name: capture delivery, ALSA reading, the
// encoder's writer. The others while recording are the JACK and PulseAudio
// libraries' threads.
constexpr const char* kLayerThreads[] = {"JackDelivery", "PulseDelivery", "AudioRecord", "AlsaRead", "AudioEncoder"};

// Allocations sorted by the allocating thread: the layer's own threads and
// all others.
std::atomic<uint64_t> g_layerAllocations{0};
std::atomic<uint64_t> g_otherAllocations{0};

void SortAllocation()
{
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    for (const char* n : kLayerThreads) {
        if (std::strcmp(name, n) == 0) {
            g_layerAllocations.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    g_otherAllocations.fetch_add(1, std::memory_order_relaxed);
}

std::atomic<uint32_t> g_level{0};

// The recorder's peak level: the largest magnitude per side of each block.
void PeakLevel(audio::Handle, audio::Handle, float* buffer, uint32_t length, void*)
{
    float l = 0, r = 0;
    for (uint32_t i = 0; i + 1 < length / 4; i += 2) {
        const float a = std::fabs(buffer[i]), b = std::fabs(buffer[i + 1]);
        l = a > l ? a : l;
        r = b > r ? b : r;
    }
    g_level.store((uint32_t(std::fmin(r, 1.0f) * 32767) << 16) | uint32_t(std::fmin(l, 1.0f) * 32767),
                  std::memory_order_relaxed);
}

// The capture side of one recording: the push stream the device callback
// fills and the mixer it then pulls (as the recorder's feed does).
struct Feed {
    audio::Handle push = 0;
    audio::Handle mixer = 0;
    std::vector<float> pull = std::vector<float>(size_t(kRate) * 2);
    std::atomic<uint64_t> frames{0};

    void Block(const void* data, uint32_t bytes)
    {
        audio::StreamPutData(push, data, bytes);
        const int64_t queued = audio::StreamPutData(push, nullptr, 0);
        const double seconds = audio::ChannelBytes2Seconds(push, queued) * 1.05;
        const int64_t want = std::min<int64_t>(audio::ChannelSeconds2Bytes(mixer, seconds), int64_t(pull.size() * 4));
        audio::ChannelGetData(mixer, pull.data(), uint32_t(want));
        frames.fetch_add(bytes / 8, std::memory_order_relaxed);
    }
};

Feed* g_feed = nullptr;

uint32_t OnAsio(bool, uint32_t, void* buffer, uint32_t length, void*)
{
    g_feed->Block(buffer, length);
    return 1;
}

uint32_t OnWasapi(void* buffer, uint32_t length, void*)
{
    g_feed->Block(buffer, length);
    return 1;
}

int FindAsio()
{
    audio::AsioDeviceInfo info;
    for (int i = 0; audio::AsioGetDeviceInfo(i, &info); ++i)
        if (info.driver == std::string("jack:") + kJackServer)
            return i;
    return -1;
}

int FindRecord()
{
    audio::RecordDeviceInfo info;
    for (int i = 0; audio::RecordGetDeviceInfo(i, &info); ++i)
        if (info.driver == "pulse")
            return i;
    return -1;
}

bool OnRecord(uint32_t, const void* buffer, uint32_t length, void*)
{
    g_feed->Block(buffer, length);
    return true;
}

int FindWasapi()
{
    audio::WasapiDeviceInfo info;
    for (int i = 0; audio::WasapiGetDeviceInfo(i, &info); ++i)
        if (info.id == kNullMonitor)
            return i;
    return -1;
}

enum class BackEnd { Jack, Pulse, Alsa };

const char* NameOf(BackEnd b)
{
    return b == BackEnd::Jack ? "JACK" : b == BackEnd::Pulse ? "PulseAudio" : "ALSA (pulse)";
}

bool StartCapture(BackEnd b)
{
    switch (b) {
    case BackEnd::Jack: {
        const int dev = FindAsio();
        if (dev < 0 || !audio::AsioInit(dev, 0))
            return false;
        return audio::AsioChannelEnable(true, 0, OnAsio, nullptr) && audio::AsioChannelJoin(true, 1, 0) &&
               audio::AsioStart(0, 0);
    }
    case BackEnd::Pulse: {
        const int dev = FindWasapi();
        return dev >= 0 && audio::WasapiInit(dev, kRate, 2, 0, 0.1f, 0, OnWasapi, nullptr) && audio::WasapiStart();
    }
    case BackEnd::Alsa: {
        const int dev = FindRecord();
        return dev >= 0 && audio::RecordInit(dev) && audio::RecordStart(kRate, 2, 0, OnRecord, nullptr) != 0;
    }
    }
    return false;
}

void StopCapture(BackEnd b)
{
    switch (b) {
    case BackEnd::Jack: audio::AsioFree(); break;
    case BackEnd::Pulse: audio::WasapiFree(); break;
    case BackEnd::Alsa: audio::RecordFree(); break;
    }
}

// The bare client alone on the server, after the layer's client has gone (two
// clients in one graph would not cost the same: the first wakes the second).
// -1 when it cannot run.
double BareJackPerMinute(double seconds)
{
    BareJackClient bare;
    if (!bare.Running())
        return -1;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // connected and running
    return bare.PerMinute(seconds);
}

// With a bare client running beside the layer's client, what the layer's
// client threads cost beyond the bare client's over the next `seconds`, in
// CPU seconds per minute: the median of one-second differences, so that a
// moment in which the machine slows one thread's cycle does not decide it.
// Both are woken by the server each cycle and pay the same libjack cycle;
// what remains is the layer's callback (the copy out of JACK's buffers and
// the delivery thread's wake-up).
double CallbackShare(double seconds)
{
    std::vector<double> differences;
    auto before = ThreadCpu();
    for (int i = 0; i < int(seconds); ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto now = ThreadCpu();
        differences.push_back(((now["JackClient"] - before["JackClient"]) - (now["BareJack"] - before["BareJack"])) /
                              1e9 * 60.0);
        before = std::move(now);
    }
    std::sort(differences.begin(), differences.end());
    return differences.empty() ? -1 : std::max(0.0, differences[differences.size() / 2]);
}

struct Figures {
    bool ok = false;
    double processPerMinute = 0;
    double childPerMinute = 0;
    double switchesPerSecond = 0;
    double minutes = 0;
    uint64_t layerAllocations = 0;
    uint64_t otherAllocations = 0;
    std::map<std::string, double> threadsPerMinute; // CPU seconds per recorded minute by thread
    double bareJackPerMinute = -1; // a bare JACK client's, measured after the run
    double callbackSharePerMinute = -1; // the layer's JACK callback beyond a bare client's
};

constexpr double kAllocationSeconds = 5;

// Records `seconds` from one back end into the encoder program `argv`; with
// countAllocations, records kAllocationSeconds more counting allocations.
// With compareBareJack (JACK only), a bare client runs beside the layer's and
// both are read every second (see CallbackShare).
Figures Record(BackEnd backEnd, const std::vector<std::string>& argv, double seconds, bool countAllocations,
               bool compareBareJack = false)
{
    Figures f;
    Feed feed;
    g_feed = &feed;
    // The recording device delivers 16-bit samples, the others float.
    feed.push = audio::StreamCreatePush(kRate, 2, audio::STREAM_DECODE |
                                                      (backEnd == BackEnd::Alsa ? 0u : audio::SAMPLE_FLOAT));
    feed.mixer = audio::MixerStreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    audio::MixerStreamAddChannel(feed.mixer, feed.push, audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT);
    audio::ChannelSetDSP(feed.mixer, PeakLevel, nullptr, -1000);
    const double children0 = ChildrenCpuSeconds();
    const audio::Handle enc = audio::EncodeStartArgs(
        feed.mixer, argv, audio::ENCODE_NOHEAD | audio::ENCODE_FP_16BIT | audio::ENCODE_QUEUE);
    if (!enc) {
        std::fprintf(stderr, "the encoder did not start: %s\n", audio::EncodeLastMessage().c_str());
    } else if (!StartCapture(backEnd)) {
        std::fprintf(stderr, "%s capture did not start (error %d); are the services running "
                             "(scripts/test-services start)?\n", NameOf(backEnd),
                     backEnd == BackEnd::Jack ? audio::AsioErrorGetCode() : audio::LastError());
        audio::EncodeStopEx(enc, false);
    } else {
        std::unique_ptr<BareJackClient> bare;
        if (compareBareJack)
            bare = std::make_unique<BareJackClient>();
        std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
        const double cpu0 = ProcessCpuSeconds();
        const long sw0 = ContextSwitches();
        const uint64_t frames0 = feed.frames.load();
        const auto threads0 = ThreadCpu();
        if (bare && bare->Running())
            f.callbackSharePerMinute = CallbackShare(seconds);
        else
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const auto threads1 = ThreadCpu();
        bare.reset();
        const double cpu1 = ProcessCpuSeconds();
        const long sw1 = ContextSwitches();
        const uint64_t frames1 = feed.frames.load();
        const double minutes = double(frames1 - frames0) / kRate / 60.0;
        for (const auto& [name, ns] : threads1) {
            const auto before = threads0.find(name);
            const double used = ns - (before == threads0.end() ? 0.0 : before->second);
            if (used > 0 && minutes > 0)
                f.threadsPerMinute[name] = used / 1e9 / minutes;
        }
        if (countAllocations) {
            g_layerAllocations = 0;
            g_otherAllocations = 0;
            bench::g_onAllocation = SortAllocation;
            bench::g_counting = true;
            std::this_thread::sleep_for(std::chrono::duration<double>(kAllocationSeconds));
            bench::g_counting = false;
            f.layerAllocations = g_layerAllocations.load();
            f.otherAllocations = g_otherAllocations.load();
        }
        StopCapture(backEnd);
        audio::EncodeStopEx(enc, true);
        audio::EncodeWaitStopped(60000); // the program's CPU is counted once it has been reaped
        f.minutes = double(frames1 - frames0) / kRate / 60.0;
        const double allMinutes = double(feed.frames.load()) / kRate / 60.0;
        f.ok = f.minutes > 0;
        if (f.ok) {
            f.processPerMinute = (cpu1 - cpu0) / f.minutes;
            f.childPerMinute = (ChildrenCpuSeconds() - children0) / allMinutes;
            f.switchesPerSecond = double(sw1 - sw0) / seconds;
        }
    }
    audio::StreamFree(feed.mixer);
    audio::StreamFree(feed.push);
    g_feed = nullptr;
    return f;
}

// CPU seconds of the encoder program run alone on a PCM file; -1 on failure.
double EncoderAlone(std::vector<std::string> argv, const std::string& pcm)
{
    // The program reads the file itself in place of its standard input.
    for (std::string& a : argv)
        if (a == "-")
            a = pcm;
    const double before = ChildrenCpuSeconds();
    os::ChildProcess child;
    os::SpawnOptions options;
    options.in = os::StdStream::Null;
    options.out = os::StdStream::Null;
    options.err = os::StdStream::Null;
    if (os::Spawn(argv, options, child) != 0)
        return -1;
    int status = 0;
    if (child.Wait(-1, &status) != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ChildrenCpuSeconds() - before;
}

std::vector<std::string> EncoderArgs(const std::string& encoder, const std::string& out)
{
    if (encoder == "lame")
        return {"lame", "-r", "-s", "48", "-b", "128", "-", out};
    if (encoder == "flac")
        return {"flac", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                "--bps=16", "--sample-rate=48000", "-o", out, "-"};
    if (encoder == "oggenc")
        return {"oggenc", "-Q", "-r", "-R", "48000", "-B", "16", "-C", "2", "-b", "128", "-o", out, "-"};
    if (encoder == "opusenc")
        return {"opusenc", "--quiet", "--raw", "--raw-rate", "48000", "--raw-chan", "2", "--bitrate", "64", "-", out};
    return {encoder};
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const std::string encoder = argc > 2 ? argv[2] : "lame";
    char dirTemplate[] = "/tmp/kelvoro-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string pcm = dir + "/captured.raw";
    const std::string encoded = dir + "/captured.out";
    audio::Init(0, kRate);
    ::setenv("JACK_DEFAULT_SERVER", kJackServer, 1);

    std::vector<BackEnd> backEnds;
    const std::string which = argc > 3 ? argv[3] : "jack,pulse,alsa";
    if (which.find("jack") != std::string::npos)
        backEnds.push_back(BackEnd::Jack);
    if (which.find("pulse") != std::string::npos)
        backEnds.push_back(BackEnd::Pulse);
    if (which.find("alsa") != std::string::npos)
        backEnds.push_back(BackEnd::Alsa);

    std::printf("recording %.0f s of 48 kHz stereo per run, measured after %d s of settling; CPU seconds per "
                "recorded minute\n", seconds, kSettleSeconds);
    std::printf("%-13s %-22s %12s %12s %14s\n", "back end", "encoder", "Kelvoro", "encoder", "switches/s");
    int failures = 0;
    std::vector<std::pair<BackEnd, Figures>> allocations;
    for (BackEnd backEnd : backEnds) {
        const char* name = NameOf(backEnd);
        const Figures tee = Record(backEnd, {"tee", pcm}, seconds, false);
        Figures enc = Record(backEnd, EncoderArgs(encoder, encoded), seconds, true);
        if (backEnd == BackEnd::Jack && enc.ok) {
            enc.bareJackPerMinute = BareJackPerMinute(seconds);
            enc.callbackSharePerMinute = Record(backEnd, {"tee", "/dev/null"}, seconds, false, true).callbackSharePerMinute;
            if (enc.bareJackPerMinute < 0 || enc.callbackSharePerMinute < 0)
                std::printf("%-13s the bare capture client could not be run\n", name);
        }
        if (!tee.ok || !enc.ok) {
            std::printf("%-13s (not measured: the capture did not run)\n", name);
            ++failures;
            continue;
        }
        allocations.push_back({backEnd, enc});
        std::printf("%-13s %-22s %12.4f %12.4f %14.1f\n", name, "tee (writes the PCM)", tee.processPerMinute,
                    tee.childPerMinute, tee.switchesPerSecond);
        std::printf("%-13s %-22s %12.4f %12.4f %14.1f\n", name, encoder.c_str(), enc.processPerMinute,
                    enc.childPerMinute, enc.switchesPerSecond);
        const double pcmSeconds = double(std::max<long>(0, [&] {
                                      FILE* f = std::fopen(pcm.c_str(), "rb");
                                      long n = 0;
                                      if (f && std::fseek(f, 0, SEEK_END) == 0)
                                          n = std::ftell(f);
                                      if (f)
                                          std::fclose(f);
                                      return n;
                                  }())) / (kRate * 4);
        const double alone = EncoderAlone(EncoderArgs(encoder, encoded), pcm);
        if (alone >= 0 && pcmSeconds > 0)
            std::printf("%-13s %-22s %12s %12.4f   (on the same %.1f s of PCM)\n", name,
                        (encoder + " alone").c_str(), "-", alone / (pcmSeconds / 60.0), pcmSeconds);
        else
            std::printf("%-13s %-22s could not be run on the captured PCM\n", name, (encoder + " alone").c_str());
    }
    for (const auto& [backEnd, f] : allocations) {
        std::printf("%-13s CPU seconds per recorded minute by thread (encoder run):", NameOf(backEnd));
        for (const auto& [thread, perMinute] : f.threadsPerMinute)
            std::printf(" %s %.4f,", thread.c_str(), perMinute);
        std::printf("\n");
    }
    // The layer's own work: its delivery and encoder threads, and on JACK
    // what its process thread costs beyond the bare client's (the copy out
    // of JACK's buffers). The library threads' own cost is in the figures
    // above.
    for (const auto& [backEnd, f] : allocations) {
        double own = 0;
        for (const char* thread : kLayerThreads) {
            const auto it = f.threadsPerMinute.find(thread);
            own += it == f.threadsPerMinute.end() ? 0.0 : it->second;
        }
        if (backEnd == BackEnd::Jack) {
            if (f.bareJackPerMinute < 0 || f.callbackSharePerMinute < 0)
                continue;
            std::printf("%-13s libjack's cycle alone (a bare capture client on its own): %.4f CPU seconds per minute\n",
                        NameOf(backEnd), f.bareJackPerMinute);
            std::printf("%-13s the layer's client threads beyond a bare client's beside them: %.4f CPU seconds per "
                        "minute\n", NameOf(backEnd), f.callbackSharePerMinute);
            own += f.callbackSharePerMinute;
        }
        std::printf("%-13s the layer's own threads: %.4f CPU seconds per recorded minute\n", NameOf(backEnd), own);
    }
    for (const auto& [backEnd, f] : allocations)
        std::printf("%-13s heap allocations in %.0f s of steady recording: %llu on the layer's threads, "
                    "%llu on the back end library's\n",
                    NameOf(backEnd), kAllocationSeconds, static_cast<unsigned long long>(f.layerAllocations),
                    static_cast<unsigned long long>(f.otherAllocations));
    std::remove(pcm.c_str());
    std::remove(encoded.c_str());
    rmdir(dir.c_str());
    return failures ? 1 : 0;
}
