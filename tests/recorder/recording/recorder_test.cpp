// Recorder objects side by side: each with its own source, mixer, files,
// level and signals, over the scriptable back end.
#include "core/settings/logger_ini.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "platform/audio/config.h"
#include "recorder/recording/kept_output.h"
#include "recorder/recording/recorder.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace kelvoro;
using namespace kelvoro::test;
namespace tb = kelvoro::audio::testbackend;

namespace {

using RecorderTest = RecorderFixture;

std::vector<int16_t> ReadS16(const QString& file)
{
    const QByteArray bytes = ReadFileBytes(file);
    std::vector<int16_t> out(size_t(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

} // namespace

TEST_F(RecorderTest, TwoRecordersRecordTheirOwnSourcesSideBySide)
{
    // One records a WASAPI-style input, the other a recording device, each
    // into files of its own.
    AddWasapiInput("one");
    tb::TestDevice dev;
    dev.family = tb::Family::Record;
    dev.id = "two";
    dev.name = "Second input";
    tb::AddDevice(dev);
    Settings->SampleRate = 48000;
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->curencext = QStringLiteral("raw");

    Recorder a(*clock), b(*clock);
    UseWasapiInput("one");
    a.ApplySettings(RecorderSettings::From(*Settings));
    ASSERT_TRUE(a.InitMixer()) << LogLines().join("\n").toStdString();
    Settings->DevType = 0;
    Settings->DevID = QStringLiteral("two");
    Settings->DevName = QStringLiteral("Second input");
    b.ApplySettings(RecorderSettings::From(*Settings));
    ASSERT_TRUE(b.InitMixer());
    EXPECT_NE(a.Mixer(), b.Mixer());
    EXPECT_EQ(a.SourceDevType(), 1);
    EXPECT_EQ(b.SourceDevType(), 0);

    Settings->SaveFilename = QStringLiteral("a");
    a.ApplySettings(RecorderSettings::From(*Settings));
    ASSERT_TRUE(a.Start(QStringLiteral("Recording started")));
    Settings->SaveFilename = QStringLiteral("b");
    b.ApplySettings(RecorderSettings::From(*Settings));
    ASSERT_TRUE(b.Start(QStringLiteral("Recording started")));
    EXPECT_NE(a.State().Encoder.load(), b.State().Encoder.load());

    constexpr int64_t kFrames = 48000;
    tb::QueueAudio(tb::Family::Wasapi, "one", Ramp(0, kFrames, 2));
    tb::QueueAudio(tb::Family::Record, "two", std::vector<float>(size_t(kFrames) * 2, 0.25f));
    ASSERT_TRUE(WaitUntil([&] {
        return a.State().RecordedBytes.load() >= kFrames * 8 && b.State().RecordedBytes.load() >= kFrames * 8;
    }));
    // The level is the last block's peak: frame 47999 holds 15231 (and its negative).
    EXPECT_EQ(a.State().GetLevel(), (15231u << 16) | 15231u);
    EXPECT_EQ(b.State().GetLevel(), (8192u << 16) | 8192u);
    EXPECT_EQ(a.State().GetRecordedSeconds(), 1);

    a.Stop();
    b.Stop();
    ASSERT_TRUE(a.Pipeline().WaitRetired(20000));
    ASSERT_TRUE(b.Pipeline().WaitRetired(20000));
    const std::vector<int16_t> ramp = ReadS16(saveFolder + "/a.raw");
    ASSERT_EQ(ramp.size(), size_t(kFrames) * 2);
    size_t wrong = 0;
    for (int64_t f = 0; f < kFrames; ++f)
        wrong += ramp[size_t(2 * f)] != f % 32768 || ramp[size_t(2 * f + 1)] != -(f % 32768);
    EXPECT_EQ(wrong, 0u);
    const std::vector<int16_t> flat = ReadS16(saveFolder + "/b.raw");
    ASSERT_EQ(flat.size(), size_t(kFrames) * 2);
    EXPECT_EQ(std::count(flat.begin(), flat.end(), int16_t(8192)), int64_t(flat.size()));
}

TEST_F(RecorderTest, EventsReachOnlyTheRecorderTheyHappenedTo)
{
    AddWasapiInput("one");
    UseWasapiInput("one");
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->curencext = QStringLiteral("raw");
    Recorder a(*clock), b(*clock);
    a.ApplySettings(RecorderSettings::From(*Settings));
    ASSERT_TRUE(a.InitMixer()) << LogLines().join("\n").toStdString();
    QStringList aLost, bLost;
    std::vector<quint32> aDied, bDied;
    QObject::connect(&a, &Recorder::FolderLost, [&](const QString& f) { aLost << f; });
    QObject::connect(&b, &Recorder::FolderLost, [&](const QString& f) { bLost << f; });
    QObject::connect(&a, &Recorder::EncoderDied, [&](quint32 e) { aDied.push_back(e); });
    QObject::connect(&b, &Recorder::EncoderDied, [&](quint32 e) { bDied.push_back(e); });

    // A file in a folder of its own, which goes while it is recorded.
    Settings->SaveFilename = QStringLiteral("sub/a");
    a.ApplySettings(RecorderSettings::From(*Settings));
    ASSERT_TRUE(a.Start(QStringLiteral("Recording started")));
    const QString file = a.State().ArchiveData.Filename;
    tb::QueueAudio(tb::Family::Wasapi, "one", Ramp(0, 4800, 2));
    // The file's hidden second name comes a moment after the file: made
    // while the folder is being removed, it would keep the folder.
    const QString hidden = KeepLinkName(file, 0);
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(file) && QFileInfo::exists(hidden); }));
    a.WatchRecording();
    EXPECT_TRUE(aLost.isEmpty());
    ASSERT_TRUE(QDir(saveFolder + "/sub").removeRecursively());
    a.WatchRecording();
    b.WatchRecording();
    EXPECT_EQ(aLost, QStringList {file});
    a.Stop();
    ASSERT_TRUE(a.Pipeline().WaitRetired(20000));

