// The recorder against the real PulseAudio server of scripts/test-services:
// a tone played into the null sink "kelvoro_null" is recorded through its
// loopback into each of the five formats with the real encoders, and a
// source that stops delivering (suspended, or unloaded and loaded again)
// ends its file, is opened again until it delivers, and recording goes on in
// a new file with the gap told.
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "recorder/recording/source_health.h"
#include "recorder/startup_guards.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <thread>

using namespace kelvoro;
using namespace kelvoro::test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Records from PulseAudio null sinks through the real back ends and the system clock, so the waits
// here take real time. The fixture builds the data module, makes its recorder the one in use and
// initialises it; a test then puts the source and the encoder command into Settings, calls
// InitMixer, and only then StartRecording. One test decodes the finished files and measures the
// tones in them. The other two take the source away during a recording and follow the recovery
// through the log, State() and ArchiveList.
class RecordingE2E : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        QString err;
        ASSERT_TRUE(UseRealBackEnds(&err)) << err.toStdString();
        dm = std::make_unique<TdmMain>(SystemClock(), TdmMain::TTimerDrive::Qt);
        UseRecorderOf(*dm);
        dm->Init();
        // The encoder id from the signal is handed on, so the stop stays tied to that encoder. The
        // connection has no context object and ends with its sender, which is dm itself, so the
        // lambda cannot run after dm is gone.
        QObject::connect(dm.get(), &TdmMain::WM_STOP_RECORDING, [this](quint32 enc) { dm->StopRecordingFor(enc); });
        Settings->SampleRate = 48000;
        Settings->SourceType = 0;
        // DevType 1 selects the WASAPI-style sources; with 0, ResolveDefaultLoopback would leave
        // ":defloopback" as it is.
        Settings->DevType = 1;
    }
    void TearDown() override
    {
        RecorderFixture::TearDown();
        dm.reset();
        // Unloaded last, after the data module whose recorder reads the sink's monitor. Empty when
        // the test loaded no sink or has already unloaded it.
        if (!module.isEmpty())
            UnloadModule(module);
    }
    bool PlayTone(const QString& sink, double seconds)
    {
        // The channels differ in both pitch and level (440 Hz at 0.5, 1000 Hz at 0.25), so swapped
        // or mixed channels show in the measurements.
        const auto tone = MakeTone(48000, seconds, {440.0, 1000.0}, {0.5, 0.25});
        const QString file = root.filePath("tone.raw");
        // Four bytes per float sample: one second is 48000 frames x 2 channels x 4 = 384000 bytes.
        if (!WriteFileBytes(file, QByteArray(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * 4))))
            return false;
        // Raw data has no header, so format, rate and channels given here must match what MakeTone
        // produced.
        return RunProgram(
            "pacat", {"--playback", "-d", sink, "--format=float32le", "--rate=48000", "--channels=2", "--raw", file});
    }
    std::unique_ptr<TdmMain> dm;
    // Id of the null sink module that TearDown still has to unload; empty for none.
    QString module;
};

} // namespace

