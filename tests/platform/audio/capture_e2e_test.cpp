// The capture back ends against real services (scripts/test-services):
// PulseAudio with the null sink "kelvoro_null" and jackd with the dummy
// driver as server "kelvoro_test". A known tone is played and recorded back
// through each back end; devices that vanish while recording are reported.
#include "platform/audio/audio.h"
#include "platform/os/process.h"

#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/platform/audio/support/silent_server.h"
#include "tests/support/private_audio_servers.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

using namespace kelvoro::audio;
using namespace kelvoro::test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

struct Sink {
    std::mutex lock;
    std::vector<float> f32;
    std::vector<int16_t> s16;
    size_t Frames(int channels)
    {
        std::lock_guard<std::mutex> g(lock);
        return (f32.size() + s16.size()) / size_t(channels);
    }
    std::vector<float> Floats()
    {
        std::lock_guard<std::mutex> g(lock);
        if (!s16.empty()) {
            std::vector<float> out;
            for (int16_t v : s16)
                out.push_back(v / 32768.0f);
            return out;
        }
        return f32;
    }
};

uint32_t WasapiCb(void* buffer, uint32_t length, void* user)
{
    auto* s = static_cast<Sink*>(user);
    const auto* p = static_cast<const float*>(buffer);
    std::lock_guard<std::mutex> g(s->lock);
    s->f32.insert(s->f32.end(), p, p + length / 4);
    return 1;
}

bool RecordCb(uint32_t, const void* buffer, uint32_t length, void* user)
{
    auto* s = static_cast<Sink*>(user);
    const auto* p = static_cast<const int16_t*>(buffer);
    std::lock_guard<std::mutex> g(s->lock);
    s->s16.insert(s->s16.end(), p, p + length / 2);
    return true;
}

uint32_t AsioCb(bool, uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* s = static_cast<Sink*>(user);
    const auto* p = static_cast<const float*>(buffer);
    std::lock_guard<std::mutex> g(s->lock);
    s->f32.insert(s->f32.end(), p, p + length / 4);
    return 1;
}

int FindRecord(const std::string& driver)
{
    RecordDeviceInfo info;
    for (int i = 0; RecordGetDeviceInfo(i, &info); ++i)
        if (info.driver == driver)
            return i;
    return -1;
}

int FindAsio(const std::string& driver)
{
    AsioDeviceInfo info;
    for (int i = 0; AsioGetDeviceInfo(i, &info); ++i)
        if (info.driver == driver)
            return i;
    return -1;
}

// Counts into `n` the failures the layer tells of ASIO-style devices.
void CountAsioFailures(std::atomic<int>& n)
{
    SetDeviceFailureHandler([&n](DeviceFamily f, int, int, const std::string&) {
        if (f == DeviceFamily::Asio)
            ++n;
    });
}

// Plays 1 s of 440 Hz (left, 0.5) and 1000 Hz (right, 0.25) into the null sink.
bool PlayToneIntoNullSink(const QString& dir)
{
    const auto tone = MakeTone(48000, 1.0, {440.0, 1000.0}, {0.5, 0.25});
    const QString file = dir + "/tone.raw";
    QByteArray bytes(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * 4));
    if (!WriteFileBytes(file, bytes))
        return false;
    return RunProgram("pacat", {"--playback", "-d", kNullSink, "--format=float32le", "--rate=48000",
                                "--channels=2", "--raw", file});
}

void ExpectTone(const std::vector<float>& interleaved, int rate)
{
    const auto left = LoudPart(Channel(interleaved, 2, 0), rate, 0.15, 0.5);
    const auto right = LoudPart(Channel(interleaved, 2, 1), rate, 0.15, 0.5);
    ASSERT_FALSE(left.empty()) << "no tone arrived on the left";
    ASSERT_FALSE(right.empty()) << "no tone arrived on the right";
    EXPECT_NEAR(ZeroCrossingFrequency(left, rate), 440.0, 6.0);
    EXPECT_NEAR(SinePeakFromRms(left), 0.5, 0.04);
    EXPECT_NEAR(ZeroCrossingFrequency(right, rate), 1000.0, 6.0);
    EXPECT_NEAR(SinePeakFromRms(right), 0.25, 0.03);
}

