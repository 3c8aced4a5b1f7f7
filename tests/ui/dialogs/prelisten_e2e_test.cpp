// Pre-listening against the real PulseAudio server of scripts/test-services:
// the archive browser plays and seeks a file Kelvoro recorded from the null
// sink's loopback, and the input monitor plays what Kelvoro receives on a
// second null sink, whose monitor the test records; neither plays into the
// output whose loopback is being recorded.
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/sink_recording.h"
#include "tests/support/test_support.h"
#include "ui/dialogs/archive_browser.h"
#include "ui/dialogs/position_bar.h"
#include "ui/dialogs/prelisten_device.h"
#include "ui/dialogs/prelisten_window.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QTreeView>

#include <thread>

using namespace kelvoro;
using namespace kelvoro::test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr const char* kMonitorSink = "kelvoro_prelisten";
constexpr const char* kRecordedSink = "kelvoro_prelisten_recorded";

class PrelistenE2E : public RecorderFixture {
protected:
    void SetUp() override
    {
        RecorderFixture::SetUp();
        QString err;
        ASSERT_TRUE(UseRealBackEnds(&err)) << err.toStdString();
        dm = std::make_unique<TdmMain>(SystemClock(), TdmMain::TTimerDrive::Manual);
        UseRecorderOf(*dm);
        dm->Init();
        module = LoadNullSink(kMonitorSink, {"rate=48000"});
        ASSERT_FALSE(module.isEmpty());
        Settings->SampleRate = 48000;
        Settings->SourceType = 0;
        Settings->DevType = 1;
        Settings->DevID = kNullMonitor;
        Settings->PlayDev = FindSink(kMonitorSink);
        ASSERT_GE(Settings->PlayDev, 2);
    }
    void TearDown() override
    {
        if (TPrelistenFrm* w = TPrelistenFrm::Instance()) {
            QPointer<TPrelistenFrm> guard(w);
            w->close();
            WaitUntil([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return guard.isNull();
            });
        }
        RecorderFixture::TearDown();
        dm.reset();
        if (!module.isEmpty())
            UnloadModule(module);
    }
    // The new sink appears in the device list once the server has told.
    static int FindSink(const QString& name) { return FindOutputDevice(name.toStdString(), seconds(5)); }
    bool PlayTone(double seconds, double freq, const char* sink = kNullSink)
    {
        const auto tone = MakeTone(48000, seconds, {freq, freq}, {0.5, 0.5});
        const QString file = root.filePath("tone.raw");
        if (!WriteFileBytes(file, QByteArray(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * 4))))
            return false;
        return RunProgram("pacat",
            {"--playback", "-d", sink, "--format=float32le", "--rate=48000", "--channels=2", "--raw", file});
    }
    // Records a tone played into the recorded sink as the archive's one file.
    void RecordToneFile(double seconds, const char* sink = kNullSink)
    {
        Settings->curencprs = "lame -r -s %SR -b 128 -a -m s - ::s";
        ASSERT_TRUE(InitMixer()) << LogLines().join('\n').toStdString();
        ASSERT_TRUE(WaitForFirstBlock()); // a file begins once its source delivers
        ASSERT_TRUE(dm->StartRecording());
        ASSERT_TRUE(PlayTone(seconds, 440.0, sink));
        dm->StopRecording();
        ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
        ASSERT_EQ(ArchiveList.size(), 1);
        ASSERT_FALSE(ArchiveList[0].Pending);
    }
    std::unique_ptr<TdmMain> dm;
    QString module;
};

