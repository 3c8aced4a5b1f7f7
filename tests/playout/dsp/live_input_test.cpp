// Live inputs on the scriptable capture back end: which users share a
// source, what reaches their streams (every sample, in order, with the
// source's gain and the mono copy), how streams end, and the reports of
// devices that cannot be used.
#include "playout/dsp/live_input.h"

#include "core/settings/shared/shared_settings.h"
#include "core/settings/shared/system_ini.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/test_backend.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::audio;
using namespace std::chrono_literals;
namespace tb = kelvoro::audio::testbackend;

namespace {

QStringList gInputReports;
void CollectInputReport(const QString& text) { gInputReports << text; }

class LiveInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::EnsureNoSoundDevice();
        ASSERT_TRUE(dir.isValid());
        SharedDataFolder = dir.path() + QLatin1Char('/');
        settings = std::make_unique<TSystemIni>();
        SystemIni = settings.get();
        gInputReports.clear();
        TVXInput::SetErrorReportCallback(&CollectInputReport);
    }
    void TearDown() override
    {
        SystemIni = nullptr;
        TVXInput::SetErrorReportCallback(nullptr);
    }
    // A counting 2-channel input device, and input i on it.
    void AddCounter(const char* id, int channels = 2)
    {
        tb::TestDevice d;
        d.family = tb::Family::Wasapi;
        d.id = id;
        d.name = id;
        d.flags = backend::DEVFLAG_ENABLED | backend::DEVFLAG_INPUT;
        d.channels = channels;
        d.signal = tb::Signal::Counter;
        tb::AddDevice(d);
    }
    void UseDevice(int i, const char* id, bool stereo = true)
    {
        TInputDevice& in = SystemIni->Inputs[i];
        in.Method = 1;
        in.DeviceID = QString::fromLatin1(id);
        in.Chan1 = in.Chan2 = 0;
        in.EventDriven = in.KeepAlive = false;
        in.Stereo = stereo;
    }
    // Pulls at least `frames` frames of a 2-channel decode stream.
    static std::vector<float> Pull(Handle s, size_t frames)
    {
        std::vector<float> out, buf(4096);
        test::WaitUntil([&] {
            for (int64_t got; (got = ChannelGetData(s, buf.data(), uint32_t(buf.size() * 4))) > 0;)
                out.insert(out.end(), buf.begin(), buf.begin() + got / 4);
            return out.size() >= frames * 2;
        }, 10s);
        return out;
    }
    // The frame of the counter that a sample of channel 0 holds.
    static int64_t CounterFrame(float v) { return int64_t(std::lround(double(v) * 32768.0)); }

    tb::Scope backend;
    QTemporaryDir dir;
    std::unique_ptr<TSystemIni> settings;
};

TEST_F(LiveInputTest, UsersOfOneConfigurationShareASourceAndLeaveItTogether)
{
    AddCounter("in-a");
    AddCounter("in-b");
    UseDevice(0, "in-a");
    UseDevice(1, "in-a");  // the same configuration under another index
    UseDevice(2, "in-b");
    auto first = std::make_unique<TVXInput>();
    TVXInput second;
    first->SetInputIdx(0);
    second.SetInputIdx(1);
    ASSERT_EQ(TVXInput::Sources().size(), 1u);
    EXPECT_EQ(first->Input(), second.Input());
    auto* shared = static_cast<TInputSrc*>(first->Input());

    const Handle a = first->CreateChan(STREAM_DECODE);
    const Handle b = second.CreateChan(STREAM_DECODE);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(tb::OpenCount(tb::Family::Wasapi, "in-a"), 1) << "one capture for both";
    second.SetInputIdx(0);  // same key again: nothing changes
    EXPECT_EQ(shared->ChanCount(), 2);

    // The first moves to another device: its channel goes, the source stays for the second.
    first->SetInputIdx(2);
    EXPECT_EQ(TVXInput::Sources().size(), 2u);
    EXPECT_EQ(shared->ChanCount(), 1);
    EXPECT_EQ(ChannelIsActive(a), ACTIVE_STOPPED);
    EXPECT_TRUE(shared->DeviceOpen());

    // The last channel closes the device; the last user frees the source.
    second.FreeChan(b, false);
    EXPECT_FALSE(shared->DeviceOpen());
    EXPECT_TRUE(test::WaitUntil([] { return !tb::IsCapturing(tb::Family::Wasapi, "in-a"); }, 5s));
    first.reset();
    ASSERT_EQ(TVXInput::Sources().size(), 1u);
    EXPECT_EQ(TVXInput::Sources()[0], shared);
    EXPECT_TRUE(gInputReports.isEmpty()) << gInputReports.join('\n').toStdString();
}

