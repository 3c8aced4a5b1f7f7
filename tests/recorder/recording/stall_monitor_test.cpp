// The stall monitor of WASAPI-style sources and the source's reopening, over
// the scriptable back end and the test clock.
#include "core/settings/logger_ini.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "recorder/data_module.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "recorder/recording/stall_monitor.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

using namespace kelvoro;
using namespace kelvoro::test;
namespace tb = kelvoro::audio::testbackend;

namespace {

const QString kStalled = QStringLiteral("Input device stalled. Attempt to reinit device.");
const QString kRestarted = QStringLiteral("Input restarted successfully.");

class StallMonitorTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        StallTiming().pollMs = 20;
        StallTiming().reinitDelayMs = 10;
        StallTiming().retryDelayMs = 200;
        AddWasapiInput("in", 48000, 2, 5);
        UseWasapiInput("in");
        Settings->curencprs = QStringLiteral("tee ::s");
        dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
        dm->Init();
        ASSERT_TRUE(InitRecordingMixer());
        ASSERT_NE(InputMonitor(), nullptr);
    }
    void TearDown() override
    {
        RecorderFixture::TearDown();
        dm.reset();
        StallTiming() = TStallTiming();
    }
    // One block of audio (10 ms), until the capture callback has seen it.
    void Deliver(int64_t startFrame)
    {
        const int64_t before = CurrentRecorder().LastDataTick().load();
        tb::QueueAudio(tb::Family::Wasapi, "in", Ramp(startFrame, 480, 2));
        ASSERT_TRUE(
            WaitUntil([&] { return CurrentRecorder().LastDataTick().load() != before && RecState().GetLevel() != 0; }));
    }
    std::unique_ptr<TdmMain> dm;
};

} // namespace

TEST_F(StallMonitorTest, StalledInputIsReopenedAndTheGapStartsANewFile)
{
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    const audio::Handle encoder = RecState().Encoder.load();
    Deliver(0);
    clock->Advance(1900);
    // Two looks of the monitor: at least one of them saw the advanced clock.
    const uint64_t polls = InputMonitor()->Polls();
    ASSERT_TRUE(WaitUntil([&] { return InputMonitor() && InputMonitor()->Polls() >= polls + 2; }));
    EXPECT_FALSE(LogHas(kStalled)) << "2 s without data is not a stall yet";
    clock->Advance(200);
    ASSERT_TRUE(WaitForLog(kStalled));
    EXPECT_EQ(RecState().GetLevel(), 0u);
    ASSERT_TRUE(WaitForLog(kRestarted));
    EXPECT_EQ(tb::OpenCount(tb::Family::Wasapi, "in"), 2);
    EXPECT_EQ(RecState().Encoder.load(), encoder) << "the file goes on while the source is reopened";
    EXPECT_TRUE(RecState().IsRecording());

    clock->Advance(4900);
    Deliver(480);
    ASSERT_TRUE(WaitForLog("No input for 7.0 s; recording continues in a new file."));
    EXPECT_TRUE(LogHas("Recording started (after input loss)"));
    EXPECT_NE(RecState().Encoder.load(), encoder);
    EXPECT_EQ(ArchiveList.size(), 2);
    // A device that opens but stays silent is seen again only after the quiet time.
    EXPECT_EQ(CountLog(kStalled), 1);
}

TEST_F(StallMonitorTest, DeviceThatCannotBeReopenedIsTriedAgainUntilItIsBack)
{
    Deliver(0);
    tb::RemoveDevice(tb::Family::Wasapi, "in");
    ASSERT_TRUE(WaitForLog("Input device error: the device was removed (code=23)."));
    clock->Advance(2100);
    ASSERT_TRUE(WaitForLog(kStalled));
    const QString failed = QStringLiteral(
        "Failed to reinit device ([6] wrong device selected, please check settings (code=23).), trying again every "
        "0.2 seconds.");
    ASSERT_TRUE(WaitForLog(failed));
    AddWasapiInput("in", 48000, 2, 5);
    ASSERT_TRUE(WaitForLog(kRestarted));
    // Tried again and again, but the same failure is logged once.
    EXPECT_EQ(CountLog(failed), 1);
    Deliver(0);
    EXPECT_TRUE(WaitForLog("No input for 2.1 s.")); // not recording: no new file
    EXPECT_TRUE(ArchiveList.isEmpty());
}

TEST_F(StallMonitorTest, ClosingProgramEndsAWaitingReinitWithoutTouchingTheSource)
{
    Deliver(0);
    tb::SetOpenError(tb::Family::Wasapi, "in", audio::AUDIO_ERROR_BUSY);
    clock->Advance(2100);
    ASSERT_TRUE(WaitUntil([&] { return LogLines().filter("Failed to reinit device").size() == 1; }));
    ProgramClosing = true;
    const int opens = tb::OpenCount(tb::Family::Wasapi, "in");
    // The waiting re-init thread ends without asking the main thread for anything.
    ASSERT_TRUE(WaitUntil([] { return TReinitThread::Running() == 0; }));
    ProcessMainThreadQueue();
    EXPECT_EQ(tb::OpenCount(tb::Family::Wasapi, "in"), opens);
    EXPECT_EQ(LogLines().filter("Failed to reinit device").size(), 1);
}
