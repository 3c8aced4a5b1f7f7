// The health rule of the recorder's source in simulated time, over the
// scriptable back end: a source of every device family that stops
// delivering or is reported gone ends its file and is opened again with a
// back-off until it delivers; a source that cannot be opened is tried on a
// worker; a dead source makes no file, no entry and one line however many
// splits pass; every wait is told once, and its end with the gap.
#include "core/settings/logger_ini.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "recorder/recording/source_health.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QRegularExpression>

using namespace kelvoro;
using namespace kelvoro::test;
namespace tb = kelvoro::audio::testbackend;

namespace {

const QString kStalled = QStringLiteral("Input device stalled. Attempt to reinit device.");
const QString kRestarted = QStringLiteral("Input restarted successfully.");

class SourceHealthTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        Settings->SampleRate = 48000;
        Settings->curencprs = QStringLiteral("tee ::s");
        Settings->curencext = QStringLiteral("raw");
        Settings->SaveFilename = QStringLiteral("f%sn");
        Settings->SerNumValue = QStringLiteral("1");
        Settings->SerNumAutoIncrement = true;
        Settings->FSchedule = QString(168, QLatin1Char('0'));
        dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
        UseRecorderOf(*dm);
        dm->Init();
    }
    void TearDown() override
    {
        RecorderFixture::TearDown();
        dm.reset();
    }
    TSourceHealth& Health() { return dm->SourceHealth(); }

    // A device of the family that the settings record (channels 0 and 1 of
    // an ASIO-style one).
    static void AddDevice(tb::Family family, const std::string& id, tb::Signal signal = tb::Signal::Queued,
        std::vector<std::string> channels = {"sys:capture_1", "sys:capture_2"})
    {
        tb::TestDevice d;
        d.family = family;
        d.id = id;
        d.name = "Device " + id;
        d.signal = signal;
        if (family == tb::Family::Wasapi)
            d.flags |= audio::backend::DEVFLAG_INPUT;
        if (family == tb::Family::Asio)
            d.asioChannels = std::move(channels);
        tb::AddDevice(d);
    }
    static void Use(tb::Family family, const std::string& id)
    {
        Settings->SourceType = 0;
        Settings->DevType = int(family);
        Settings->DevID = QString::fromStdString(id);
        Settings->DevName = QStringLiteral("Device ") + QString::fromStdString(id);
        Settings->AsioChan0 = 0;
        Settings->AsioChan1 = 1;
    }
    // Runs the timers for ms in steps of the busy watch, letting each opening
    // or folder check come back before the next step.
    void Run(int64_t ms)
    {
        for (int64_t done = 0; done < ms; done += 250) {
            dm->AdvanceTimers(*clock, std::min<int64_t>(250, ms - done));
            ProcessMainThreadQueue(); // what other threads asked of the main thread (a stream reader's calls)
            ASSERT_TRUE(WaitUntil([&] { return !Health().AttemptRunning(); }));
        }
    }
    // The ASIO-style device "dev" records a file until the tenth of a second
    // queued runs out while the clock stands still: a block still arriving
    // while the clock runs would put the stop off, or begin a file after it.
    void RecordATenthOfASecond()
    {
        AddDevice(tb::Family::Asio, "dev");
        Use(tb::Family::Asio, "dev");
        ASSERT_TRUE(InitMixer()) << Dump().toStdString();
        tb::QueueAudio(tb::Family::Asio, "dev", Ramp(0, 480, 2));
        ASSERT_TRUE(WaitForFirstBlock());
        ASSERT_TRUE(dm->StartRecording());
        tb::QueueAudio(tb::Family::Asio, "dev", Ramp(480, 4800, 2));
        ASSERT_TRUE(WaitUntil([&] { return State().RecordedBytes.load() >= 4800 * 8; }));
    }
    // Runs the timers for ms in steps of the busy watch without waiting for
    // an opening that may hang.
    void Step(int64_t ms)
    {
        for (int64_t done = 0; done < ms; done += 250) {
            dm->AdvanceTimers(*clock, 250);
            ProcessMainThreadQueue();
        }
    }
    // Steps until the watch has seen the source stop and an opening runs.
    void StepUntilReopening()
    {
        for (int i = 0; i < 20 && !Health().AttemptRunning(); ++i)
            Step(250);
        ASSERT_TRUE(Health().AttemptRunning()) << Dump().toStdString();
    }
    // Holds the opens or the stops of "dev" (tb::HoldOpens, tb::HoldStops)
    // for its lifetime.
    class THold {
    public:
        using THoldFn = void (*)(tb::Family, const std::string&, bool);
        explicit THold(THoldFn fn)
            : fn_(fn)
        {
            fn_(tb::Family::Asio, "dev", true);
        }
        ~THold() { fn_(tb::Family::Asio, "dev", false); }
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;

    private:
        THoldFn fn_;
    };
    // The seconds a "Recording resumed after …" line tells.
    QString ResumedLine(const QString& cause)
    {
        const QStringList lines = LogLines().filter(QStringLiteral("Recording resumed after ") + cause);
        return lines.size() == 1 ? lines.first() : QString();
    }
    QString Dump() { return LogLines().join('\n'); }

    std::unique_ptr<TdmMain> dm;
};