TEST_F(PrelistenE2E, TheArchiveBrowserPlaysARecordingAndSeeksWithinATenthOfASecond)
{
    Settings->SaveFilename = QStringLiteral("archived");
    ASSERT_NO_FATAL_FAILURE(RecordToneFile(4.0));

    TArchiveFrm frm;
    frm.Init();
    frm.resize(700, 300);
    frm.show();
    frm.lvHistory->selectionModel()->setCurrentIndex(
        frm.Model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    frm.PlaySelected();
    const audio::Handle chan = frm.PlayChan();
    ASSERT_NE(chan, 0u) << "nothing plays";
    EXPECT_EQ(audio::ChannelIsActive(chan), audio::ACTIVE_PLAYING);
    ASSERT_TRUE(WaitUntil([&] { return audio::ChannelGetPosition(chan) > 0; }, seconds(3)));
    const double length = audio::ChannelBytes2Seconds(chan, audio::ChannelGetLength(chan));
    EXPECT_GT(length, 3.0);

    for (const double fraction : {0.75, 0.25}) {
        SCOPED_TRACE(fraction);
        const int x = int(fraction * (frm.TBar1->width() - 10));
        const QPointF p(x, frm.TBar1->height() / 2);
        QMouseEvent press(
            QEvent::MouseButtonPress, p, frm.TBar1->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frm.TBar1, &press);
        QMouseEvent release(
            QEvent::MouseButtonRelease, p, frm.TBar1->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(frm.TBar1, &release);
        const double target = frm.TBar1->value() / 1000.0 * length;
        const double landed = audio::ChannelBytes2Seconds(chan, audio::ChannelGetPosition(chan));
        EXPECT_NEAR(landed, target, 0.1);
        // It plays on from there.
        std::this_thread::sleep_for(milliseconds(300));
        frm.PlayerTimerTimer();
        const double later = audio::ChannelBytes2Seconds(chan, audio::ChannelGetPosition(chan));
        EXPECT_GT(later, landed);
        EXPECT_LT(later, landed + 1.0);
        EXPECT_NEAR(frm.TBar1->value(), later / length * 1000, 50);
    }
    frm.StopPlayback();
    EXPECT_EQ(frm.PlayChan(), 0u);
}

TEST_F(PrelistenE2E, TheInputMonitorPlaysWhatTheRecorderReceives)
{
    ASSERT_TRUE(InitMixer()) << LogLines().join('\n').toStdString();
    ShowPrelistenWindow(nullptr);
    TPrelistenFrm* w = TPrelistenFrm::Instance();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return w->lbStatus->text() == QStringLiteral("Playing input stream..."); }, seconds(5)))
        << w->lbStatus->text().toStdString();

    const QString capture = root.filePath("monitor.raw");
    const QByteArray monitor = QByteArray(kMonitorSink) + ".monitor";
    SinkRecording rec(capture, 2, monitor.constData());
    ASSERT_TRUE(rec.Recording()) << "parecord does not record the monitor sink";
    ASSERT_TRUE(PlayTone(1.5, 1000.0));
    // The monitor lags behind the input by its queue and the output's buffer:
    // wait until the part of the tone that is checked has come out. On a
    // loaded machine a stream on the way (the tone into the input, the
    // monitor's output) can fall behind for a moment, and its sink plays
    // silence meanwhile: that is left out.
    const auto heard = [](const std::vector<float>& interleaved) {
        return LoudPart(WithoutDropouts(Channel(interleaved, 2, 0)), 48000, 0.2, 0.8);
    };
    WaitUntil(
        [&] {
            const QByteArray raw = ReadFileBytes(capture);
            std::vector<float> sofar(size_t(raw.size()) / 4);
            memcpy(sofar.data(), raw.constData(), sofar.size() * 4);
            return !heard(sofar).empty();
        },
        seconds(15));
    const auto left = heard(rec.Stop());
    ASSERT_FALSE(left.empty()) << "the tone did not come out of the monitor";
    EXPECT_NEAR(ZeroCrossingFrequency(left, 48000), 1000.0, 10.0);
    EXPECT_NEAR(SinePeakFromRms(left), 0.5, 0.1);

    // Closing removes the tap and silences the monitor.
    const audio::Handle chan = w->Chan();
    w->close();
    EXPECT_EQ(TPrelistenFrm::Instance(), nullptr);
    EXPECT_EQ(audio::ChannelIsActive(chan), audio::ACTIVE_STOPPED);
}

