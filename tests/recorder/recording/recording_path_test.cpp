// The road of one recording over the scriptable back end: capture callback,
// recording mixer, file switch, real encoders, files and archive entries.
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QLocale>

#include <atomic>
#include <cstring>
#include <thread>

using namespace kelvoro;
using namespace kelvoro::test;
namespace tb = kelvoro::audio::testbackend;
using std::chrono::milliseconds;

namespace {

const QString kFlac = QStringLiteral(
    "flac --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=%SRh -s -o ::s -");

class RecordingPathTest : public RecorderFixture {
protected:
    // Waits until the recorded byte count stops growing (the queued audio is through).
    void WaitForAudioToSettle()
    {
        int64_t last = -1;
        WaitUntil(
            [&] {
                const int64_t now = State().RecordedBytes.load();
                const bool same = now == last;
                last = now;
                std::this_thread::sleep_for(milliseconds(150));
                return same;
            },
            std::chrono::seconds(20));
    }
};

} // namespace

TEST_F(RecordingPathTest, SplitFilesPutEndToEndEqualTheContinuousSignal)
{
    AddWasapiInput("ramp", 48000, 2, 1); // 10 ms blocks every 1 ms: ten times real time
    UseWasapiInput("ramp");
    Settings->SampleRate = 48000;
    Settings->curencprs = kFlac;
    Settings->SaveFilename = QStringLiteral("part %sn");
    Settings->SerNumValue = QStringLiteral("01");
    Settings->SerNumAutoIncrement = true;
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    constexpr int64_t kFrames = 48000 * 20;
    tb::QueueAudio(tb::Family::Wasapi, "ramp", Ramp(0, kFrames, 2));
    for (int split = 0; split < 5; ++split) {
        // A split whenever the file holds a second; the audio flows on meanwhile.
        ASSERT_TRUE(WaitUntil([&] { return State().RecordedBytes.load() >= 48000 * 8; }));
        ASSERT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    }
    // The device has made the whole ramp before the flow is watched for
    // settling: on a busy machine its thread can pause for longer than the
    // settling check looks, which cut the ramp's end off.
    ASSERT_TRUE(WaitUntil(
        [] { return tb::FramesProduced(tb::Family::Wasapi, "ramp") >= uint64_t(kFrames); }, std::chrono::seconds(60)));
    WaitForAudioToSettle();
    RecStop();
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));

    const QStringList files = SavedFiles();
    ASSERT_EQ(files,
        (QStringList {"part 01.flac", "part 02.flac", "part 03.flac", "part 04.flac", "part 05.flac", "part 06.flac"}));
    std::vector<int16_t> all;
    int nonEmpty = 0;
    for (const QString& f : files) {
        const auto pcm = DecodeWithFfmpeg(saveFolder + "/" + f, 2, 48000);
        nonEmpty += pcm.empty() ? 0 : 1;
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    EXPECT_EQ(nonEmpty, 6) << "the splits came while audio flowed";
    ASSERT_GT(all.size(), 2u);
    // Every frame follows its predecessor, across every file boundary: no
    // sample lost, none doubled.
    int64_t breaks = 0;
    for (size_t i = 0; i + 1 < all.size() / 2; ++i) {
        const int l = all[2 * i], next = all[2 * i + 2];
        if (next != (l + 1) % 32768 || all[2 * i + 1] != -l)
            ++breaks;
    }
    EXPECT_EQ(breaks, 0);
    // The whole queued ramp went into the files (it started before the first
    // file, so the files hold its end).
    EXPECT_EQ(all[all.size() - 2], (kFrames - 1) % 32768);
    // One finished archive entry per file, in order, with its length.
    ASSERT_EQ(ArchiveList.size(), 6);
    int64_t frames = 0;
    for (int i = 0; i < 6; ++i) {
        const auto& item = ArchiveList.at(i);
        EXPECT_EQ(item.Filename, saveFolder + "/" + files.at(i));
        EXPECT_FALSE(item.Pending);
        const int64_t fileFrames = int64_t(DecodeWithFfmpeg(item.Filename, 2, 48000).size() / 2);
        EXPECT_EQ(item.Length, int(std::nearbyint(double(fileFrames) / 48000))) << i;
        frames += fileFrames;
    }
    EXPECT_EQ(frames, int64_t(all.size() / 2));
    EXPECT_EQ(CountLog("Recording started (split)"), 5);
    EXPECT_EQ(Settings->SerNumValue, "07");
}

// A counting device (every frame's value tells its place) recorded through
// the capture callback, the mixer and the file switch into raw 16-bit files,
// split four times while the audio flows: the files put end to end hold every
// frame the device made from the first file's start on, once and in order.
std::string FamilyName(tb::Family family)
{
    switch (family) {
    case tb::Family::Record:
        return "Record";
    case tb::Family::Wasapi:
        return "Wasapi";
    case tb::Family::Asio:
        return "Asio";
    }
    return "Other";
}