// A small JACK client with two output ports playing sines.
class ToneClient {
public:
    explicit ToneClient(const char* server)
    {
        jack_status_t status{};
        client_ = jack_client_open("ktest", jack_options_t(JackNoStartServer | JackServerName), &status, server);
        if (!client_)
            return;
        rate_ = jack_get_sample_rate(client_);
        left_ = jack_port_register(client_, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        right_ = jack_port_register(client_, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &ToneClient::Process, this);
        jack_activate(client_);
    }
    ~ToneClient()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool Ok() const { return client_ && left_ && right_; }
    std::string LeftName() const { return jack_port_name(left_); }
    std::string RightName() const { return jack_port_name(right_); }

private:
    // Not watched by the thread sanitizer: the buffers it writes are handed
    // to the reading client by the JACK server, which it cannot see.
    __attribute__((no_sanitize_thread)) static int Process(jack_nframes_t n, void* self)
    {
        auto* t = static_cast<ToneClient*>(self);
        auto* l = static_cast<float*>(jack_port_get_buffer(t->left_, n));
        auto* r = static_cast<float*>(jack_port_get_buffer(t->right_, n));
        for (jack_nframes_t i = 0; i < n; ++i, ++t->pos_) {
            l[i] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(t->pos_) / t->rate_));
            r[i] = float(0.25 * std::sin(2 * M_PI * 1000.0 * double(t->pos_) / t->rate_));
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* left_ = nullptr;
    jack_port_t* right_ = nullptr;
    double rate_ = 48000;
    uint64_t pos_ = 0;
};

class CaptureE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString err;
        ASSERT_TRUE(EnsureAudioServices(&err)) << err.toStdString();
        ASSERT_TRUE(tmp.isValid());
    }
    QTemporaryDir tmp;
};

} // namespace

TEST_F(CaptureE2E, LoopbackOfTheNullSinkRecordsAPlayedTone)
{
    const int loop = FindWasapiDevice(kNullMonitor, seconds(10));
    ASSERT_GT(loop, 0);
    WasapiDeviceInfo info;
    ASSERT_TRUE(WasapiGetDeviceInfo(loop - 1, &info));  // its output is listed right before it
    EXPECT_EQ(info.id, kNullSink);
    EXPECT_EQ(info.flags & (WASAPI_DEVICE_INPUT | WASAPI_DEVICE_LOOPBACK), 0u);
    ASSERT_TRUE(WasapiGetDeviceInfo(loop, &info));
    EXPECT_EQ(info.flags & (WASAPI_DEVICE_ENABLED | WASAPI_DEVICE_INPUT | WASAPI_DEVICE_LOOPBACK), 1u | 8u | 16u);
    EXPECT_EQ(info.mixfreq, 48000);
    EXPECT_EQ(info.mixchans, 2);

    Sink got;
    ASSERT_TRUE(WasapiInit(loop, 44100, 2, WASAPI_INIT_AUTOFORMAT, 0.1f, 0, &WasapiCb, &got)) << LastError();
    WasapiInfo wi;
    ASSERT_TRUE(WasapiGetInfo(&wi));
    EXPECT_EQ(wi.freq, 48000);  // the mix format, whatever was asked
    ASSERT_TRUE(WasapiStart());
    ASSERT_TRUE(PlayToneIntoNullSink(tmp.path()));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(WasapiIsStarted());
    ASSERT_TRUE(WasapiFree());
    ExpectTone(got.Floats(), 48000);
}

// This process's PulseAudio main-loop threads.
QStringList PulseLoopThreads()
{
    QStringList found;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "threaded-ml")
            found << task;
    }
    return found;
}

