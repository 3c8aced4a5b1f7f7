// The recording engine's own cost and its file switch, measured on the real
// capture-callback path (push stream, recording mixer, peak meter, the file
// switch, the file's tap and the encoder's queue) fed 10 ms blocks of 48 kHz
// stereo float, as a WASAPI-style capture delivers them.
//
// Prints:
//  0. per captured block, the calls into the audio layer and the bulk copies
//     (memcpy/memmove of 64 bytes or more) on the feeding thread, for the
//     feed as it was (rebuilt here from the audio layer's calls: the pull's
//     DSPs, the file's tap stream pulled through its encoder, the pulled
//     block thrown away) and for the recorder's feed; with the CPU per
//     recorded hour of each. The benchmark is linked with --wrap on those
//     calls, so every one is counted where it is made. Conversions between
//     sample formats and the mix are loops, not copies in this count; both
//     feeds have the same ones.
//  1. the engine's CPU per recorded hour, without the encoder program (the
//     encoder is cat writing to /dev/null; its CPU is a child's and not
//     counted): the feeding thread alone, and the whole process (which adds
//     the encoder's queue thread writing the pipe);
//  2. the split gap: a ramp fed by a capture-like thread at ten times real
//     time while the main thread starts a new file every 300 ms; the files
//     (raw 16-bit from tee) put end to end are checked sample by sample;
//  3. resident memory over a simulated day with hourly splits (unpaced).
//
// What it leaves out, plainly: the devices (the blocks are made in this
// process), the encoder program, the main window and the program's main
// thread; side_by_side_bench measures the whole program.
//
// Usage: recorder_bench [hours-of-cpu=1] [day-hours=24]
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/test_backend.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "recorder/stream/stream_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace kelvoro;
namespace tb = kelvoro::audio::testbackend;

// ---- counting calls into the audio layer and copies ------------------------------

namespace {
thread_local bool t_counting = false;
uint64_t g_crossings = 0; // the feeding thread's only
uint64_t g_copies = 0;

inline void Cross()
{
    if (t_counting)
        ++g_crossings;
}
inline void Copy(size_t n)
{
    if (t_counting && n >= 64)
        ++g_copies;
}
} // namespace

// The audio layer's calls that a feed makes (the mangled names of
// kelvoro::audio::StreamPutData, ChannelGetData, ChannelBytes2Seconds,
// ChannelSeconds2Bytes and EncodeWrite).
extern "C" {
int64_t __real__ZN7kelvoro5audio13StreamPutDataEjPKvj(uint32_t, const void*, uint32_t);
int64_t __wrap__ZN7kelvoro5audio13StreamPutDataEjPKvj(uint32_t h, const void* b, uint32_t n)
{
    Cross();
    return __real__ZN7kelvoro5audio13StreamPutDataEjPKvj(h, b, n);
}
int64_t __real__ZN7kelvoro5audio14ChannelGetDataEjPvj(uint32_t, void*, uint32_t);
int64_t __wrap__ZN7kelvoro5audio14ChannelGetDataEjPvj(uint32_t h, void* b, uint32_t n)
{
    Cross();
    return __real__ZN7kelvoro5audio14ChannelGetDataEjPvj(h, b, n);
}
double __real__ZN7kelvoro5audio20ChannelBytes2SecondsEjl(uint32_t, int64_t);
double __wrap__ZN7kelvoro5audio20ChannelBytes2SecondsEjl(uint32_t h, int64_t n)
{
    Cross();
    return __real__ZN7kelvoro5audio20ChannelBytes2SecondsEjl(h, n);
}
int64_t __real__ZN7kelvoro5audio20ChannelSeconds2BytesEjd(uint32_t, double);
int64_t __wrap__ZN7kelvoro5audio20ChannelSeconds2BytesEjd(uint32_t h, double s)
{
    Cross();
    return __real__ZN7kelvoro5audio20ChannelSeconds2BytesEjd(h, s);
}
bool __real__ZN7kelvoro5audio11EncodeWriteEjPKfj(uint32_t, const float*, uint32_t);
bool __wrap__ZN7kelvoro5audio11EncodeWriteEjPKfj(uint32_t h, const float* b, uint32_t n)
{
    Cross();
    return __real__ZN7kelvoro5audio11EncodeWriteEjPKfj(h, b, n);
}
void* __real_memcpy(void*, const void*, size_t);
void* __wrap_memcpy(void* d, const void* s, size_t n)
{
    Copy(n);
    return __real_memcpy(d, s, n);
}
void* __real_memmove(void*, const void*, size_t);
void* __wrap_memmove(void* d, const void* s, size_t n)
{
    Copy(n);
    return __real_memmove(d, s, n);
}
}