class SourceHealthOfEachFamily : public SourceHealthTest, public ::testing::WithParamInterface<tb::Family> { };

std::string HealthFamilyName(tb::Family f)
{
    return f == tb::Family::Record ? "Record" : f == tb::Family::Wasapi ? "Wasapi" : "Asio";
}

} // namespace

TEST_P(SourceHealthOfEachFamily, StalledSourceEndsItsFileAndIsOpenedAgainWithABackOffUntilItDelivers)
{
    const tb::Family family = GetParam();
    AddDevice(family, "dev");
    Use(family, "dev");
    ASSERT_TRUE(InitMixer()) << Dump().toStdString();
    tb::QueueAudio(family, "dev", Ramp(0, 480, 2));
    ASSERT_TRUE(WaitForFirstBlock());
    ASSERT_TRUE(dm->StartRecording());
    ASSERT_TRUE(State().IsRecording());
    tb::QueueAudio(family, "dev", Ramp(480, 4800, 2));
    // The tenth of a second queued runs out while the clock stands still.
    ASSERT_TRUE(WaitUntil([&] { return State().RecordedBytes.load() >= 4800 * 8; }));
    const int64_t lastBlock = Rec().LastBlockTick();

    // The watch looks once a second while all is well: the stop is seen
    // 2 to 3 s after the last block.
    Run(2000);
    EXPECT_FALSE(LogHas(kStalled)) << "2 s without a block is not a stop yet";
    EXPECT_TRUE(State().IsRecording());
    Run(1000);
    ASSERT_TRUE(LogHas(kStalled)) << Dump().toStdString();
    EXPECT_TRUE(LogHas("Recording stopped: the source stopped delivering; recording goes on in a new file."));
    EXPECT_FALSE(State().IsRecording());
    EXPECT_TRUE(State().WaitsForSource.load());
    EXPECT_TRUE(State().GetExpectedRecording()) << "recording is still wanted";
    EXPECT_EQ(State().GetLevel(), 0u);
    EXPECT_EQ(tb::OpenCount(family, "dev"), 2) << "opened again at once";

    // Openings that fail come at growing intervals, up to 1 s; the failure
    // is told once.
    tb::SetOpenError(family, "dev", audio::AUDIO_ERROR_BUSY);
    std::vector<uint64_t> opens;
    int count = tb::OpenCount(family, "dev");
    for (int step = 0; step < 60; ++step) {
        Run(250);
        if (tb::OpenCount(family, "dev") != count) {
            count = tb::OpenCount(family, "dev");
            opens.push_back(clock->TickMs());
        }
    }
    ASSERT_GE(opens.size(), 5u) << Dump().toStdString();
    // The first failing one comes when the reopened source has delivered
    // nothing for 2 s; then 0.25, 0.5, 1, 1 s later.
    const int64_t expected[] = {250, 500, 1000, 1000};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(int64_t(opens[i + 1] - opens[i]), expected[i]) << i;
    EXPECT_EQ(LogLines().filter("Failed to reinit device (").size(), 1) << Dump().toStdString();
    EXPECT_TRUE(LogLines().filter("Failed to reinit device (").first().endsWith("trying again every 1 second."));
    EXPECT_EQ(CountLog(kStalled), 1);
    EXPECT_EQ(ArchiveList.size(), 1) << "no file while nothing arrives";

    // Back: the next opening works, and the first block begins a new file.
    tb::SetOpenError(family, "dev", 0);
    count = tb::OpenCount(family, "dev");
    for (int step = 0; step < 12 && tb::OpenCount(family, "dev") == count; ++step)
        Run(250);
    ASSERT_GT(tb::OpenCount(family, "dev"), count);
    tb::QueueAudio(family, "dev", Ramp(0, 48000, 2));
    ASSERT_TRUE(WaitForLog(kRestarted)) << Dump().toStdString();
    ASSERT_TRUE(WaitForLog("Recording started (after input loss)"));
    ASSERT_TRUE(WaitUntil([&] { return !ResumedLine("the source stopped delivering").isEmpty(); }))
        << Dump().toStdString();
    // From the last block to the new file's first sample. That sample was
    // taken as long before the clock's now as the first pull handed the
    // encoder (a block of 10 ms, or more when blocks queued up before the
    // pull ran).
    const double sinceLast = double(int64_t(clock->TickMs()) - lastBlock) / 1000.0;
    const QString line = ResumedLine("the source stopped delivering");
    const QRegularExpressionMatch told = QRegularExpression(
        "^Recording resumed after the source stopped delivering; no file was recorded for (\\d+\\.\\d) s\\.$")
                                             .match(line);
    ASSERT_TRUE(told.hasMatch()) << line.toStdString();
    const double gap = told.captured(1).toDouble();
    EXPECT_GE(gap, sinceLast - 1.0) << line.toStdString();
    EXPECT_LE(gap, sinceLast + 0.05) << line.toStdString();
    EXPECT_TRUE(State().IsRecording());
    EXPECT_FALSE(State().WaitsForSource.load());
    ASSERT_EQ(ArchiveList.size(), 2);
    EXPECT_NEAR(DaysToDateTime(ArchiveList.at(1).DT).msecsTo(DaysToDateTime(ArchiveList.at(0).DT)),
        -(gap + ArchiveList.at(0).Length) * 1000.0, 1000.0);
}