// Wake-ups so far of the given threads.
long WakeUps(const QStringList& tasks)
{
    long total = 0;
    for (const QString& task : tasks) {
        QFile status("/proc/self/task/" + task + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLong();
    }
    return total;
}

// While captured audio is handed on at the relaxed pace, the server sends
// it in fragments of that pace too: the connection's thread wakes about
// twice a second instead of five times, and the audio keeps coming.
TEST_F(CaptureE2E, ThePulseServerSendsLongerFragmentsWhileTheCaptureIsRelaxed)
{
    const auto quickAgain = qScopeGuard([] { SetConfig(CONFIG_REC_RELAXED, 0); });
    // A sink of its own: what other tests play on the shared null sink
    // makes the server send its monitor's audio at their rhythm. Mono at
    // 16 kHz, so that a relaxed fragment fits one of the server's shared
    // memory blocks: a larger one comes in pieces that a busy machine may
    // wake for one by one.
    const QString sink = QStringLiteral("kelvoro_relaxed_%1").arg(getpid());
    const QString module = LoadNullSink(sink, {"rate=16000", "channels=1"});
    ASSERT_FALSE(module.isEmpty());
    const auto unload = qScopeGuard([&] { UnloadModule(module); });
    const int loop = FindWasapiDevice((sink + ".monitor").toStdString(), seconds(5));
    ASSERT_GE(loop, 0);
    // Only the capture's own connection counts: the device list's wakes
    // for every change of a sink, and other tests play on the same server.
    const QStringList listThreads = PulseLoopThreads();
    Sink got;
    ASSERT_TRUE(WasapiInit(loop, 16000, 1, 0, 0.1f, 0, &WasapiCb, &got)) << LastError();
    const auto freeDevice = qScopeGuard([] { WasapiFree(); });
    QStringList captureThreads = PulseLoopThreads();
    for (const QString& task : listThreads)
        captureThreads.removeAll(task);
    ASSERT_EQ(captureThreads.size(), 1);
    ASSERT_TRUE(WasapiStart());
    ASSERT_TRUE(WaitUntil([&] { return got.Frames(1) > 0; }, seconds(10)));
    long wakeUps[2] = {0, 0};
    for (const int relaxed : {0, 1}) {
        ASSERT_TRUE(SetConfig(CONFIG_REC_RELAXED, uint32_t(relaxed)));
        // The change takes effect after the fragment under way.
        std::this_thread::sleep_for(milliseconds(1200));
        const long before = WakeUps(captureThreads);
        const size_t framesBefore = got.Frames(1);
        std::this_thread::sleep_for(seconds(3));
        wakeUps[relaxed] = WakeUps(captureThreads) - before;
        EXPECT_GT(got.Frames(1), framesBefore + 16000 * 2) << (relaxed ? "relaxed" : "quick");
    }
    // 15 fragments in 3 s at the quick pace, 6 relaxed.
    EXPECT_GE(wakeUps[0], 10) << "relaxed: " << wakeUps[1];
    EXPECT_LE(wakeUps[1], 9) << "quick: " << wakeUps[0];
}

TEST_F(CaptureE2E, TwoUsersShareOneSourceAndOneFreeLeavesTheOther)
{
    // The recorder and a live input on the same PulseAudio source: both get
    // every block, and the first one's free leaves the second recording.
    const int loop = FindWasapiDevice(kNullMonitor, seconds(10));
    ASSERT_GT(loop, 0);
    Sink first, second;
    ASSERT_TRUE(WasapiInit(loop, 48000, 2, 0, 0.1f, 0, &WasapiCb, &first)) << LastError();
    ASSERT_TRUE(WasapiStart());
    EXPECT_FALSE(WasapiInit(loop, 48000, 2, 0, 0.02f, 0, &WasapiCb, &second));
    EXPECT_EQ(LastError(), AUDIO_ERROR_ALREADY) << "shared: callers take this as success";
    ASSERT_TRUE(WasapiStart());
    WasapiInfo wi;
    ASSERT_TRUE(WasapiGetInfo(&wi));
    EXPECT_EQ(wi.buflen, 4800u * 2 * 4) << "the first user's 0.1 s in bytes of the mix format";
    ASSERT_TRUE(WaitUntil([&] { return first.Frames(2) > 4800 && second.Frames(2) > 4800; }, seconds(10)));

    ASSERT_TRUE(WasapiSetDevice(loop, &first));
    ASSERT_TRUE(WasapiStop(false));
    ASSERT_TRUE(WasapiFree());
    const size_t firstHad = first.Frames(2);
    const size_t secondHad = second.Frames(2);
    ASSERT_TRUE(PlayToneIntoNullSink(tmp.path()));
    ASSERT_TRUE(WaitUntil([&] { return second.Frames(2) > secondHad + 48000; }, seconds(10)))
        << "the other user goes on recording";
    EXPECT_EQ(first.Frames(2), firstHad) << "no block for a user after its free";
    ASSERT_TRUE(WasapiSetDevice(loop, &second));
    EXPECT_TRUE(WasapiIsStarted());
    ASSERT_TRUE(WasapiFree());
    EXPECT_FALSE(WasapiSetDevice(loop, &second)) << "the last free closes the device";
    ExpectTone(second.Floats(), 48000);
}

TEST_F(CaptureE2E, AlsaPulsePcmRecordsAPlayedToneAtTheAskedRate)
{
    ASSERT_TRUE(RunProgram("pactl", {"set-default-source", kNullMonitor}));
    RecordDeviceInfo info;
    ASSERT_TRUE(RecordGetDeviceInfo(0, &info));
    EXPECT_EQ(info.driver, "default");
    const int pulse = FindRecord("pulse");
    ASSERT_GT(pulse, 0) << "ALSA lists no pulse PCM";
    Sink got;
    ASSERT_TRUE(RecordInit(pulse));
    const uint32_t h = RecordStart(44100, 2, 0, &RecordCb, &got);
    ASSERT_NE(h, 0u) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return got.Frames(2) > 0; }, seconds(5)));
    ASSERT_TRUE(PlayToneIntoNullSink(tmp.path()));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(RecordIsActive(h), 1);
    ASSERT_TRUE(RecordFree());
    ExpectTone(got.Floats(), 44100);
}