namespace {

// The recorder the benchmark drives (made in main).
Recorder* g_recorder = nullptr;
Recorder& Rec()
{
    return *g_recorder;
}

constexpr int kRate = 48000;
constexpr int kBlockFrames = kRate / 100;

double ThreadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ProcessCpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long RssKiB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// A block of a ramp: frame n holds n mod 32768 on the left, its negative on the right.
void RampBlock(std::vector<float>& block, int64_t startFrame)
{
    for (int f = 0; f < kBlockFrames; ++f) {
        const int v = int((startFrame + f) % 32768);
        block[size_t(2 * f)] = float(v) / 32768.0f;
        block[size_t(2 * f + 1)] = float(-v) / 32768.0f;
    }
}

// The feed as it was before the recorder pulled into a buffer of its own:
// the capture callback puts the block, asks what is queued, converts it to
// a byte count and pulls the mixer into a block it throws away; the pull
// runs the peak meter and the file switch as DSPs, and the switch hands the
// block to the file's tap stream and pulls that through its encoder.
struct OldFeed {
    audio::Handle source = 0;
    audio::Handle mixer = 0;
    audio::Handle tap = 0;
    audio::Handle encoder = 0;
    std::vector<float> scratch = std::vector<float>(size_t(kRate));
    std::vector<uint8_t> discard = std::vector<uint8_t>(size_t(kRate) * 8);
    std::atomic<uint32_t> level {0};