INSTANTIATE_TEST_SUITE_P(EveryDeviceFamily, SourceHealthOfEachFamily,
    ::testing::Values(tb::Family::Record, tb::Family::Wasapi, tb::Family::Asio),
    [](const auto& info) { return HealthFamilyName(info.param); });

TEST_F(SourceHealthTest, OpeningThatDoesNotReturnIsToldOnceAndRecordingGoesOnWhenItAnswers)
{
    const QString noAnswer = QStringLiteral(
        "The source does not answer: opening it again has not returned for 10 seconds. "
        "Recording goes on when it answers.");
    ASSERT_NO_FATAL_FAILURE(RecordATenthOfASecond());

    // The server stops answering: the opening after the stop does not return.
    const THold hold(tb::HoldOpens);
    ASSERT_NO_FATAL_FAILURE(StepUntilReopening());
    ASSERT_TRUE(LogHas(kStalled));
    // The worker reaches the opening that hangs.
    ASSERT_TRUE(WaitUntil([] { return tb::OpenCount(tb::Family::Asio, "dev") == 2; })) << Dump().toStdString();
    Step(9500);
    EXPECT_EQ(CountLog(noAnswer), 0) << "an opening may take a while";
    Step(1000);
    EXPECT_EQ(CountLog(noAnswer), 1) << Dump().toStdString();
    // Told once however long it holds, with no opening piled on the one
    // that hangs, and the window still waits for its source.
    Step(20000);
    EXPECT_EQ(CountLog(noAnswer), 1);
    EXPECT_EQ(tb::OpenCount(tb::Family::Asio, "dev"), 2);
    EXPECT_FALSE(State().IsRecording());
    EXPECT_TRUE(State().WaitsForSource.load());
    EXPECT_EQ(ArchiveList.size(), 1) << "no file while nothing arrives";

    // It answers: the opening returns, and recording goes on.
    tb::HoldOpens(tb::Family::Asio, "dev", false);
    tb::QueueAudio(tb::Family::Asio, "dev", Ramp(0, 48000, 2));
    Run(250);
    ASSERT_TRUE(WaitForLog("Recording started (after input loss)")) << Dump().toStdString();
    EXPECT_TRUE(LogHas(kRestarted));
    EXPECT_EQ(LogLines().filter(QRegularExpression("^The source answered after 3\\d\\.?\\d* seconds\\.$")).size(), 1)
        << Dump().toStdString();
    EXPECT_EQ(ArchiveList.size(), 2);
}