TEST_F(LiveInputTest, StreamsGetEverySampleWithTheGainAndTheMonoCopy)
{
    AddCounter("in-a");
    UseDevice(0, "in-a", false);  // mono on a 2-channel device: left on both sides
    struct Case {
        int amp;
        double factor;
    };
    for (const Case c : {Case{0, 1.0}, Case{60, std::pow(10.0, 2.5)}, Case{-100, std::pow(10.0, -2.5)}}) {
        TVXInput user;
        user.SetInputIdx(0);
        user.SetAmp(c.amp);
        const Handle s = user.CreateChan(STREAM_DECODE);
        ASSERT_NE(s, 0u) << gInputReports.join('\n').toStdString();
        const std::vector<float> got = Pull(s, 9600);
        ASSERT_GE(got.size(), 9600u * 2);
        // Undo the gain, then each frame is the next count, left on both sides.
        const auto frameOf = [&](size_t i) { return CounterFrame(float(got[i * 2] / c.factor)); };
        const int64_t start = frameOf(0);
        for (size_t f = 0; f < got.size() / 2; ++f) {
            ASSERT_EQ(frameOf(f), (start + int64_t(f)) % 32768) << "amp " << c.amp << " frame " << f;
            ASSERT_EQ(got[f * 2 + 1], got[f * 2]) << "frame " << f;
        }
        user.FreeChan(s, false);
    }
}

TEST_F(LiveInputTest, ADelayedStopPlaysOutAndTheFreedStreamLeavesTheList)
{
    AddCounter("in-a");
    UseDevice(0, "in-a");
    TVXInput user;
    user.SetInputIdx(0);
    const Handle s = user.CreateChan(STREAM_DECODE);
    ASSERT_NE(s, 0u);
    auto* src = static_cast<TInputSrc*>(user.Input());
    user.FreeChan(s, true);
    // The stream plays what it holds and ends; its consumer frees it, and
    // the source learns of it through the free notification and closes the
    // device.
    std::vector<float> buf(4096);
    EXPECT_TRUE(test::WaitUntil([&] { return ChannelGetData(s, buf.data(), uint32_t(buf.size() * 4)) < 0; }, 10s));
    EXPECT_EQ(src->ChanCount(), 1);
    EXPECT_TRUE(StreamFree(s));
    EXPECT_TRUE(test::WaitUntil([&] { return src->ChanCount() == 0; }, 10s));
    EXPECT_FALSE(src->DeviceOpen());
    EXPECT_EQ(ChannelIsActive(s), ACTIVE_STOPPED);
}

TEST_F(LiveInputTest, AStreamNobodyReadsIsEmptiedPastTenMebibytes)
{
    tb::TestDevice d;
    d.family = tb::Family::Wasapi;
    d.id = "fast";
    d.flags = backend::DEVFLAG_ENABLED | backend::DEVFLAG_INPUT;
    d.signal = tb::Signal::Counter;
    d.intervalMs = 0;
    tb::AddDevice(d);
    UseDevice(0, "fast");
    TVXInput user;
    user.SetInputIdx(0);
    const Handle s = user.CreateChan(STREAM_DECODE);
    ASSERT_NE(s, 0u);
    // 12 MiB of stereo float and more pass the stream.
    ASSERT_TRUE(test::WaitUntil([] { return tb::FramesProduced(tb::Family::Wasapi, "fast") > 2'000'000; }, 20s));
    const int64_t queued = StreamPutData(s, nullptr, 0);
    EXPECT_LE(queued, 10 * 1024 * 1024 + 64 * 1024 * 4);
    EXPECT_GT(queued, 0);
    user.FreeChan(s, false);
}

TEST_F(LiveInputTest, InputsThatCannotCaptureAreReported)
{
    AddCounter("in-a");
    tb::TestDevice broken;
    broken.family = tb::Family::Wasapi;
    broken.id = "broken";
    broken.flags = backend::DEVFLAG_ENABLED | backend::DEVFLAG_INPUT;
    broken.openError = AUDIO_ERROR_DEVICE;
    tb::AddDevice(broken);
    struct Case {
        const char* device;  // null: no device chosen
        const char* report;
    };
    const Case cases[] = {
        {nullptr, "Input device error: No input device selected: "},
        {"broken", "WASAPI input device init error: "},
    };
    for (const Case& c : cases) {
        gInputReports.clear();
        TInputDevice& in = SystemIni->Inputs[0];
        in.Method = c.device ? 1 : -1;
        in.DeviceID = QString::fromLatin1(c.device ? c.device : "");
        in.DevType = odMixer;
        TVXInput user;
        user.SetInputIdx(0);
        EXPECT_EQ(user.CreateChan(STREAM_DECODE), 0u) << c.report;
        ASSERT_EQ(gInputReports.size(), 1) << c.report << gInputReports.join('\n').toStdString();
        EXPECT_TRUE(gInputReports[0].startsWith(QString::fromLatin1(c.report)))
            << c.report << " / " << gInputReports[0].toStdString();
        EXPECT_FALSE(static_cast<TInputSrc*>(user.Input())->DeviceOpen()) << c.report;
    }

    // Without a callback the failure reaches the caller.
    TVXInput::SetErrorReportCallback(nullptr);
    SystemIni->Inputs[0].Method = -1;
    TVXInput user;
    user.SetInputIdx(0);
    try {
        user.CreateChan(STREAM_DECODE);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error callback not set (input).");
    }
    // A user without an input has no channels.
    TVXInput none;
    EXPECT_EQ(none.CreateChan(STREAM_DECODE), 0u);
}

} // namespace