class CounterThroughTheRecorder : public RecordingPathTest, public ::testing::WithParamInterface<tb::Family> { };

TEST_P(CounterThroughTheRecorder, EveryFrameReachesTheFilesOnceAcrossSplits)
{
    const tb::Family family = GetParam();
    tb::TestDevice d;
    d.family = family;
    d.id = "count";
    d.name = "Counter";
    d.flags = audio::backend::DEVFLAG_ENABLED | audio::backend::DEVFLAG_INPUT;
    d.asioChannels = {"left", "right"};
    d.signal = tb::Signal::Counter;
    d.blockFrames = 480;
    d.intervalMs = 1; // about ten times real time
    tb::AddDevice(d);
    Settings->SourceType = 0;
    Settings->DevType = family == tb::Family::Record ? 0 : family == tb::Family::Wasapi ? 1 : 2;
    Settings->DevID = "count";
    Settings->DevName = "Counter";
    Settings->AsioChan0 = 0;
    Settings->AsioChan1 = 1;
    Settings->SampleRate = 48000;
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->curencext = QStringLiteral("raw");
    Settings->SaveFilename = QStringLiteral("c%sn");
    Settings->SerNumValue = QStringLiteral("1");
    Settings->SerNumAutoIncrement = true;
    std::atomic<uint64_t> lost {0};
    audio::SetLossHandler([&](const audio::LossReport& r) { lost += r.frames; });
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    for (int split = 0; split < 4; ++split) {
        ASSERT_TRUE(WaitUntil([&] { return State().RecordedBytes.load() >= 48000 * 8 / 2; }));
        ASSERT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    }
    ASSERT_TRUE(WaitUntil([&] { return State().RecordedBytes.load() >= 48000 * 8 / 2; }));
    EXPECT_GT(State().GetLevel(), 0u) << "the meter sees the audio the files get";
    Rec().FreeSource(true); // the device ends; what it made is delivered first
    const uint64_t produced = tb::FramesProduced(family, "count");
    RecStop();
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    audio::SetLossHandler({});

    const QStringList files = SavedFiles();
    ASSERT_EQ(files, (QStringList {"c1.raw", "c2.raw", "c3.raw", "c4.raw", "c5.raw"}));
    QByteArray all;
    for (const QString& f : files) {
        const QByteArray bytes = ReadFileBytes(saveFolder + "/" + f);
        EXPECT_GE(bytes.size(), 48000 * 4 / 2) << f.toStdString() << " was fed while the audio flowed";
        all += bytes;
    }
    const size_t frames = size_t(all.size()) / 4;
    ASSERT_GT(frames, 0u);
    std::vector<int16_t> s16(frames * 2);
    std::memcpy(s16.data(), all.constData(), s16.size() * 2);
    // The first frame recorded is whatever the device made when the first
    // file began; from there on every frame follows its predecessor.
    const uint64_t first = uint64_t(s16[0]);
    const uint64_t start = produced - frames; // the frames before the first file went to no file
    EXPECT_EQ(first, start % 32768);
    size_t wrong = 0;
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            wrong += s16[f * 2 + size_t(c)] != tb::CounterValue(start + f, c);
    EXPECT_EQ(wrong, 0u) << "frames lost, doubled or out of place";
    EXPECT_EQ(lost.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachDeviceFamily, CounterThroughTheRecorder,
    ::testing::Values(tb::Family::Record, tb::Family::Wasapi, tb::Family::Asio),
    [](const auto& info) { return FamilyName(info.param); });

TEST_F(RecordingPathTest, StopMessageOfAReplacedEncoderIsIgnored)
{
    AddDeliveringInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->SaveFilename = QStringLiteral("f%sn");
    Settings->SerNumAutoIncrement = true;
    TdmMain dm(*clock, TdmMain::TTimerDrive::Manual);
    UseRecorderOf(dm);
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(WaitForFirstBlock());
    ASSERT_TRUE(dm.StartRecording());
    const audio::Handle first = State().Encoder.load();
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    const audio::Handle second = State().Encoder.load();
    ASSERT_NE(first, second);
    dm.StopRecordingFor(first);
    EXPECT_TRUE(State().IsRecording()) << "a stale stop message stopped the new file";
    EXPECT_EQ(State().Encoder.load(), second);
    // The current file's: recording goes on in a new file as soon as the
    // save folder is found writable.
    dm.StopRecordingFor(second);
    EXPECT_TRUE(dm.ResumeWanted());
    ASSERT_TRUE(WaitUntil([&] { return State().IsRecording(); }));
    EXPECT_NE(State().Encoder.load(), second);
    EXPECT_FALSE(dm.ResumeWanted());
    dm.StopRecording();
    EXPECT_FALSE(State().IsRecording());
    EXPECT_FALSE(State().GetExpectedRecording());
}

TEST_F(RecordingPathTest, EncoderThatEndsByItselfStopsTheRecordingThroughTheWindowMessage)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    tb::QueueAudio(tb::Family::Wasapi, "in", Ramp(0, 48000 * 3, 2));
    // dd takes 64 KiB (about a third of a second) and ends.
    Settings->curencprs = QStringLiteral("dd of=::s bs=4096 count=16 iflag=fullblock status=none");
    TdmMain dm(*clock, TdmMain::TTimerDrive::Manual);
    UseRecorderOf(dm);
    std::vector<quint32> messages;
    QObject::connect(&dm, &TdmMain::WM_STOP_RECORDING, [&](quint32 enc) {
        messages.push_back(enc);
        dm.StopRecordingFor(enc);
    });
    int statusCalls = 0;
    dm.StatusCallback = [&] { ++statusCalls; };
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(WaitForFirstBlock());
    ASSERT_TRUE(dm.StartRecording());
    const audio::Handle enc = State().Encoder.load();
    ASSERT_NE(enc, 0u);
    ASSERT_TRUE(WaitForLog("Encoder exited with an error. Please check recording format."));
    ASSERT_TRUE(WaitUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages.front(), enc);
    // The stop, then a new file at once; that one ends again at once, and a
    // file that ends so soon is not restarted before the retry's time.
    ASSERT_TRUE(WaitUntil([&] { return messages.size() == 2; }));
    EXPECT_NE(messages.back(), enc);
    EXPECT_EQ(State().Encoder.load(), 0u);
    EXPECT_TRUE(dm.ResumeWanted());
    EXPECT_EQ(statusCalls, 4); // the start, the stop, the new file, its stop
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    ASSERT_EQ(ArchiveList.size(), 2) << [] {
        std::string out;
        for (const TArchiveItem& i : ArchiveList)
            out += i.Filename.toStdString() + (i.Pending ? " pending\n" : "\n");
        return out;
    }() << LogLines().join('\n').toStdString();
    EXPECT_FALSE(ArchiveList.at(0).Pending);
    EXPECT_EQ(QFileInfo(ArchiveList.at(0).Filename).size(), 65536);
    EXPECT_EQ(CountLog("Recording started (resumed)"), 1);
    dm.StopRecording();
    EXPECT_FALSE(dm.ResumeWanted());
}