    // An encoder that ends by itself is told with its handle.
    Settings->curencprs = QStringLiteral("sh -c \"exit 3\"");
    Settings->SaveFilename = QStringLiteral("b");
    a.ApplySettings(RecorderSettings::From(*Settings));
    ASSERT_TRUE(a.Start(QStringLiteral("Recording started")));
    const audio::Handle encoder = a.State().Encoder.load();
    ASSERT_TRUE(WaitUntil([&] {
        ProcessMainThreadQueue();
        return !aDied.empty();
    }));
    EXPECT_EQ(aDied, std::vector<quint32> {encoder});
    EXPECT_TRUE(bDied.empty());
    EXPECT_TRUE(bLost.isEmpty());
    a.Stop();
    ASSERT_TRUE(a.Pipeline().WaitRetired(20000));
}

// Applied settings reach the next file at once; the mixer and the source
// keep the settings they were built from until they are built again.
TEST_F(RecorderTest, AppliedSettingsReachTheNextFileAndTheSourceOnlyWhenItIsBuiltAgain)
{
    AddWasapiInput("one");
    AddWasapiInput("two");
    UseWasapiInput("one");
    Settings->SampleRate = 48000;
    Settings->curencprs = QStringLiteral("tee ::s");
    Settings->curencext = QStringLiteral("raw");
    Settings->SaveFilename = QStringLiteral("before");
    ASSERT_TRUE(InitMixer()) << LogLines().join("\n").toStdString();
    const uint64_t generation = Rec().SourceGeneration();

    UseWasapiInput("two");
    Settings->SampleRate = 44100;
    Settings->SaveFilename = QStringLiteral("after");
    ApplySettings();
    EXPECT_EQ(Rec().SourceGeneration(), generation) << "nothing running was changed";
    EXPECT_EQ(Rec().SourceConfig().devId, QStringLiteral("one"));
    EXPECT_EQ(State().BytesPerSecond.load(), 8 * 48000);
    ASSERT_TRUE(RecStart(QStringLiteral("Recording started")));
    EXPECT_EQ(State().ArchiveData.Filename, saveFolder + "/after.raw");
    RecStop();

    ASSERT_TRUE(Rec().InitMixer());
    EXPECT_GT(Rec().SourceGeneration(), generation);
    EXPECT_EQ(Rec().SourceConfig().devId, QStringLiteral("two"));
    EXPECT_EQ(State().BytesPerSecond.load(), 8 * 44100);
}

// Captured audio comes in quick steps while a level meter on the screen or
// the input monitor follows it, and in longer ones otherwise; a recorder
// that goes leaves the quick pace to the next.
TEST_F(RecorderTest, CaptureIsRelaxedOnlyWhileNeitherAMeterNorTheMonitorFollowsIt)
{
    struct TNoTap : RecorderTap {
        void TakeBlock(const float*, uint32_t) override { }
    } tap;
    const auto relaxed = [] { return audio::GetConfig(audio::CONFIG_REC_RELAXED); };
    {
        Recorder r(*clock);
        struct TStep {
            const char* what;
            std::function<void()> act;
            int64_t relaxed;
        };
        const TStep steps[] = {
            {"the window hidden", [&] { r.SetLevelWatched(false); }, 1},
            {"the monitor listens", [&] { r.SetTap(&tap); }, 0},
            {"the window shown as well", [&] { r.SetLevelWatched(true); }, 0},
            {"the monitor closed", [&] { r.SetTap(nullptr); }, 0},
            {"the window hidden again", [&] { r.SetLevelWatched(false); }, 1},
        };
        for (const TStep& s : steps) {
            SCOPED_TRACE(s.what);
            s.act();
            EXPECT_EQ(relaxed(), s.relaxed);
        }
    }
    EXPECT_EQ(relaxed(), 0) << "the recorder that went left it relaxed";
}
