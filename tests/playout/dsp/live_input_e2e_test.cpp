// Live inputs shared by several configurations, on the real servers of
// scripts/test-services: a PulseAudio source and a JACK port each carry a
// continuous tone; two inputs that differ only in a flag record it through
// sources of their own on the one device, and freeing one leaves the other
// recording without a single missing sample.
#include "playout/dsp/live_input.h"

#include "core/settings/shared/shared_settings.h"
#include "core/settings/shared/system_ini.h"
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <QProcess>
#include <QScopeGuard>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::audio;
using namespace std::chrono_literals;

namespace {

constexpr double kFreq = 440.0;
constexpr int kRate = 48000;

QStringList gReports;
void CollectReport(const QString& text) { gReports << text; }

// What the audio layer reports lost (on its own threads).
std::mutex gLossLock;
std::vector<std::string> gLosses;
std::vector<std::string> Losses()
{
    std::lock_guard lock(gLossLock);
    return gLosses;
}


// A JACK client with one output port playing a continuous sine.
class JackTone {
public:
    JackTone()
    {
        jack_status_t status{};
        client_ = jack_client_open("klive", jack_options_t(JackNoStartServer | JackServerName), &status,
                                   test::kJackServer);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &JackTone::Process, this);
        jack_activate(client_);
    }
    ~JackTone()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool Ok() const { return client_ && port_; }
    std::string PortName() const { return jack_port_name(port_); }

private:
    static int Process(jack_nframes_t n, void* self)
    {
        auto* t = static_cast<JackTone*>(self);
        auto* out = static_cast<float*>(jack_port_get_buffer(t->port_, n));
        for (jack_nframes_t i = 0; i < n; ++i, ++t->pos_)
            out[i] = float(0.5 * std::sin(2 * M_PI * kFreq * double(t->pos_ % kRate) / kRate));
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    uint64_t pos_ = 0;
};

// Pulls everything a decode push stream holds into `out` (channel 0 of
// `chans` interleaved).
void Drain(Handle stream, int chans, std::vector<float>& left, std::vector<float>* right = nullptr)
{
    std::vector<float> buf(4096 * size_t(chans));
    for (;;) {
        const int64_t got = ChannelGetData(stream, buf.data(), uint32_t(buf.size() * 4));
        if (got <= 0)
            return;
        for (int64_t i = 0; i < got / 4; i += chans) {
            left.push_back(buf[size_t(i)]);
            if (right && chans > 1)
                right->push_back(buf[size_t(i) + 1]);
        }
    }
}

// Every sample of a steady sine obeys x[n+1] = 2 cos(w) x[n] - x[n-1]; a
// lost or repeated block breaks it. Checks samples from .. to of the loud
// stretch (0.1 s in from either end).
struct SineCheck {
    size_t checked = 0;
    size_t bad = 0;
    size_t firstBad = 0;
};
SineCheck CheckSine(const std::vector<float>& x, size_t from, size_t to)
{
    size_t first = 0;
    while (first < x.size() && std::fabs(x[first]) < 0.1f)
        ++first;
    first += kRate / 10;
    size_t last = x.size();
    while (last > first && std::fabs(x[last - 1]) < 0.1f)
        --last;
    last = last > size_t(kRate / 10) ? last - kRate / 10 : 0;
    first = std::max(first, from);
    last = std::min(last, to);
    const double c = 2.0 * std::cos(2 * M_PI * kFreq / kRate);
    SineCheck r;
    for (size_t n = first + 1; n + 1 < last; ++n)
        if (std::fabs(double(x[n + 1]) - c * x[n] + x[n - 1]) > 0.01 && r.bad++ == 0)
            r.firstBad = n;
    r.checked = last > first ? last - first : 0;
    return r;
}

void ExpectUnbroken(const SineCheck& r, size_t size, const char* what)
{
    EXPECT_EQ(r.bad, 0u) << what << ": the tone breaks at sample " << r.firstBad << " of " << size;
}

class LiveInputE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString err;
        ASSERT_TRUE(test::EnsureAudioServices(&err)) << err.toStdString();
        test::EnsureNoSoundDevice();
        ASSERT_TRUE(dir.isValid());
        SharedDataFolder = dir.path() + QLatin1Char('/');
        settings = std::make_unique<TSystemIni>();
        SystemIni = settings.get();
        gReports.clear();
        TVXInput::SetErrorReportCallback(&CollectReport);
        {
            std::lock_guard lock(gLossLock);
            gLosses.clear();
        }
        SetLossHandler([](const LossReport& r) {
            std::lock_guard lock(gLossLock);
            gLosses.push_back(std::to_string(r.frames) + " frames: " + r.reason);
        });
    }
    void TearDown() override
    {

        SystemIni = nullptr;
        TVXInput::SetErrorReportCallback(nullptr);
        SetLossHandler({});
    }

    // Two users on inputs 0 and 1 (set up by the caller, differing in
    // Stereo only) record while `play` runs; the first is freed once the
    // second holds a second of tone. The second must go on without a gap.
    // deviceState tells, for failure messages, how the device itself fared.
    // A break where the audio layer reported a loss (a loaded machine's
    // skipped cycles, a capture that fell behind) was told, not hidden: with
    // `retry` given, such an attempt sets *retry for the caller to try again
    // instead of failing.
    void RecordWithTwoConfigurations(const std::function<bool()>& playing, int chans,
                                     const std::function<std::string()>& deviceState, bool* retry = nullptr)
    {
        const size_t lossesBefore = Losses().size();
        ASSERT_NE(GetInputHash(SystemIni->Inputs[0]), GetInputHash(SystemIni->Inputs[1]));
        auto first = std::make_unique<TVXInput>();
        TVXInput second;
        first->SetInputIdx(0);
        second.SetInputIdx(1);
        ASSERT_EQ(TVXInput::Sources().size(), 2u);
        const Handle a = first->CreateChan(STREAM_DECODE);
        const Handle b = second.CreateChan(STREAM_DECODE);
        ASSERT_NE(a, 0u) << gReports.join('\n').toStdString();
        ASSERT_NE(b, 0u) << gReports.join('\n').toStdString();

        std::vector<float> gotA, gotB, gotBRight;
        const auto loud = [](const std::vector<float>& v) {
            size_t n = 0;
            for (float s : v)
                n += std::fabs(s) > 0.1f;
            return n;
        };
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                Drain(a, chans, gotA);
                Drain(b, chans, gotB, &gotBRight);
                return loud(gotB) > size_t(kRate);
            },
            10s));
        // A break would show around the moment the first is freed; the
        // checks look at the second either side of it (a loaded machine may
        // drop a device block at any other time, which is not ours to test).
        const size_t freedAt = gotB.size();
        first.reset();  // frees its channel, its source and its use of the device
        EXPECT_EQ(TVXInput::Sources().size(), 1u);
        EXPECT_EQ(ChannelIsActive(a), ACTIVE_STOPPED) << "the freed user's stream is gone";
        test::WaitUntil(
            [&] {
                Drain(b, chans, gotB, &gotBRight);
                return !playing();
            },
            15s);
        test::WaitUntil([&] { Drain(b, chans, gotB, &gotBRight); return false; }, 300ms);

        EXPECT_TRUE(gReports.isEmpty()) << gReports.join('\n').toStdString();
        EXPECT_GT(loud(gotA), size_t(kRate / 2)) << "the first configuration recorded the tone too";
        std::vector<std::string> losses = Losses();
        losses.erase(losses.begin(), losses.begin() + std::ptrdiff_t(std::min(lossesBefore, losses.size())));
        std::string lost;
        for (const std::string& l : losses)
            lost += "; lost " + l;
        SCOPED_TRACE("device: " + deviceState() + ", first freed at sample " + std::to_string(freedAt) + lost);
        const size_t window = kRate / 2;
        const SineCheck checkA = CheckSine(gotA, gotA.size() - std::min(gotA.size(), window), gotA.size());
        const SineCheck checkB = CheckSine(gotB, freedAt - std::min(freedAt, window), freedAt + window);
        if (retry)
            *retry = !losses.empty() && (checkA.bad > 0 || checkB.bad > 0);
        if (retry && *retry) {
            std::cout << "the tone broke where the layer reported a loss (" << lost.substr(2) << "); trying again\n";
        } else {
            ExpectUnbroken(checkA, gotA.size(), "first");
            ExpectUnbroken(checkB, gotB.size(), "second");
        }
        EXPECT_GT(checkA.checked, window / 2);
        EXPECT_GT(checkB.checked, window * 3 / 2) << "the second records on across the first's free";
        EXPECT_GT(gotB.size(), freedAt + size_t(kRate)) << "and after it";
        if (chans == 2) {
            ASSERT_EQ(gotBRight.size(), gotB.size());
            EXPECT_EQ(gotBRight, gotB) << "a mono input on a stereo device gives its left on both sides";
        }
        second.FreeChan(b, false);
    }

    QTemporaryDir dir;
    std::unique_ptr<TSystemIni> settings;
};