// The source stops while a file records (true), or while none does and a
// start comes after (false).
class BlocksOfASourceBeingClosed : public SourceHealthTest, public ::testing::WithParamInterface<bool> { };

TEST_P(BlocksOfASourceBeingClosed, BeginNoFileWhileItIsReopened)
{
    const bool recording = GetParam();
    const auto starts = [&] { return LogLines().filter(QStringLiteral("Recording started")).size(); };
    const QString stopped
        = QStringLiteral("Recording stopped: the source stopped delivering; recording goes on in a new file.");
    ASSERT_NO_FATAL_FAILURE(RecordATenthOfASecond());
    if (!recording)
        dm->StopRecording();

    // Closing the source for the reopening does not return (a server that
    // stopped answering), and meanwhile blocks come from it again, as blocks
    // held up in a busy machine do.
    const THold hold(tb::HoldStops);
    ASSERT_NO_FATAL_FAILURE(StepUntilReopening());
    EXPECT_EQ(CountLog(stopped), recording ? 1 : 0);
    tb::QueueAudio(tb::Family::Asio, "dev", Ramp(0, 480, 2));
    ASSERT_TRUE(WaitUntil([&] { return Rec().LastBlockTick() == int64_t(clock->TickMs()); }));
    if (!recording) {
        EXPECT_TRUE(dm->StartRecording());
    }

    // They begin no file while the reopening runs: no file that the next look
    // would end again.
    Step(2000);
    EXPECT_EQ(starts(), 1) << Dump().toStdString();
    EXPECT_EQ(CountLog(stopped), recording ? 1 : 0) << Dump().toStdString();
    EXPECT_FALSE(State().IsRecording());
    EXPECT_TRUE(State().WaitsForSource.load());
    EXPECT_EQ(ArchiveList.size(), 1) << Dump().toStdString();

    // The closing returns: the source is opened again and recording goes on.
    tb::HoldStops(tb::Family::Asio, "dev", false);
    tb::QueueAudio(tb::Family::Asio, "dev", Ramp(0, 48000, 2));
    Run(250);
    ASSERT_TRUE(WaitUntil([&] { return State().IsRecording(); })) << Dump().toStdString();
    EXPECT_EQ(starts(), 2) << Dump().toStdString();
    EXPECT_EQ(ArchiveList.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(WhetherAFileRecorded, BlocksOfASourceBeingClosed, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Recording" : "StartAfter"; });

TEST_F(SourceHealthTest, DeviceReportedGoneEndsItsFileAtOnceAndIsOpenedAgainWhenItIsBack)
{
    AddDeliveringInput("in");
    UseWasapiInput("in");
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(WaitForFirstBlock());
    ASSERT_TRUE(dm->StartRecording());
    // The first file holds audio (a file that got none leaves no entry).
    ASSERT_TRUE(WaitUntil([&] { return State().RecordedBytes.load() > 0; }));
    tb::RemoveDevice(tb::Family::Wasapi, "in");
    // Told at once, with the clock standing still: no stall to wait for.
    ASSERT_TRUE(WaitForLog("Input device error: the device was removed (code=23)."));
    ASSERT_TRUE(WaitForLog("Recording stopped: the source failed; recording goes on in a new file."));
    EXPECT_FALSE(State().IsRecording());
    ASSERT_TRUE(WaitUntil([&] { return !Health().AttemptRunning(); }));
    Run(10000);
    // The device is looked up afresh at each opening: it is missing, said once.
    EXPECT_EQ(CountLog("PulseAudio device \"Test input in\" not found; nothing is recorded."), 1)
        << Dump().toStdString();
    EXPECT_EQ(CountLog("Failed to reinit device ([6] wrong device selected, please check settings (code=23).), trying "
                       "again every 1 second."),
        1)
        << Dump().toStdString();
    EXPECT_EQ(CountLog(kStalled), 0);

    AddDeliveringInput("in");
    Run(2250);
    ASSERT_TRUE(WaitForLog(kRestarted)) << Dump().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !ResumedLine("the source failed").isEmpty(); })) << Dump().toStdString();
    EXPECT_TRUE(State().IsRecording());
    EXPECT_EQ(ArchiveList.size(), 2);
}