TEST_F(CaptureE2E, APushStreamPlaysIntoTheNullSink)
{
    // The layer lists the server's devices in the background: wait for the
    // null sink to be among them before the list is walked.
    ASSERT_GE(FindOutputDevice(kNullSink, seconds(10)), 2);
    int device = -1, past = 2;
    DeviceInfo info;
    for (; GetDeviceInfo(past, &info); ++past)
        if (info.driver == kNullSink)
            device = past;
    ASSERT_GE(device, 2) << "the null sink is not listed as an output";
    EXPECT_FALSE(GetDeviceInfo(past, &info));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DEVICE);
    EXPECT_FALSE(Init(past, 48000));
    EXPECT_EQ(LastError(), AUDIO_ERROR_DEVICE);

    const int loop = FindWasapiDevice(kNullMonitor, seconds(10));
    ASSERT_GE(loop, 0);
    Sink got;
    ASSERT_TRUE(WasapiInit(loop, 48000, 2, 0, 0.1f, 0, &WasapiCb, &got));
    ASSERT_TRUE(WasapiStart());
    ASSERT_TRUE(Init(device, 48000));
    const Handle h = StreamCreatePush(48000, 2, SAMPLE_FLOAT);
    ASSERT_NE(h, 0u) << LastError();
    const auto tone = MakeTone(48000, 1.0, {440.0, 1000.0}, {0.5, 0.25});
    StreamPutData(h, tone.data(), uint32_t(tone.size() * 4) | STREAMPROC_END);
    ASSERT_TRUE(ChannelPlay(h, false)) << LastError();
    ASSERT_TRUE(WaitUntil([&] { return ChannelIsActive(h) == ACTIVE_STOPPED; }, seconds(5)));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(WasapiFree());
    ASSERT_TRUE(Free());
    ExpectTone(got.Floats(), 48000);
}