TEST_F(LiveInputE2E, TwoConfigurationsOnOnePulseSourceRecordOnWhenOneIsFreed)
{
    // An input source of its own over the null sink's monitor, for this test.
    QByteArray out;
    ASSERT_TRUE(test::RunProgram("pactl", {"load-module", "module-remap-source", "master=kelvoro_null.monitor",
                                           "source_name=kelvoro_live_in", "channels=2"},
                                 &out));
    const QString module = QString::fromUtf8(out).trimmed();
    const auto unload = qScopeGuard([&] { test::UnloadModule(module); });

    for (int i = 0; i < 2; ++i) {
        TInputDevice& in = SystemIni->Inputs[i];
        in.Method = 1;
        in.DeviceID = QStringLiteral("kelvoro_live_in");
        in.Stereo = i == 0;
    }
    ASSERT_TRUE(test::WaitUntil([] { return SystemIni->Inputs[0].DeviceIdx() >= 0; }, 5s));

    const auto tone = test::MakeTone(kRate, 4.0, {kFreq, 1000.0}, {0.5, 0.25});
    const QString file = dir.filePath(QStringLiteral("tone.raw"));
    ASSERT_TRUE(test::WriteFileBytes(file, QByteArray(reinterpret_cast<const char*>(tone.data()),
                                                qsizetype(tone.size() * 4))));
    QProcess pacat;
    pacat.start(QStringLiteral("pacat"), {"--playback", "-d", test::kNullSink, "--format=float32le", "--rate=48000",
                                          "--channels=2", "--raw", file});
    ASSERT_TRUE(pacat.waitForStarted());
    RecordWithTwoConfigurations([&] { return pacat.state() != QProcess::NotRunning; }, 2, [] {
        DeviceStatus st;
        const bool ok = WasapiGetStatus(&st);
        return std::string(ok && st.started ? "capturing" : "stopped ") + st.message;
    });
    pacat.waitForFinished();
}