TEST_F(RecordingE2E, ToneThroughTheNullSinksLoopbackInEveryFormat)
{
    // The stored default source: the loopback of the default output.
    ASSERT_TRUE(RunProgram("pactl", {"set-default-sink", kNullSink}));
    Settings->DevID = ":defloopback";
    // Resolving leaves the placeholder in place while no default output is found, so it can be
    // repeated until the new default sink shows up.
    ASSERT_TRUE(WaitUntil(
        [] {
            ResolveDefaultLoopback();
            return Settings->DevID == kNullMonitor;
        },
        seconds(5)));

    const struct {
        const char* ext;
        const char* command;
    } formats[] = {
        {"mp3", "lame.exe -r -s %SR -b 128 -a -m s - ::s"},
        {"ogg", "oggenc2.exe -Q --raw --raw-rate=%SRh --raw-chan=2 --raw-bits=16 -b 128 - -o ::s"},
        {"aac", "ffmpeg.exe -loglevel -8 -f s16le -ac 2 -ar %SRh -i pipe: -f adts -b:a 128k  -c:a aac ::s"},
        {"flac",
            "flac.exe -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format --sign=signed "
            "--endian=little -o ::s -"},
        {"opus",
            "opusenc.exe  --bitrate 96 --raw --raw-bits=16 --raw-rate=%SRh --raw-chan=2 --ignorelength "
            "--raw-endianness 0 - ::s"},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        Settings->curencprs = f.command;
        Settings->SaveFilename = QStringLiteral("tone");
        ASSERT_TRUE(InitMixer()) << LogLines().join('\n').toStdString();
        // The test never sets the extension: it has to follow from the command, and the file name
        // looked up below ends in it.
        EXPECT_EQ(Settings->curencext, f.ext);
        ASSERT_TRUE(WaitForFirstBlock()); // a file begins once its source delivers
        ASSERT_TRUE(dm->StartRecording());
        ASSERT_TRUE(PlayTone(kNullSink, 1.0));
        // Audio still on its way from the sink through its monitor gets time to arrive before the
        // stop.
        std::this_thread::sleep_for(milliseconds(300));
        dm->StopRecording();
        // The encoder is a process of its own that finishes its file after the stop; decoding
        // before it has retired could meet an incomplete file.
        ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
        const QString file = saveFolder + "/tone." + f.ext;
        ASSERT_TRUE(QFileInfo::exists(file));
        std::vector<float> got;
        for (int16_t v : DecodeWithFfmpeg(file, 2, 48000))
            got.push_back(v / 32768.0f);
        // Only a loud stretch is measured: silence before and after the tone would lower the RMS
        // and spoil the count of zero crossings.
        const auto left = LoudPart(Channel(got, 2, 0), 48000, 0.2, 0.5);
        const auto right = LoudPart(Channel(got, 2, 1), 48000, 0.2, 0.5);
        ASSERT_FALSE(left.empty());
        ASSERT_FALSE(right.empty());
        EXPECT_NEAR(ZeroCrossingFrequency(left, 48000), 440.0, 8.0);
        EXPECT_NEAR(ZeroCrossingFrequency(right, 48000), 1000.0, 8.0);
        // A sine's peak is its RMS times the square root of 2: an RMS of about 0.354 gives 0.5.
        // Lossy formats may move it between 0.42 and 0.58.
        EXPECT_NEAR(SinePeakFromRms(left), 0.5, 0.08);
        ASSERT_FALSE(ArchiveList.isEmpty());
        EXPECT_EQ(ArchiveList.last().Filename.toStdString(), file.toStdString());
        EXPECT_GE(ArchiveList.last().Length, 1);
        QFile::remove(file);
    }
    // One start per format; a sixth line would mean that a recording had been restarted on the
    // way.
    EXPECT_EQ(CountLog("Recording started"), 5);
}