TEST_F(SourceHealthTest, JackChannelsAreConnectedAgainToThePortsTheyRecordedWhereverTheyAreListedNow)
{
    AddDevice(tb::Family::Asio, "jack:t", tb::Signal::Counter, {"a", "b", "c"});
    Use(tb::Family::Asio, "jack:t");
    Settings->AsioChan0 = 1; // "b"
    Settings->AsioChan1 = 2; // "c"
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(WaitForFirstBlock());
    ASSERT_TRUE(dm->StartRecording());
    ASSERT_TRUE(WaitUntil([&] { return State().RecordedBytes.load() >= 4800 * 8; }));
    tb::RemoveDevice(tb::Family::Asio, "jack:t");
    ASSERT_TRUE(WaitForLog("Recording stopped: the source failed; recording goes on in a new file."));
    // The server comes back with other ports first.
    AddDevice(tb::Family::Asio, "jack:t", tb::Signal::Counter, {"x", "y", "c", "b"});
    Run(2250);
    ASSERT_TRUE(WaitUntil([&] { return State().IsRecording() && State().RecordedBytes.load() >= 4800 * 8; }))
        << Dump().toStdString();
    dm->StopRecording();
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));

    // The counter of channel c is offset by c × 8192: right minus left tells
    // which channels a file holds.
    const auto offset = [&](const QString& name) {
        const QByteArray raw = ReadFileBytes(saveFolder + "/" + name);
        EXPECT_GE(raw.size(), 4) << name.toStdString();
        if (raw.size() < 4)
            return -1;
        const auto* s = reinterpret_cast<const int16_t*>(raw.constData());
        return ((int(s[1]) - int(s[0])) % 32768 + 32768) % 32768;
    };
    EXPECT_EQ(offset("f1.raw"), (2 - 1) * 8192); // b, c
    EXPECT_EQ(offset("f2.raw"), (2 - 3 + 4) * 8192); // b is channel 3 now, c channel 2
}

