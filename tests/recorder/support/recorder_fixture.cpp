#include "tests/recorder/support/recorder_fixture.h"

#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "platform/os/secrets.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/loss_report.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "recorder/stream/stream_source.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>

namespace kelvoro::test {

void RecorderFixture::SetUp()
{
    ASSERT_TRUE(root.isValid());
    // The local time zone named once, so the C library does not look at
    // /etc/localtime again for every local time the simulated clock reads.
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", ":/etc/localtime");
        setTz = true;
    }
    programFolder = root.filePath(QStringLiteral("prog"));
    saveFolder = root.filePath(QStringLiteral("rec"));
    ASSERT_TRUE(QDir().mkpath(programFolder));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("xdgdata"))));
    SetSecretKeyFilePathForTesting(root.filePath(QStringLiteral("config/secret.key")));
    backend = std::make_unique<audio::testbackend::Scope>();
    clock = std::make_unique<TTestClock>(QDateTime(QDate(2024, 3, 4), QTime(13, 59, 0)));
    ownRecorder = std::make_unique<Recorder>(*clock);
    // Serial numbers go back into the settings, as with the data module's recorder.
    QObject::connect(ownRecorder.get(), &Recorder::SerialNumberAdvanced, &StoreAdvancedSerialNumber);
    recorder = ownRecorder.get();
    InitProgramFolder(programFolder);
    InitRecorderSettings();
    Settings->SaveFolder = saveFolder;
    Settings->SaveFilename = QStringLiteral("%y-%m-%d %hh-%mm-%ss");
    Settings->SerNumAutoIncrement = false;
    ArchiveList.clear();
    ResetAudioLossReports(Rec());
    ProgramClosing = false;
    Log = new TKVLog(&view, root.filePath(QStringLiteral("Log.txt")));
}

void RecorderFixture::UseRecorderOf(TdmMain& dm)
{
    recorder = &dm.GetRecorder();
    // The fixture's own again once the data module (and its recorder) went.
    QObject::connect(&dm, &QObject::destroyed, [this, gone = recorder] {
        if (recorder == gone)
            recorder = ownRecorder.get();
    });
}

void RecorderFixture::ApplySettings()
{
    Rec().ApplySettings(TdmMain::RecorderSettingsNow());
}

bool RecorderFixture::InitMixer()
{
    ApplySettings();
    return Rec().InitMixer();
}

bool RecorderFixture::RecStart(const QString& reason)
{
    return Rec().Start(reason);
}

void RecorderFixture::RecStop()
{
    Rec().Stop();
}

void RecorderFixture::StopAll()
{
    Rec().Stop();
    Rec().StopNetReader();
    Rec().FreeSource(false);
    Rec().Pipeline().WaitRetired(20000);
    ProcessMainThreadQueue();
}

void RecorderFixture::TearDown()
{
    ProgramClosing = true;
    StopAll();
    ProgramClosing = false;
    SetLowDiskSpaceLimitForTesting(0);
    delete Log;
    Log = nullptr;
    ArchiveList.clear();
    FreeRecorderSettings();
    recorder = nullptr;
    ownRecorder.reset();
    backend.reset();
    SetSecretKeyFilePathForTesting(QString());
    qunsetenv("XDG_DATA_HOME");
    if (setTz)
        qunsetenv("TZ");
}

QStringList RecorderFixture::LogLines()
{
    ProcessMainThreadQueue();
    return view.lines;
}

bool RecorderFixture::LogHas(const QString& line)
{
    return LogLines().contains(line);
}

bool RecorderFixture::WaitForLog(const QString& line, int timeoutMs)
{
    return WaitUntil([&] { return LogHas(line); }, std::chrono::milliseconds(timeoutMs));
}

int RecorderFixture::CountLog(const QString& line)
{
    return int(LogLines().count(line));
}

QStringList RecorderFixture::LogSince(int from)
{
    return LogLines().mid(from);
}

namespace {

audio::testbackend::TestDevice WasapiInput(const std::string& id, int rate, int channels, int intervalMs)
{
    audio::testbackend::TestDevice d;
    d.family = audio::testbackend::Family::Wasapi;
    d.id = id;
    d.name = "Test input " + id;
    d.flags = audio::backend::DEVFLAG_ENABLED | audio::backend::DEVFLAG_INPUT;
    d.rate = rate;
    d.channels = channels;
    d.intervalMs = intervalMs;
    return d;
}

} // namespace

void RecorderFixture::AddWasapiInput(const std::string& id, int rate, int channels, int intervalMs)
{
    audio::testbackend::AddDevice(WasapiInput(id, rate, channels, intervalMs));
}

void RecorderFixture::AddDeliveringInput(const std::string& id)
{
    audio::testbackend::TestDevice d = WasapiInput(id, 48000, 2, 10);
    d.loop = true;
    audio::testbackend::AddDevice(d);
    audio::testbackend::QueueAudio(d.family, id, std::vector<float>(size_t(d.rate / 100 * d.channels), 0.0f));
}

bool RecorderFixture::WaitForFirstBlock()
{
    return WaitUntil([this] { return Rec().LastBlockTick() >= 0; });
}

void RecorderFixture::UseWasapiInput(const std::string& id)
{
    Settings->SourceType = 0;
    Settings->DevType = 1;
    Settings->DevID = QString::fromStdString(id);
    Settings->DevName = QStringLiteral("Test input ") + QString::fromStdString(id);
}

void RecorderFixture::RecordHeaderedInputOnEmptySchedule()
{
    AddDeliveringInput("in");
    UseWasapiInput("in");
    Settings->curencprs = QStringLiteral("sh -c \"echo h >$0 && exec cat >>$0\" ::s");
    Settings->curencext = QStringLiteral("raw");
    Settings->FSchedule = QString(kScheduleLength, QLatin1Char('0'));
}

QStringList RecorderFixture::SavedFiles()
{
    QStringList out;
    QDirIterator it(saveFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(saveFolder).relativeFilePath(it.next());
    out.sort();
    return out;
}

std::vector<float> Ramp(int64_t startFrame, int64_t frames, int channels)
{
    std::vector<float> out(size_t(frames * channels));
    for (int64_t f = 0; f < frames; ++f) {
        const int v = int((startFrame + f) % 32768);
        out[size_t(f * channels)] = float(v) / 32768.0f;
        if (channels > 1)
            out[size_t(f * channels + 1)] = float(-v) / 32768.0f;
    }
    return out;
}

std::vector<int16_t> DecodeWithFfmpeg(const QString& file, int channels, int rate)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-f"),
            QStringLiteral("s16le"), QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-ar"),
            QString::number(rate), QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return {};
    const QByteArray raw = p.readAllStandardOutput();
    std::vector<int16_t> out(size_t(raw.size()) / 2);
    if (!out.empty()) // a file that decodes to nothing has no buffer to copy into
        std::memcpy(out.data(), raw.constData(), out.size() * 2);
    return out;
}

} // namespace kelvoro::test