TEST_F(PrelistenE2E, NothingIsPlayedIntoTheOutputWhoseLoopbackIsRecorded)
{
    // A sink of this test's own, so that nothing else plays into it.
    const QString recordedModule = LoadNullSink(kRecordedSink, {"rate=48000"});
    ASSERT_FALSE(recordedModule.isEmpty());
    const auto unload = qScopeGuard([&] { UnloadModule(recordedModule); });
    const int recordedSink = FindSink(kRecordedSink);
    ASSERT_GE(recordedSink, 2);
    Settings->DevID = QStringLiteral("%1.monitor").arg(kRecordedSink);
    Settings->SaveFilename = QStringLiteral("take");
    ASSERT_NO_FATAL_FAILURE(RecordToneFile(2.0, kRecordedSink)); // to pre-listen
    // The tone's end may still be on its way from the sink: the recorder
    // hears silence again before the next file starts.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const uint32_t level = State().GetLevel();
            return (level & 0xFFFF) < 100 && (level >> 16) < 100;
        },
        seconds(10)));

    audio::DeviceInfo info;
    ASSERT_TRUE(audio::GetDeviceInfo(recordedSink, &info));
    const QString refused = PrelistenRefusedText(QString::fromStdString(info.name));
    Settings->PlayDev = recordedSink;
    MessageBoxRecorder boxes;
    ASSERT_TRUE(WaitForFirstBlock());
    ASSERT_TRUE(dm->StartRecording());
    const QString file = ArchiveList.last().Filename;

    TArchiveFrm frm;
    frm.Init();
    frm.show();
    frm.lvHistory->selectionModel()->setCurrentIndex(
        frm.Model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    frm.PlaySelected();
    EXPECT_EQ(frm.PlayChan(), 0u);

    ShowPrelistenWindow(nullptr);
    EXPECT_TRUE(WaitUntil([&] { return TPrelistenFrm::Instance() == nullptr; }, seconds(5)))
        << "the input monitor did not close";
    QStringList texts;
    for (const ShownBox& box : boxes.Shown())
        texts << box.text;
    EXPECT_EQ(texts, QStringList({refused, refused}));

    // Longer than the tone: had it played, the recording would hold it.
    ASSERT_TRUE(WaitUntil([&] { return State().GetRecordedSeconds() >= 3; }, seconds(10)));
    dm->StopRecording();
    ASSERT_TRUE(Rec().Pipeline().WaitRetired(20000));
    const std::vector<int16_t> recorded = DecodeWithFfmpeg(file, 2, 48000);
    ASSERT_GT(recorded.size(), size_t(2 * 48000 * 2)) << file.toStdString();
    int peak = 0;
    for (const int16_t v : recorded)
        peak = std::max(peak, std::abs(int(v)));
    EXPECT_LT(peak, 300) << "what was pre-listened is in the recording";
    frm.StopPlayback();
    if (TPrelistenFrm* w = TPrelistenFrm::Instance())
        w->close();
}

TEST_F(PrelistenE2E, DefaultIsRefusedWhileTheDefaultOutputIsTheOneRecorded)
{
    // Whichever output is the default now, its loopback as the source.
    QByteArray out;
    ASSERT_TRUE(RunProgram("pactl", {"get-default-sink"}, &out));
    const QString defaultSink = QString::fromLatin1(out).trimmed();
    const int sink = FindSink(defaultSink);
    ASSERT_GE(sink, 2) << defaultSink.toStdString();
    audio::DeviceInfo info;
    ASSERT_TRUE(audio::GetDeviceInfo(sink, &info));
    Settings->DevID = defaultSink + QStringLiteral(".monitor");
    ArchiveList.append(TArchiveItem {45356.5, 10, root.filePath("any.mp3"), false, false});

    for (const int playDev : {1, sink}) {
        SCOPED_TRACE(playDev);
        Settings->PlayDev = playDev;
        EXPECT_EQ(PrelistenDeviceRecorded(), QString::fromStdString(info.name));
        MessageBoxRecorder boxes;
        TArchiveFrm frm;
        frm.Init();
        frm.lvHistory->selectionModel()->setCurrentIndex(
            frm.Model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        frm.PlaySelected();
        EXPECT_EQ(frm.PlayChan(), 0u);
        ASSERT_EQ(boxes.Shown().size(), 1);
        EXPECT_EQ(boxes.Shown()[0].text, PrelistenRefusedText(QString::fromStdString(info.name)));
    }
    // No sound, and another output, may play.
    for (const QString& other : {QString(), QString::fromLatin1(kMonitorSink)}) {
        Settings->PlayDev = other.isEmpty() ? 0 : FindSink(other);
        EXPECT_EQ(PrelistenDeviceRecorded(), QString()) << Settings->PlayDev;
    }
}

} // namespace