TEST_F(SourceHealthTest, SourceThatCannotBeOpenedIsTriedOnAWorkerAndRecordingBeginsWhenItIsThere)
{
    enum class Case { Busy, DefaultLoopback };
    for (const Case c : {Case::Busy, Case::DefaultLoopback}) {
        SCOPED_TRACE(c == Case::Busy ? "a busy device" : "the default loopback");
        ArchiveList.clear();
        view.lines.clear();
        dm.reset();
        backend.reset();
        backend = std::make_unique<tb::Scope>();
        dm = std::make_unique<TdmMain>(*clock, TdmMain::TTimerDrive::Manual);
        UseRecorderOf(*dm);
        dm->Init();
        if (c == Case::Busy) {
            AddDeliveringInput("in");
            UseWasapiInput("in");
            tb::SetOpenError(tb::Family::Wasapi, "in", audio::AUDIO_ERROR_BUSY);
        } else {
            // No sound server yet: no default output, so no loopback of it.
            Use(tb::Family::Wasapi, "x");
            Settings->DevID = QStringLiteral(":defloopback");
            Settings->DevName.clear();
        }
        EXPECT_FALSE(InitMixer());
        ASSERT_TRUE(dm->StartRecording());
        EXPECT_TRUE(LogHas("Recording waits: the source cannot be opened; trying again every 1 second."));
        EXPECT_TRUE(State().WaitsForSource.load());
        // The openings run on the worker: a tick that starts one returns
        // before its result is back.
        bool offMainThread = false;
        for (int step = 0; step < 40 && !offMainThread; ++step) {
            dm->AdvanceTimers(*clock, 250);
            offMainThread = Health().AttemptRunning();
            ASSERT_TRUE(WaitUntil([&] { return !Health().AttemptRunning(); }));
        }
        EXPECT_TRUE(offMainThread);
        Run(10000);
        // Tried again and again, told once: the failure was the start's.
        EXPECT_EQ(LogLines().filter("Failed to reinit device (").size(), 0) << Dump().toStdString();
        EXPECT_EQ(LogLines().filter("Recording waits").size(), 1);
        if (c == Case::DefaultLoopback) {
            EXPECT_EQ(CountLog("PulseAudio device \":defloopback\" not found; nothing is recorded."), 1)
                << Dump().toStdString();
        }
        EXPECT_TRUE(ArchiveList.isEmpty());

        // It comes: recording begins within the pause of the openings.
        if (c == Case::Busy) {
            tb::SetOpenError(tb::Family::Wasapi, "in", 0);
        } else {
            tb::TestDevice out;
            out.family = tb::Family::Wasapi;
            out.id = "sink";
            out.name = "Sink";
            out.flags = audio::backend::DEVFLAG_ENABLED | audio::backend::DEVFLAG_DEFAULT;
            tb::AddDevice(out);
            AddDeliveringInput("sink.monitor");
        }
        const uint64_t back = clock->TickMs();
        for (int step = 0; step < 20 && !State().IsRecording(); ++step) {
            Run(250);
            WaitUntil([&] { return State().IsRecording(); }, std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(State().IsRecording()) << Dump().toStdString();
        EXPECT_LE(clock->TickMs() - back, 3000u);
        EXPECT_TRUE(LogHas(kRestarted));
        EXPECT_TRUE(LogHas("Recording started"));
        ASSERT_TRUE(WaitUntil([&] { return !ResumedLine("the source could not be opened").isEmpty(); }))
            << Dump().toStdString();
        dm->StopRecording();
        StopAll();
    }
}

TEST_F(SourceHealthTest, DeadSourceMakesNoFileNoEntryAndOneLineHoweverManySplitsPass)
{
    enum class Case { Device, Stream };
    for (const Case c : {Case::Device, Case::Stream}) {
        SCOPED_TRACE(c == Case::Device ? "a device that delivers nothing" : "a stream that does not answer");
        if (c == Case::Device) {
            AddDevice(tb::Family::Wasapi, "dead");
            Use(tb::Family::Wasapi, "dead");
        } else {
            Settings->SourceType = 1;
            Settings->SourceURL = QStringLiteral("http://127.0.0.1:1/nothing-here");
        }
        view.lines.clear();
        ArchiveList.clear();
        const QStringList filesBefore = SavedFiles();
        ASSERT_TRUE(InitMixer());
        clock->SetNow(QDateTime(QDate(2024, 3, 4), QTime(14, 0, 30))); // a Monday
        Settings->FSchedule[7 * 14 + 1] = QLatin1Char('1');
        Settings->SplitRecords = true;
        Settings->iSplitMin = 1;
        CurrentScheduleSlot = -1;
        dm->HourChecker.SetEnabled(true);
        dm->SplitChecker.SetEnabled(true);
        Run(3 * 60000 + 10000); // three splits
        dm->HourChecker.SetEnabled(false);
        dm->SplitChecker.SetEnabled(false);

        EXPECT_EQ(SavedFiles(), filesBefore);
        EXPECT_TRUE(ArchiveList.isEmpty());
        EXPECT_EQ(LogLines().filter(QRegularExpression("^Recording started")).size(), 0) << Dump().toStdString();
        EXPECT_EQ(CountLog("Recording waits: the source delivers nothing; recording starts when it does."), 1)
            << Dump().toStdString();
        EXPECT_TRUE(State().WaitsForSource.load());
        EXPECT_TRUE(State().GetExpectedRecording());
        if (c == Case::Device) {
            // Opened again and again, the stop told once.
            EXPECT_EQ(CountLog(kStalled), 1);
            EXPECT_GT(tb::OpenCount(tb::Family::Wasapi, "dead"), 10);
            // It delivers at last: the file the schedule asked for begins.
            tb::QueueAudio(tb::Family::Wasapi, "dead", Ramp(0, 48000, 2));
            ASSERT_TRUE(WaitForLog("Recording started")) << Dump().toStdString();
            ASSERT_TRUE(WaitUntil([&] { return !ResumedLine("the source delivered nothing").isEmpty(); }));
            EXPECT_EQ(ArchiveList.size(), 1);
        } else {
            // The reader did try the address (and goes on trying).
            EXPECT_TRUE(WaitUntil([&] { return !LogLines().filter("Stream error: ").isEmpty(); }))
                << Dump().toStdString();
            EXPECT_TRUE(SavedFiles() == filesBefore && ArchiveList.isEmpty());
        }
        dm->StopRecording();
        StopAll();
        EXPECT_FALSE(State().WaitsForSource.load());
    }
}