TEST_F(RecordingPathTest, NewFileThatCannotStartLeavesTheOldOneRecording)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->SaveFilename = QStringLiteral("n%sn");
    Settings->SerNumValue = QStringLiteral("7");
    Settings->SerNumAutoIncrement = true;
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    const audio::Handle enc = State().Encoder.load();
    Settings->curencprs = QStringLiteral("kelvoro-no-such-encoder ::s");
    ApplySettings();
    EXPECT_FALSE(RecStart(QStringLiteral("Recording started (split)")));
    // The program is named, with where it was looked for.
    EXPECT_TRUE(LogHas(QStringLiteral("Error starting encoder! The encoder program \"kelvoro-no-such-encoder\" was "
                                      "not found in %1/Plugins or on the PATH (%2).")
                           .arg(programFolder, QString::fromLocal8Bit(qgetenv("PATH")))))
        << LogLines().join("\n").toStdString();
    EXPECT_TRUE(LogLines().filter("unable to open the file").isEmpty());
    EXPECT_EQ(State().Encoder.load(), enc);
    EXPECT_TRUE(State().IsRecording());
    EXPECT_TRUE(State().GetExpectedRecording());
    EXPECT_EQ(Settings->SerNumValue, "8") << "the failed file's serial number is given back";
    // Saved once each file's encoder ran, and not for the file that failed.
    EXPECT_TRUE(ReadFileBytes(TLoggerIni::FileName()).contains("SerNumValue = '8'"));
    EXPECT_EQ(CountLog("Recording started (split)"), 0);

    // Without a mixer nothing starts either, and the archive is still saved.
    RecStop();
    Rec().FreeSource(false);
    EXPECT_FALSE(RecStart(QStringLiteral("Recording started")));
    EXPECT_TRUE(
        LogHas(QStringLiteral("Error: source channel is not initialized (code: %1)").arg(audio::AUDIO_ERROR_HANDLE)));
    EXPECT_TRUE(QFileInfo::exists(ArchiveFileName()));
}