TEST_F(CaptureE2E, JackChannelsArriveAsLeftAndRight)
{
    const int dev = FindAsio(std::string("jack:") + kJackServer);
    ASSERT_GE(dev, 0);
    ASSERT_TRUE(AsioInit(dev, 0)) << AsioErrorGetCode();
    EXPECT_EQ(AsioGetRate(), 48000.0);
    AsioInfo ai;
    ASSERT_TRUE(AsioGetInfo(&ai));
    const int before = ai.inputs;  // the dummy driver's capture ports
    EXPECT_GE(before, 2);

    ToneClient tone(kJackServer);
    ASSERT_TRUE(tone.Ok());
    // The channel list follows ports as they come.
    ASSERT_TRUE(WaitUntil([&] { return AsioGetInfo(&ai) && ai.inputs == before + 2; }, seconds(5)));
    int left = -1, right = -1;
    for (int i = 0; i < ai.inputs; ++i) {
        AsioChannelInfo ci;
        ASSERT_TRUE(AsioChannelGetInfo(true, uint32_t(i), &ci));
        if (ci.name == tone.LeftName())
            left = i;
        if (ci.name == tone.RightName())
            right = i;
    }
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    Sink got;
    EXPECT_TRUE(AsioSetRate(44100));
    ASSERT_TRUE(AsioChannelEnable(true, uint32_t(left), &AsioCb, &got));
    ASSERT_TRUE(AsioChannelSetFormat(true, uint32_t(left), ASIO_FORMAT_FLOAT));
    ASSERT_TRUE(AsioChannelJoin(true, uint32_t(right), left));
    ASSERT_TRUE(AsioStart(0, 0)) << AsioErrorGetCode();
    ASSERT_TRUE(WaitUntil([&] { return got.Frames(2) >= 48000; }, seconds(5)));
    EXPECT_TRUE(AsioIsStarted());
    ASSERT_TRUE(AsioFree());
    const auto samples = got.Floats();
    const auto l = Channel(samples, 2, 0);
    const auto r = Channel(samples, 2, 1);
    const std::vector<float> lm(l.end() - 24000, l.end()), rm(r.end() - 24000, r.end());
    EXPECT_NEAR(ZeroCrossingFrequency(lm, 48000), 440.0, 4.0);
    EXPECT_NEAR(SinePeakFromRms(lm), 0.5, 0.01);
    EXPECT_NEAR(ZeroCrossingFrequency(rm, 48000), 1000.0, 4.0);
    EXPECT_NEAR(SinePeakFromRms(rm), 0.25, 0.01);
}

// A capture callback that stalls once for longer than the capture buffer
// holds: each back end tells the frames it had to drop.
struct Stall {
    std::atomic<int> calls{0};
    std::atomic<uint64_t> frames{0};
    int bytesPerFrame = 8;
    void Block(uint32_t length)
    {
        if (++calls == 3)
            std::this_thread::sleep_for(seconds(4));
        frames += length / uint32_t(bytesPerFrame);
    }
    static uint32_t Wasapi(void*, uint32_t length, void* user)
    {
        static_cast<Stall*>(user)->Block(length);
        return 1;
    }
    static uint32_t Asio(bool, uint32_t, void*, uint32_t length, void* user)
    {
        static_cast<Stall*>(user)->Block(length);
        return 1;
    }
    static bool Record(uint32_t, const void*, uint32_t length, void* user)
    {
        static_cast<Stall*>(user)->Block(length);
        return true;
    }
};

struct Losses {
    std::mutex lock;
    uint64_t overrun = 0; // lost to the stalled callback
    std::vector<LossSource> sources;
    Losses()
    {
        SetLossHandler([this](const LossReport& r) {
            std::lock_guard<std::mutex> g(lock);
            sources.push_back(r.source);
            if (r.reason.find("capture buffer overrun") != std::string::npos)
                overrun += r.frames;
        });
    }
    ~Losses() { SetLossHandler({}); }
    uint64_t Overrun()
    {
        std::lock_guard<std::mutex> g(lock);
        return overrun;
    }
};

TEST_F(CaptureE2E, AStalledCallbackLosesAudioThatEachBackEndTells)
{
    ASSERT_TRUE(RunProgram("pactl", {"set-default-source", kNullMonitor}));
    for (const LossSource source : {LossSource::Asio, LossSource::Wasapi, LossSource::Record}) {
        SCOPED_TRACE(int(source));
        Losses losses;
        Stall stall;
        int rate = 48000;
        switch (source) {
        case LossSource::Asio: {
            const int dev = FindAsio(std::string("jack:") + kJackServer);
            ASSERT_GE(dev, 0);
            ASSERT_TRUE(AsioInit(dev, 0));
            ASSERT_TRUE(AsioChannelEnable(true, 0, &Stall::Asio, &stall));
            ASSERT_TRUE(AsioChannelJoin(true, 1, 0));
            ASSERT_TRUE(AsioStart(0, 0));
            break;
        }
        case LossSource::Wasapi:
            ASSERT_TRUE(WasapiInit(FindWasapiDevice(kNullMonitor, seconds(10)), 48000, 2, 0, 0.1f, 0, &Stall::Wasapi, &stall));
            ASSERT_TRUE(WasapiStart());
            break;
        default:
            rate = 44100;
            stall.bytesPerFrame = 4;
            ASSERT_TRUE(RecordInit(FindRecord("pulse")));
            ASSERT_NE(RecordStart(rate, 2, 0, &Stall::Record, &stall), 0u);
            break;
        }
        ASSERT_TRUE(WaitUntil([&] { return losses.Overrun() > 0; }, seconds(8)));
        ASSERT_TRUE(WaitUntil([&] { return stall.calls.load() > 10; }, seconds(5)));
        switch (source) {
        case LossSource::Asio: ASSERT_TRUE(AsioFree()); break;
        case LossSource::Wasapi: ASSERT_TRUE(WasapiFree()); break;
        default: ASSERT_TRUE(RecordFree()); break;
        }
        // Four seconds stalled against a buffer of two to three: a second or
        // so is lost and told, never more than the stall. (Exact accounting,
        // frame by frame, is proven on the test back end; a real server's
        // clock and its start-up make wall-clock sums here approximate.)
        EXPECT_GT(losses.Overrun(), uint64_t(rate / 2));
        EXPECT_LT(losses.Overrun(), uint64_t(rate * 4));
        EXPECT_GT(stall.frames.load(), uint64_t(rate * 2)) << "what the buffer held came through";
        std::lock_guard<std::mutex> g(losses.lock);
        for (LossSource s : losses.sources)
            EXPECT_EQ(s, source);
    }
}