    bool Open()
    {
        source = audio::StreamCreatePush(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        mixer = audio::MixerStreamCreate(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        tap = audio::StreamCreatePush(kRate, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
        if (!source || !mixer || !tap
            || !audio::MixerStreamAddChannel(mixer, source, audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT))
            return false;
        audio::ChannelSetDSP(mixer, &OldFeed::Peak, this, -1000);
        audio::ChannelSetDSP(mixer, &OldFeed::Switch, this, -1000);
        encoder = audio::EncodeStartArgs(
            tap, {"cat"}, audio::ENCODE_NOHEAD | audio::ENCODE_FP_16BIT | audio::ENCODE_QUEUE);
        return encoder != 0;
    }
    void Close()
    {
        audio::EncodeStopEx(encoder, false);
        audio::StreamFree(tap);
        audio::StreamFree(mixer);
        audio::StreamFree(source);
    }
    void Block(const void* data, uint32_t length)
    {
        audio::StreamPutData(source, data, length);
        const int64_t queued = audio::StreamPutData(source, nullptr, 0);
        const double seconds = audio::ChannelBytes2Seconds(source, queued) * 1.05;
        const int64_t bytes = audio::ChannelSeconds2Bytes(mixer, seconds);
        if (bytes > 0)
            audio::ChannelGetData(mixer, discard.data(), uint32_t(std::min<int64_t>(bytes, int64_t(discard.size()))));
    }
    static void Peak(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
    {
        float peak = 0;
        for (uint32_t i = 0; i < length / 4; ++i)
            peak = std::max(peak, std::fabs(buffer[i]));
        static_cast<OldFeed*>(user)->level.store(uint32_t(peak * 32768.0f));
    }
    static void Switch(audio::Handle, audio::Handle, float* buffer, uint32_t length, void* user)
    {
        auto* self = static_cast<OldFeed*>(user);
        audio::StreamPutData(self->tap, buffer, length);
        audio::ChannelGetData(self->tap, self->scratch.data(), length);
    }
};

void Feed(const std::vector<float>& block)
{
    WasapiInputProc(const_cast<float*>(block.data()), uint32_t(block.size() * 4), &Rec());
}

bool StartFile(const char* reason)
{
    Rec().ApplySettings(TdmMain::RecorderSettingsNow()); // each measurement sets its own encoder and names
    const bool ok = Rec().Start(QString::fromLatin1(reason));
    QCoreApplication::processEvents();
    return ok;
}

// Counts the calls and copies of `blocks` fed blocks and measures the
// feeding thread's CPU per recorded hour over `hours`.
template <typename FeedFn>
void CountAndTime(const char* name, double hours, FeedFn feed)
{
    std::vector<float> block(size_t(kBlockFrames * 2));
    RampBlock(block, 0);
    for (int i = 0; i < 100; ++i)
        feed(block); // warm up: buffers grown, encoder running
    constexpr int kCounted = 1000;
    g_crossings = 0;
    g_copies = 0;
    t_counting = true;
    for (int i = 0; i < kCounted; ++i)
        feed(block);
    t_counting = false;
    const double crossings = double(g_crossings) / kCounted, copies = double(g_copies) / kCounted;
    const int64_t blocks = int64_t(hours * 3600 * 100);
    const double t0 = ThreadCpuSeconds();
    for (int64_t i = 0; i < blocks; ++i) {
        feed(block);
        if (i % 100 == 99) // at most about 500 times real time, so cat keeps up with the pipe
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double thread = ThreadCpuSeconds() - t0;
    std::printf("   %-32s %5.1f calls into the audio layer, %4.1f bulk copies per block; %.2f s CPU per hour\n",
        name, crossings, copies, thread / hours);
}

void MeasureFeeds(double hours)
{
    std::printf("0. per 10 ms block of 48 kHz stereo float, feeding thread only:\n");
    OldFeed old;
    if (!old.Open()) {
        std::printf("   the old feed did not open (error %d)\n", audio::LastError());
        return;
    }
    CountAndTime("before (DSPs, tap, discarded pull)", hours, [&](const std::vector<float>& b) {
        old.Block(b.data(), uint32_t(b.size() * 4));
    });
    old.Close();
    Settings->curencprs = "cat";
    Settings->SaveFilename = "feed";
    StartFile("Recording started");
    CountAndTime("after (one pull into the recorder)", hours, [](const std::vector<float>& b) { Feed(b); });
    Rec().Stop();
    Rec().Pipeline().WaitRetired(30000);
}

void MeasureCpu(double hours)
{
    Settings->curencprs = "cat";
    Settings->SaveFilename = "cpu";
    StartFile("Recording started");
    std::vector<float> block(size_t(kBlockFrames * 2));
    RampBlock(block, 0);
    const int64_t blocks = int64_t(hours * 3600 * 100);
    const double t0 = ThreadCpuSeconds(), p0 = ProcessCpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < blocks; ++i) {
        Feed(block);
        if (i % 100 == 99) // at most about 500 times real time, so cat keeps up with the pipe
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const double thread = ThreadCpuSeconds() - t0, process = ProcessCpuSeconds() - p0;
    const audio::Handle enc = Rec().State().Encoder.load();
    const uint64_t dropped = audio::EncodeGetDroppedBytes(enc);
    Rec().Stop();
    Rec().Pipeline().WaitRetired(30000);
    std::printf("1. engine CPU per recorded hour (48 kHz stereo, 10 ms blocks, encoder program not counted):\n");
    std::printf("   feeding thread  %.2f s per hour (%.4f %% of one core in real time)\n", thread / hours,
        100.0 * thread / (hours * 3600));
    std::printf("   whole process   %.2f s per hour (%.4f %% of one core), %.2f h fed in %.1f s of wall time\n",
        process / hours, 100.0 * process / (hours * 3600), hours, wall);
    if (dropped)
        std::printf("   (the fast feed outran the pipe to cat: %llu bytes dropped by the encoder queue)\n",
            (unsigned long long)dropped);
}

void MeasureSplitGap(const QString& folder)
{
    Settings->curencprs = "tee ::s";
    Settings->curencext = "raw";
    Settings->SaveFilename = "gap %sn";
    Settings->SerNumValue = "01";
    Settings->SerNumAutoIncrement = true;
    StartFile("Recording started");
    std::atomic<bool> stop {false};
    std::atomic<int64_t> fed {0};
    std::thread capture([&] {
        std::vector<float> block(size_t(kBlockFrames * 2));
        int64_t frame = 0;
        while (!stop.load()) {
            RampBlock(block, frame);
            Feed(block);
            frame += kBlockFrames;
            fed.store(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // ten times real time
        }
    });
    int splits = 0;
    for (; splits < 20; ++splits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        StartFile("Recording started (split)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.store(true);
    capture.join();
    Rec().Stop();
    Rec().Pipeline().WaitRetired(30000);
    QCoreApplication::processEvents();

    int64_t frames = 0, lost = 0, doubled = 0, files = 0;
    int prev = -1;
    const QStringList names = QDir(folder).entryList({"gap *.raw"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QFile f(QDir(folder).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        ++files;
        const QByteArray raw = f.readAll();
        const auto* s = reinterpret_cast<const int16_t*>(raw.constData());
        for (qsizetype i = 0; i + 1 < raw.size() / 2; i += 2, ++frames) {
            const int v = s[i];
            if (prev >= 0 && v != (prev + 1) % 32768) {
                const int step = (v - prev + 32768) % 32768;
                if (step == 0 || step > 16384)
                    doubled += step == 0 ? 1 : 32768 - step + 1;
                else
                    lost += step - 1;
            }
            prev = v;
        }
        f.remove();
    }
    std::printf("2. split gap: %d splits, %lld files, %lld frames written of %lld fed: %lld samples lost, %lld "
                "doubled at the splits\n",
        splits, (long long)files, (long long)frames, (long long)fed.load(), (long long)lost, (long long)doubled);
}

void MeasureDay(int hours)
{
    Settings->curencprs = "cat";
    Settings->SaveFilename = "day %sn";
    std::vector<float> block(size_t(kBlockFrames * 2));
    RampBlock(block, 0);
    std::printf("3. resident memory, simulated day with hourly splits (unpaced feed):\n");
    std::vector<long> rss {RssKiB()};
    for (int h = 0; h < hours; ++h) {
        StartFile(h == 0 ? "Recording started" : "Recording started (split)");
        for (int i = 0; i < 3600 * 100; ++i)
            Feed(block);
        Rec().Pipeline().RetiringCount();
        rss.push_back(RssKiB());
    }
    for (size_t h = 0; h < rss.size(); ++h) {
        if (h % 8 == 0)
            std::printf("%s   from hour %2zu:", h ? "\n" : "", h);
        std::printf(" %ld", rss[h]);
    }
    std::printf(" KiB\n");
    const size_t from = std::min<size_t>(4, rss.size() - 1);
    const long first = rss[from], last = rss.back();
    Rec().Stop();
    Rec().Pipeline().WaitRetired(30000);
    std::printf("   growth from hour %zu to hour %d: %ld KiB (the first hours fill the allocator's pools)\n", from,
        hours, last - first);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double cpuHours = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int dayHours = argc > 2 ? std::atoi(argv[2]) : 24;
    QTemporaryDir dir;
    InitProgramFolder(dir.path());
    InitRecorderSettings();
    Settings->SaveFolder = dir.filePath("rec");
    Settings->SampleRate = kRate;
    tb::Install();
    tb::TestDevice d;
    d.family = tb::Family::Wasapi;
    d.id = "bench";
    d.name = "Bench input";
    d.flags = audio::backend::DEVFLAG_ENABLED | audio::backend::DEVFLAG_INPUT;
    d.rate = kRate;
    d.channels = 2;
    tb::AddDevice(d); // opened as the source; its blocks come from this program
    Settings->SourceType = 0;
    Settings->DevType = 1;
    Settings->DevID = "bench";
    Settings->DevName = "Bench input";
    Log = new TKVLog(nullptr, dir.filePath("Log.txt"));
    Recorder recorder(SystemClock());
    g_recorder = &recorder;
    QObject::connect(&recorder, &Recorder::SerialNumberAdvanced, &StoreAdvancedSerialNumber);
    recorder.ApplySettings(TdmMain::RecorderSettingsNow());
    if (!recorder.InitMixer()) {
        std::fprintf(stderr, "the recording mixer did not start\n");
        return 1;
    }
    MeasureFeeds(std::min(cpuHours, 0.25));
    MeasureCpu(cpuHours);
    MeasureSplitGap(Settings->SaveFolder);
    MeasureDay(dayHours);
    recorder.FreeSource(false);
    delete Log;
    Log = nullptr;
    return 0;
}
