// The road of one recording over the scriptable back end: capture callback,
// recording mixer, file switch, real encoders, files and archive entries.
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QLocale>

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
                const int64_t now = RecState.RecordedBytes.load();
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
    ASSERT_TRUE(InitRecordingMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    constexpr int64_t kFrames = 48000 * 20;
    tb::QueueAudio(tb::Family::Wasapi, "ramp", Ramp(0, kFrames, 2));
    for (int split = 0; split < 5; ++split) {
        // A split whenever the file holds a second; the audio flows on meanwhile.
        ASSERT_TRUE(WaitUntil([] { return RecState.RecordedBytes.load() >= 48000 * 8; }));
        ASSERT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    }
    WaitForAudioToSettle();
    RecStop();
    ASSERT_TRUE(RecPipeline().WaitRetired(20000));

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

TEST_F(RecordingPathTest, StopMessageOfAReplacedEncoderIsIgnored)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->SaveFilename = QStringLiteral("f%sn");
    Settings->SerNumAutoIncrement = true;
    TdmMain dm(*clock, TdmMain::TTimerDrive::Manual);
    ASSERT_TRUE(InitRecordingMixer());
    ASSERT_TRUE(dm.StartRecording());
    const audio::Handle first = RecState.Encoder.load();
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    const audio::Handle second = RecState.Encoder.load();
    ASSERT_NE(first, second);
    dm.StopRecordingFor(first);
    EXPECT_TRUE(RecState.IsRecording()) << "a stale stop message stopped the new file";
    dm.StopRecordingFor(second);
    EXPECT_FALSE(RecState.IsRecording());
    EXPECT_FALSE(RecState.GetExpectedRecording());
}

TEST_F(RecordingPathTest, EncoderThatEndsByItselfStopsTheRecordingThroughTheWindowMessage)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    tb::QueueAudio(tb::Family::Wasapi, "in", Ramp(0, 48000 * 3, 2));
    // dd takes 64 KiB (about a third of a second) and ends.
    Settings->curencprs = QStringLiteral("dd of=::s bs=4096 count=16 iflag=fullblock status=none");
    TdmMain dm(*clock, TdmMain::TTimerDrive::Manual);
    std::vector<quint32> messages;
    QObject::connect(&dm, &TdmMain::WM_STOP_RECORDING, [&](quint32 enc) {
        messages.push_back(enc);
        dm.StopRecordingFor(enc);
    });
    int statusCalls = 0;
    dm.StatusCallback = [&] { ++statusCalls; };
    ASSERT_TRUE(InitRecordingMixer());
    ASSERT_TRUE(dm.StartRecording());
    const audio::Handle enc = RecState.Encoder.load();
    ASSERT_TRUE(WaitForLog("Encoder exited with an error. Please check recording format."));
    ASSERT_TRUE(WaitUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages, std::vector<quint32> {enc});
    EXPECT_EQ(RecState.Encoder.load(), 0u);
    EXPECT_EQ(statusCalls, 2); // the start and the stop
    ASSERT_EQ(ArchiveList.size(), 1);
    EXPECT_FALSE(ArchiveList.at(0).Pending);
    EXPECT_EQ(QFileInfo(ArchiveList.at(0).Filename).size(), 65536);
}

TEST_F(RecordingPathTest, NewFileThatCannotStartLeavesTheOldOneRecording)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->SaveFilename = QStringLiteral("n%sn");
    Settings->SerNumValue = QStringLiteral("7");
    Settings->SerNumAutoIncrement = true;
    ASSERT_TRUE(InitRecordingMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    const audio::Handle enc = RecState.Encoder.load();
    Settings->curencprs = QStringLiteral("kelvoro-no-such-encoder ::s");
    EXPECT_FALSE(RecStart(QStringLiteral("Recording started (split)")));
    EXPECT_TRUE(LogHas("Error starting encoder! Code: 2 (unable to open the file/invalid server address (2))"))
        << LogLines().join("\n").toStdString();
    EXPECT_EQ(RecState.Encoder.load(), enc);
    EXPECT_TRUE(RecState.IsRecording());
    EXPECT_TRUE(RecState.GetExpectedRecording());
    EXPECT_EQ(Settings->SerNumValue, "8") << "the failed file's serial number is given back";
    EXPECT_EQ(CountLog("Recording started (split)"), 0);

    // Without a mixer nothing starts either, and the archive is still saved.
    RecStop();
    audio::StreamFree(RecMixer.exchange(0));
    EXPECT_FALSE(RecStart(QStringLiteral("Recording started")));
    EXPECT_TRUE(
        LogHas(QStringLiteral("Error: source channel is not initialized (code: %1)").arg(audio::AUDIO_ERROR_HANDLE)));
    EXPECT_TRUE(QFileInfo::exists(ArchiveFileName()));
}

TEST_F(RecordingPathTest, CommandWithoutOutputFileLeavesNoArchiveEntry)
{
    AddWasapiInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("tee /dev/null");
    ASSERT_TRUE(InitRecordingMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    ASSERT_EQ(ArchiveList.size(), 1);
    EXPECT_TRUE(ArchiveList.at(0).Pending);
    RecStop();
    EXPECT_TRUE(ArchiveList.isEmpty());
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
    ASSERT_TRUE(InitRecordingMixer());
    const audio::Handle stream = audio::StreamCreatePush(48000, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    ASSERT_TRUE(audio::MixerStreamAddChannel(SourceChan.load(), stream, audio::MIXER_CHAN_DOWNMIX));
    auto play = [&](double seconds) {
        const auto audio = Ramp(0, int64_t(48000 * seconds), 2);
        audio::StreamPutData(stream, audio.data(), uint32_t(audio.size() * 4));
        std::vector<float> out(audio.size());
        audio::ChannelGetData(RecMixer.load(), out.data(), uint32_t(out.size() * 4));
    };
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    ASSERT_NE(CurrentCueSheet(), nullptr);
    OnStreamTitle(QStringLiteral("First"));
    play(2.5);
    OnStreamTitle(QStringLiteral("Second\r\nTRACK 99"));
    play(1.0);
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started (split)")));
    OnStreamTitle(QStringLiteral("Third"));
    RecStop();
    EXPECT_EQ(CurrentCueSheet(), nullptr);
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
    ASSERT_TRUE(InitRecordingMixer());
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    RecStop();
    ASSERT_TRUE(RecPipeline().WaitRetired(20000));
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(QFileInfo::exists(saveFolder + "/rate.44.1.44100"));
}