// An encoder that dies because it cannot write its file into the save folder
// is told as that, not as a fault of the recording format.
TEST_F(RecordingPathTest, AnEncoderThatCannotWriteItsFileNamesTheFolder)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("dd of=::s status=none");
    const QString file = root.filePath("a-file");
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    Settings->SaveFolder = file + "/rec";
    Settings->SaveFilename = QStringLiteral("f");
    Settings->curencext = QStringLiteral("raw");
    ASSERT_TRUE(InitMixer());
    const int from = LogLines().size();
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    const QString told = QStringLiteral("Error: the encoder could not write %1/rec/f.raw: recordings cannot be written "
                                        "to the folder %1/rec (Not a directory).")
                             .arg(file);
    // The encoder's own words follow (told a moment later from the
    // encoder's thread).
    const auto lineAfterTold = [&] {
        const QStringList lines = LogSince(from);
        const qsizetype at = lines.indexOf(told);
        return at >= 0 && at + 1 < lines.size() ? lines.at(at + 1) : QString();
    };
    ASSERT_TRUE(WaitUntil([&] { return !lineAfterTold().isEmpty(); })) << LogLines().join("\n").toStdString();
    EXPECT_TRUE(lineAfterTold().startsWith("Encoder: ")) << LogLines().join("\n").toStdString();
    EXPECT_TRUE(LogSince(from).filter("Please check recording format").isEmpty())
        << LogLines().join("\n").toStdString();
    RecStop();
    EXPECT_TRUE(Rec().Pipeline().WaitRetired(20000));
}

TEST_F(RecordingPathTest, CommandWithoutOutputFileLeavesNoArchiveEntry)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee /dev/null");
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    ASSERT_EQ(ArchiveList.size(), 1);
    EXPECT_TRUE(ArchiveList.at(0).Pending);
    RecStop();
    // Settled once the encoder has ended: it might still have written a file.
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    EXPECT_TRUE(WaitUntil([&] { return ArchiveList.isEmpty(); }));
}

TEST_F(RecordingPathTest, StreamTitlesBecomeTracksOfEachFilesCueSheet)
{
    Settings->SourceType = 1; // an internet stream: the test pulls the mixer as the reader would
    Settings->SampleRate = 48000;
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->curencext = QStringLiteral("mp3");
    Settings->SaveFilename = QStringLiteral("stream%sn");
    Settings->SerNumAutoIncrement = true;
    Settings->SerNumValue = QStringLiteral("1");
    ASSERT_TRUE(InitMixer());
    const audio::Handle stream = audio::StreamCreatePush(48000, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    ASSERT_TRUE(audio::MixerStreamAddChannel(Rec().Source(), stream, audio::MIXER_CHAN_DOWNMIX));
    auto play = [&](double seconds) {
        const auto audio = Ramp(0, int64_t(48000 * seconds), 2);
        audio::StreamPutData(stream, audio.data(), uint32_t(audio.size() * 4));
        Rec().Pull(uint32_t(audio.size() * 4)); // as the stream reader does
    };
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    ASSERT_NE(Rec().CurrentCueSheet(), nullptr);
    Rec().OnStreamTitle(QStringLiteral("First"));
    play(2.5);
    Rec().OnStreamTitle(QStringLiteral("Second\r\nTRACK 99"));
    play(1.0);
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    Rec().OnStreamTitle(QStringLiteral("Third"));
    RecStop();
    EXPECT_EQ(Rec().CurrentCueSheet(), nullptr);
    EXPECT_EQ(ReadFileBytes(saveFolder + "/stream1.cue"),
        "\xEF\xBB\xBFREM DATE 2024\r\nREM COMMENT  \"Created in Kelvoro\"\r\nFILE \"stream1.mp3\" MP3\r\n"
        "  TRACK 01 AUDIO\r\n    TITLE \"First\"\r\n    INDEX 01 00:00:00\r\n"
        "  TRACK 02 AUDIO\r\n    TITLE \"Second  TRACK 99\"\r\n    INDEX 01 00:02:00\r\n");
    EXPECT_TRUE(ReadFileBytes(saveFolder + "/stream2.cue").contains("TITLE \"Third\"\r\n    INDEX 01 00:00:00"));
    audio::StreamFree(stream);
}

TEST_F(RecordingPathTest, SampleRatePlaceholdersIgnoreTheLocale)
{
    AddWasapiInput("in", 44100);
    UseWasapiInput("in");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Settings->SampleRate = 44100;
    Settings->curencprs = QStringLiteral("tee ::s.%SR.%SRh");
    Settings->SaveFilename = QStringLiteral("rate");
    ASSERT_TRUE(InitMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    RecStop();
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(QFileInfo::exists(saveFolder + "/rate.44.1.44100"));
}