TEST_F(CaptureE2E, PulseSourceUnloadedWhileRecordingIsReported)
{
    const QString module = LoadNullSink("kelvoro_gone");
    ASSERT_FALSE(module.isEmpty());
    // The device list follows the server's devices as they come and go.
    int dev = -1;
    ASSERT_TRUE(WaitUntil([&] { return (dev = FindWasapiDevice("kelvoro_gone.monitor")) >= 0; }, seconds(5)));
    std::atomic<int> reported{0};
    SetDeviceFailureHandler([&](DeviceFamily f, int, int, const std::string&) {
        if (f == DeviceFamily::Wasapi)
            ++reported;
    });
    Sink got;
    ASSERT_TRUE(WasapiInit(dev, 48000, 2, 0, 0.1f, 0, &WasapiCb, &got));
    ASSERT_TRUE(WasapiStart());
    ASSERT_TRUE(WaitUntil([&] { return got.Frames(2) > 0; }, seconds(5)));
    ASSERT_TRUE(UnloadModule(module));
    ASSERT_TRUE(WaitUntil([] { return !WasapiIsStarted(); }, seconds(5)));
    DeviceStatus st;
    ASSERT_TRUE(WasapiGetStatus(&st));
    EXPECT_EQ(st.error, AUDIO_ERROR_DEVICE);
    EXPECT_FALSE(st.message.empty());
    EXPECT_TRUE(WaitUntil([&] { return reported.load() == 1; }, seconds(2)));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(WasapiFree());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(2));
    EXPECT_TRUE(WaitUntil([] { return FindWasapiDevice("kelvoro_gone.monitor") < 0; }, seconds(5)));
    SetDeviceFailureHandler({});
}