TEST_F(LiveInputE2E, TwoConfigurationsOnOneJackPortRecordOnWhenOneIsFreed)
{
    JackTone tone;
    ASSERT_TRUE(tone.Ok());
    int device = -1;
    AsioDeviceInfo di, info;
    for (int i = 0; AsioGetDeviceInfo(i, &info); ++i)
        if (info.driver == std::string("jack:") + test::kJackServer) {
            device = i;
            di = info;
        }
    ASSERT_GE(device, 0);
    // The tone's port among the device's input channels.
    int channel = -1;
    ASSERT_TRUE(AsioInit(device, 0));
    ASSERT_TRUE(test::WaitUntil([&] {
        AsioChannelInfo ci;
        for (int c = 0; AsioChannelGetInfo(true, uint32_t(c), &ci); ++c)
            if (ci.name == tone.PortName())
                channel = c;
        return channel >= 0;
    }, 5s));
    AsioFree();

    for (int i = 0; i < 2; ++i) {
        TInputDevice& in = SystemIni->Inputs[i];
        in.Method = 2;
        in.DeviceID = QString::fromStdString(di.driver);
        in.DeviceName2 = QString::fromStdString(di.name);
        in.Chan1 = channel;
        in.Chan2 = -1;
        in.Stereo = i == 0;
    }
    // A break the layer reported as lost audio is the loaded machine's: such
    // an attempt is repeated, a few times at most.
    bool retry = true;
    for (int attempt = 1; retry; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_LE(attempt, 3) << "audio was lost in every attempt";
        const auto start = std::chrono::steady_clock::now();
        RecordWithTwoConfigurations(
            [&] { return std::chrono::steady_clock::now() - start < 3s; }, 1,
            [device] {
                DeviceStatus st;
                const bool ok = AsioSetDevice(device) && AsioGetStatus(&st);
                return std::string(ok && st.started ? "capturing" : "stopped ") + st.message;
            },
            &retry);
        if (HasFailure())
            return;
    }
}

} // namespace