namespace {

// The seconds a "Recording resumed after …; no file was recorded for <n> s." line tells.
double ToldGap(const QString& line)
{
    static const QRegularExpression number(QStringLiteral("no file was recorded for ([0-9.]+) s\\.$"));
    const QRegularExpressionMatch m = number.match(line);
    // -1 fails the check for a minimum gap, so a line in another wording cannot pass as a gap of
    // zero.
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

} // namespace

TEST_F(RecordingE2E, SuspendedSourceEndsItsFileAndRecordingGoesOnInANewOneWhenItDelivers)
{
    module = LoadNullSink("kelvoro_stall", {"rate=48000"});
    ASSERT_FALSE(module.isEmpty());
    Settings->DevID = "kelvoro_stall.monitor";
    Settings->DevName.clear();
    Settings->curencprs = QStringLiteral("flac -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format "
                                         "--sign=signed --endian=little -o ::s -");
    // The serial number counts up from 1, so the file begun after the stall gets a name of its own
    // instead of that of the first.
    Settings->SaveFilename = QStringLiteral("stall %sn");
    Settings->SerNumAutoIncrement = true;
    Settings->SerNumValue = QStringLiteral("1");
    // The index is negative until the newly loaded sink's monitor is in the device list; the mixer
    // is opened only after that.
    ASSERT_TRUE(WaitUntil([&] { return Settings->DevIdx() >= 0; }, seconds(5)));
    ASSERT_TRUE(InitMixer()) << LogLines().join('\n').toStdString();
    ASSERT_TRUE(dm->StartRecording());
    // The file begins with the source's first block, and has audio.
    ASSERT_TRUE(WaitUntil([&] { return State().IsRecording() && State().RecordedBytes.load() > 0; }, seconds(5)));

    // Suspending keeps the device but stops its data, so the loss is noticed by the missing data
    // and not by a removed device.
    ASSERT_TRUE(RunProgram("pactl", {"suspend-sink", "kelvoro_stall", "1"}));
    ASSERT_TRUE(WaitForLog("Input device stalled. Attempt to reinit device.", 5000));
    ASSERT_TRUE(WaitForLog("Recording stopped: the source stopped delivering; recording goes on in a new file.", 5000));
    EXPECT_FALSE(State().IsRecording());
    // These flags together tell a wait for the source from a stop by the user: nothing is being
    // recorded, yet recording is still expected.
    EXPECT_TRUE(State().WaitsForSource.load());
    EXPECT_TRUE(State().GetExpectedRecording()) << "recording is still wanted";
    // Opened again and again while the sink stays suspended; told once.
    std::this_thread::sleep_for(seconds(3));
    EXPECT_EQ(CountLog("Input device stalled. Attempt to reinit device."), 1);
    EXPECT_EQ(ArchiveList.size(), 1);
    ASSERT_TRUE(RunProgram("pactl", {"suspend-sink", "kelvoro_stall", "0"}));
    ASSERT_TRUE(WaitForLog("Input restarted successfully.", 10000));
    ASSERT_TRUE(WaitForLog("Recording started (after input loss)", 5000));
    ASSERT_TRUE(WaitUntil(
        [&] { return !LogLines().filter("Recording resumed after the source stopped").isEmpty(); }, seconds(5)))
        << LogLines().join('\n').toStdString();
    // The file had ended before the three-second sleep and the sink was resumed after it, so a
    // shorter gap would be wrong.
    EXPECT_GE(ToldGap(LogLines().filter("Recording resumed after the source stopped").first()), 3.0);
    ASSERT_EQ(ArchiveList.size(), 2);
    EXPECT_TRUE(State().IsRecording());
    EXPECT_FALSE(State().WaitsForSource.load());
}

TEST_F(RecordingE2E, UnloadedSourceIsTriedAgainUntilItComesBack)
{
    module = LoadNullSink("kelvoro_gone", {"rate=48000"});
    ASSERT_FALSE(module.isEmpty());
    Settings->DevID = "kelvoro_gone.monitor";
    Settings->DevName.clear();
    Settings->curencprs = QStringLiteral("tee ::s");
    ASSERT_TRUE(WaitUntil([&] { return Settings->DevIdx() >= 0; }, seconds(5)));
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(dm->StartRecording());
    // The file begins with the source's first block, and has audio.
    ASSERT_TRUE(WaitUntil([&] { return State().IsRecording() && State().RecordedBytes.load() > 0; }, seconds(5)));

    ASSERT_TRUE(UnloadModule(module));
    // Cleared at once, so that TearDown does not unload the old id again if loading the sink below
    // fails.
    module.clear();
    // Only the start of the line and "(code=" are matched, which leaves the wording of the back
    // end's error open.
    ASSERT_TRUE(
        WaitUntil([&] { return !LogLines().filter(QRegularExpression("^Input device error: .*\\(code=")).isEmpty(); },
            seconds(5)));
    ASSERT_TRUE(WaitForLog("Recording stopped: the source failed; recording goes on in a new file.", 5000));
    // The sink comes back only after one reopening has failed, so the success below must come from
    // a later try.
    ASSERT_TRUE(WaitUntil([&] { return LogLines().filter("Failed to reinit device (").size() >= 1; }, seconds(5)));
    // The same sink name gives the same monitor id, which is what Settings->DevID still asks for.
    module = LoadNullSink("kelvoro_gone", {"rate=48000"});
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(WaitForLog("Input restarted successfully.", 10000));
    ASSERT_TRUE(WaitUntil(
        [&] { return !LogLines().filter("Recording resumed after the source failed").isEmpty(); }, seconds(5)))
        << LogLines().join('\n').toStdString();
    EXPECT_EQ(LogLines().filter("Failed to reinit device (").size(), 1) << LogLines().join('\n').toStdString();
    EXPECT_EQ(ArchiveList.size(), 2);
    EXPECT_TRUE(State().IsRecording());
}