TEST_F(CaptureE2E, APulseSourceWhoseServerDoesNotAnswerInTimeFailsWithATimeOut)
{
    // A busy machine can keep the server from answering within the open's
    // time-out: the open fails and says so, and the program lives on to try
    // again.
    const int dev = FindWasapiDevice(kNullMonitor);
    ASSERT_GE(dev, 0);
    const QByteArray server = qgetenv("PULSE_SERVER");
    const std::string socket = tmp.filePath("silent").toStdString();
    SilentServer silent(socket);
    ASSERT_TRUE(silent.Ok());
    qputenv("PULSE_SERVER", QByteArray("unix:") + QByteArray::fromStdString(socket));
    Sink got;
    const bool opened = WasapiInit(dev, 48000, 2, 0, 0.1f, 0, &WasapiCb, &got);
    const int error = LastError();
    if (server.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", server);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, AUDIO_ERROR_TIMEOUT);
}

// A JACK source and its server stopping one after the other, as when a
// station restarts its audio: our client is closed because the source's
// ports went away, while the server is telling it of the source's departure
// and then shutting down. Closing must come back every time, and so must the
// next opening (on the shared server). The moment of the closing moves from
// round to round.
TEST_F(CaptureE2E, AJackSourceAndItsServerStoppingTogetherNeverHangTheClosing)
{
    std::mt19937 rng(20261216);
    constexpr int kRounds = 20;
    for (int r = 0; r < kRounds; ++r) {
        // The same name in each round: an entry left in JACK's server table
        // by a server killed in a failed run is taken back by the next.
        PrivateJackServer jack("kelvoro_pair");
        ASSERT_TRUE(jack.Start());
        ASSERT_TRUE(jack.StartClient());
        int dev = -1;
        ASSERT_TRUE(WaitUntil([&] { return (dev = FindAsio("jack:" + jack.Name())) >= 0; }, seconds(10)));
        std::atomic<int> reported{0};
        CountAsioFailures(reported);
        ASSERT_TRUE(AsioInit(dev, 0)) << AsioErrorGetCode();
        Sink got;
        // A round that fails before the closing leaves neither the device
        // feeding `got` nor the counter in place.
        const auto cleanUp = qScopeGuard([dev] {
            if (AsioSetDevice(dev))
                AsioFree();
            SetDeviceFailureHandler({});
        });
        // Channels 2 and 3: the client's two ports, after the server's two capture ports.
        ASSERT_TRUE(AsioChannelEnable(true, 2, &AsioCb, &got));
        ASSERT_TRUE(AsioChannelSetFormat(true, 2, ASIO_FORMAT_FLOAT));
        ASSERT_TRUE(AsioChannelJoin(true, 3, 2));
        ASSERT_TRUE(AsioStart(0, 0));
        ASSERT_TRUE(WaitUntil([&] { return got.Frames(2) > 0; }, seconds(5)));

        // Closed on a thread of its own once the failure is told, up to 30 ms later.
        const auto delay = std::chrono::microseconds(rng() % 30000);
        std::atomic<int> step{0};
        std::atomic<bool> freed{false};
        std::thread closer([&] {
            while (reported.load() == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(delay);
            freed = AsioSetDevice(dev) && AsioFree();
            step = 1;
            const int shared = FindAsio(std::string("jack:") + kJackServer);
            if (shared >= 0 && AsioInit(shared, 0))
                AsioFree();
            step = 2;
        });
        jack.StopClient();
        jack.Stop();
        if (!WaitUntil([&] { return step.load() == 2; }, seconds(15))) {
            ADD_FAILURE() << "round " << r << ": "
                          << (reported.load() == 0 ? "the failure was not told"
                                                   : step.load() == 0 ? "closing has not returned"
                                                                      : "opening again has not returned")
                          << " within 15 s (closing " << delay.count() << " us after the failure)\n"
                          << DescribeThreads(getpid()).toStdString();
            // The hung thread cannot be joined, and the JACK library's own
            // clean-up at exit would wait on the same lock.
            std::fflush(nullptr);
            _exit(1);
        }
        closer.join();
        EXPECT_TRUE(freed.load()) << "round " << r;
    }
}

// Captures started and stopped while the server's graph keeps changing, as
// when a station's sources come and go. Each change makes libjack work out
// the client's latencies on its notification thread, walking the client's
// list of ports with no lock against a port being unregistered at the same
// moment. Our ports are kept for the next capture instead: the client ends
// with the two it began with, and the program never reads a freed entry.
TEST_F(CaptureE2E, JackCapturesStartedAndStoppedWhileTheGraphChangesKeepTheirTwoPorts)
{
    PrivateJackServer jack("kelvoro_churn");
    ASSERT_TRUE(jack.Start());
    ASSERT_TRUE(jack.StartClient());
    // For the programs below; set before any thread of the test runs.
    ScopedEnv server("JACK_DEFAULT_SERVER", jack.Name());
    ScopedEnv noStart("JACK_NO_START_SERVER", std::string("1"));
    int dev = -1;
    ASSERT_TRUE(WaitUntil([&] { return (dev = FindAsio("jack:" + jack.Name())) >= 0; }, seconds(10)));
    ASSERT_TRUE(AsioInit(dev, 0)) << AsioErrorGetCode();
    Sink got; // outlives the device that feeds it
    const auto freeDevice = qScopeGuard([dev] {
        if (AsioSetDevice(dev))
            AsioFree();
    });
    ASSERT_TRUE(AsioChannelEnable(true, 2, &AsioCb, &got));
    ASSERT_TRUE(AsioChannelSetFormat(true, 2, ASIO_FORMAT_FLOAT));
    ASSERT_TRUE(AsioChannelJoin(true, 3, 2));

    // Other programs change the graph all the while: each comes as a client
    // of its own, connects or disconnects the tone and goes.
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        for (int i = 0; !stop.load(); ++i) {
            kelvoro::os::ChildProcess child;
            if (kelvoro::os::Spawn(
                    {i % 2 ? "jack_disconnect" : "jack_connect", "jack_simple_client:output1", "system:playback_2"},
                    kelvoro::test::private_servers::Quiet(), child)
                == 0) {
                if (child.Wait(10000) != 0) {
                    child.Signal(SIGKILL);
                    child.Wait(-1);
                } else {
                    ++changes;
                }
            }
        }
    });
    // At least 300 captures and 40 changes of the graph (a busy machine runs
    // those programs slowly), within two minutes.
    int started = 0;
    bool failed = false;
    const auto until = std::chrono::steady_clock::now() + seconds(120);
    for (int i = 0; (i < 300 || changes.load() < 40) && std::chrono::steady_clock::now() < until; ++i) {
        if (!AsioStart(0, 0)) {
            failed = true;
            break;
        }
        ++started;
        std::this_thread::sleep_for(std::chrono::microseconds(i * 37 % 3000));
        AsioStop();
    }
    stop = true;
    changer.join();
    EXPECT_FALSE(failed) << AsioErrorGetCode();
    EXPECT_GE(started, 300);
    EXPECT_GE(changes.load(), 40) << "the graph hardly changed";
    const auto ports = [&] {
        QByteArray out;
        EXPECT_TRUE(RunProgram(QStringLiteral("jack_lsp"), {}, &out));
        const QList<QByteArray> lines = out.split('\n');
        return std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("kelvoro:"); });
    };
    EXPECT_EQ(ports(), 2);
    // The kept ports record again: frames beyond those of the captures above.
    const size_t before = got.Frames(2);
    ASSERT_TRUE(AsioStart(0, 0)) << AsioErrorGetCode();
    EXPECT_TRUE(WaitUntil([&] { return got.Frames(2) > before; }, seconds(5)));
    EXPECT_EQ(ports(), 2);
}

