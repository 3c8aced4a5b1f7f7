// Lost audio in the log: at most one line a minute per source, what was
// held back is folded into the next line or told within a minute, and the
// data module hears the audio layer's reports.
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/data_module.h"
#include "recorder/recording/loss_report.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

using namespace kelvoro;
using namespace kelvoro::test;
namespace tb = kelvoro::audio::testbackend;

namespace {

using LossReportTest = RecorderFixture;

audio::LossReport Report(audio::LossSource source, int device, audio::Handle handle, uint64_t frames, const char* why)
{
    audio::LossReport r;
    r.source = source;
    r.device = device;
    r.handle = handle;
    r.frames = frames;
    r.reason = why;
    return r;
}

} // namespace

TEST_F(LossReportTest, OneLineAMinutePerSourceWithTheLossesFoldedIntoIt)
{
    // The lengths come from the rates of the mixer (encoders) and the source (devices).
    ASSERT_TRUE(audio::Init(0, 48000) || audio::LastError() == audio::AUDIO_ERROR_ALREADY);
    const audio::Handle mixer = audio::MixerStreamCreate(48000, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    const audio::Handle source = audio::StreamCreatePush(44100, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    Rec().UseChannelsForTesting(mixer, source, 2, 48000);
    const auto enc
        = [](uint64_t frames) { return Report(audio::LossSource::Encoder, -1, 7, frames, "encoder queue full"); };
    OnAudioLoss(Rec(), enc(4800));
    OnAudioLoss(Rec(), Report(audio::LossSource::Wasapi, 2, 0, 441, "overrun")); // another source has its own minute
    OnAudioLoss(Rec(), Report(audio::LossSource::Encoder, -1, 8, 480, "stopped reading")); // so has another encoder
    clock->Advance(30000);
    OnAudioLoss(Rec(), enc(960));
    OnAudioLoss(Rec(), enc(960));
    FlushAudioLossReports(Rec()); // not due yet
    EXPECT_EQ(LogLines(),
        (QStringList {
            "Audio lost (encoder): 4800 frames (0.100 s), encoder queue full.",
            "Audio lost (PulseAudio device 2): 441 frames (0.010 s), overrun.",
            "Audio lost (encoder): 480 frames (0.010 s), stopped reading.",
        }));
    clock->Advance(30000);
    FlushAudioLossReports(Rec());
    EXPECT_EQ(LogLines().last(),
        "Audio lost (encoder): 1920 frames (0.040 s) in 2 losses since the last report; the latest: encoder queue "
        "full.");
    clock->Advance(10000);
    OnAudioLoss(Rec(), enc(48000)); // held: a line came 10 s ago
    clock->Advance(60000);
    OnAudioLoss(Rec(), enc(96000)); // a minute since that line: told at once, with the held one
    EXPECT_EQ(LogLines().last(),
        "Audio lost (encoder): 144000 frames (3.000 s) in 2 losses since the last report; the latest: encoder "
        "queue full.");
    // A reset tells what it held back rather than forget it; a source
    // without a known rate still has its frames told.
    OnAudioLoss(Rec(), Report(audio::LossSource::Record, 0, 0, 10, "overrun"));
    OnAudioLoss(Rec(), Report(audio::LossSource::Asio, 1, 0, 441, "overrun"));
    OnAudioLoss(Rec(), Report(audio::LossSource::PushStream, -1, 0, 5, "cap"));
    OnAudioLoss(Rec(), enc(4800));
    ResetAudioLossReports(Rec());
    EXPECT_EQ(LogLines().mid(5),
        (QStringList {
            "Audio lost (recording device 0): 10 frames (0.000 s), overrun.",
            "Audio lost (JACK server 1): 441 frames (0.010 s), overrun.",
            "Audio lost (source stream): 5 frames (length unknown), cap.",
            "Audio lost (encoder): 4800 frames (0.100 s), encoder queue full.",
        }));
    EXPECT_EQ(LogLines().size(), 9) << LogLines().join("\n").toStdString();
}

TEST_F(LossReportTest, FramesADeviceLosesReachTheLogThroughTheDataModule)
{
    tb::TestDevice d;
    d.family = tb::Family::Wasapi;
    d.id = "in";
    d.name = "Test input in";
    d.flags = audio::backend::DEVFLAG_ENABLED | audio::backend::DEVFLAG_INPUT;
    d.signal = tb::Signal::Counter;
    tb::AddDevice(d);
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee ::s");
    TdmMain dm(*clock, TdmMain::TTimerDrive::Manual);
    UseRecorderOf(dm);
    dm.Init();
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(dm.StartRecording());
    tb::LoseFrames(tb::Family::Wasapi, "in", 4800);
    ASSERT_TRUE(WaitUntil([&] { return LogLines().filter("Audio lost").size() == 1; }));
    const QString line = LogLines().filter("Audio lost").first();
    EXPECT_TRUE(line.startsWith("Audio lost (PulseAudio device 0): 4800 frames (0.100 s), ")) << line.toStdString();
    EXPECT_TRUE(State().IsRecording()) << "a loss does not stop the recording";
    dm.StopRecording();
    // A second loss within the minute is held back and told by the timer.
    tb::LoseFrames(tb::Family::Wasapi, "in", 480);
    const uint64_t after = tb::FramesProduced(tb::Family::Wasapi, "in") + 4800;
    ASSERT_TRUE(WaitUntil([&] { return tb::FramesProduced(tb::Family::Wasapi, "in") > after; }));
    EXPECT_EQ(LogLines().filter("Audio lost").size(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        dm.AdvanceTimers(*clock, 1000);
        return LogLines().filter("Audio lost").size() == 2;
    }));
    EXPECT_TRUE(LogLines().filter("Audio lost").last().startsWith("Audio lost (PulseAudio device 0): 480 frames"));
}