TEST_F(CaptureE2E, JackServerKilledWhileRecordingIsReported)
{
    // A server of this test's own, so the shared one stays up.
    const std::string server = "kelvoro_kill";
    QProcess jackd;
    jackd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    jackd.start("jackd", {"-n", QString::fromStdString(server), "-d", "dummy", "-r", "48000", "-p", "1024",
                          "-C", "2", "-P", "2"});
    ASSERT_TRUE(jackd.waitForStarted(5000));
    int dev = -1;
    ASSERT_TRUE(WaitUntil([&] { return (dev = FindAsio("jack:" + server)) >= 0; }, seconds(10)));
    std::atomic<int> reported{0};
    CountAsioFailures(reported);
    ASSERT_TRUE(AsioInit(dev, 0)) << AsioErrorGetCode();
    Sink got;
    ASSERT_TRUE(AsioChannelEnable(true, 0, &AsioCb, &got));
    ASSERT_TRUE(AsioStart(0, 0));
    ASSERT_TRUE(WaitUntil([&] { return got.Frames(1) > 0; }, seconds(5)));
    jackd.kill();  // SIGKILL to the server we started, by its pid
    ASSERT_TRUE(jackd.waitForFinished(5000));
    ASSERT_TRUE(WaitUntil([] { return !AsioIsStarted(); }, seconds(10)));
    DeviceStatus st;
    ASSERT_TRUE(AsioGetStatus(&st));
    EXPECT_EQ(st.error, AUDIO_ERROR_DRIVER);
    EXPECT_EQ(reported.load(), 1);
    EXPECT_FALSE(AsioStart(0, 0));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(AsioFree());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(3));
    EXPECT_TRUE(WaitUntil([&] { return FindAsio("jack:" + server) < 0; }, seconds(3)));
    SetDeviceFailureHandler({});
    // What the killed server left behind in the socket folder.
    const QString uid = QString::number(getuid());
    QDir shm("/dev/shm");
    for (const QString& f : shm.entryList({QString("jack_%1_%2_*").arg(QString::fromStdString(server), uid),
                                           QString("jack_sem.%1_%2_*").arg(uid, QString::fromStdString(server))},
                                          QDir::System | QDir::Files))
        shm.remove(f);
}
