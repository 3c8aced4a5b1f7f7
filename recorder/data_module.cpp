#include "recorder/data_module.h"

#include "core/base/paths.h"
#include "core/log/program_log.h"
#include "core/persist/object_text.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "core/settings/shared/settings_base.h"
#include "core/threads/main_thread.h"
#include "core/threads/threads.h"
#include "platform/audio/audio.h"
#include "platform/audio/device_list.h"
#include "platform/os/watchdog_socket.h"
#include "recorder/alerts/silence_alerts.h"
#include "recorder/archive/archive_index.h"
#include "recorder/archive/archive_repair.h"
#include "recorder/encoding/encoder_command.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/encoder_pipeline.h"
#include "recorder/recording/loss_report.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "recorder/recording/source_health.h"
#include "recorder/stream/stream_source.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace kelvoro {

TdmMain* dmMain = nullptr;
int CurrentScheduleSlot = -1;
TPlayerSettings* NetPlayerSettings = nullptr;

namespace {

// The stream source's network settings: a player settings object with its
// defaults, for the life of the program.
TPlayerSettings& DefaultNetPlayerSettings()
{
    static TPlayerSettings settings;
    return settings;
}

constexpr int kArchiveFirstMs = 2000;
// The recording watch: once a second, on the whole second the schedule's
// timers wake the program at, and four times a second, in step with its own
// openings, while the source is brought back or a file waits.
constexpr int kWatchMs = 1000;
constexpr int kBusyWatchMs = 250;
constexpr int kArchiveHourlyMs = 3600000;
constexpr int kStartRetryMs = 10000;
// Files still being finished at the close: the encoders' own stop bound.
constexpr int kStopWaitMs = 15000;

// Clears a re-entry flag on every way out of a handler.
struct TReentryGuard {
    explicit TReentryGuard(bool& flag)
        : FFlag(flag)
    {
        FFlag = true;
    }
    ~TReentryGuard() { FFlag = false; }
    bool& FFlag;
};

// The mark of a running program in the data folder, removed at a clean exit:
// a start that finds it knows the last run ended unexpectedly.
QString RunningMarkFile()
{
    return JoinPath(DataFolder, QStringLiteral("~running"));
}

// Nothing a timer's handler raises may leave the timer: it is logged instead.
void ReportTimerError(const std::exception& e)
{
    ReportError(QStringLiteral("Error in a recorder timer: %1").arg(QString::fromUtf8(e.what())));
}

bool ScheduleMarked(int slot)
{
    // A schedule of the wrong length reads as unmarked beyond its end.
    const QString& s = Settings->FSchedule;
    return slot >= 1 && slot <= s.size() && s.at(slot - 1) == QLatin1Char('1');
}

} // namespace

// ---- TLocalMinute --------------------------------------------------------------

const TLocalMinute::TFields& TLocalMinute::Now()
{
    const int64_t utc = FClock.UtcMs();
    if (utc >= FFromUtc && utc < FUntilUtc)
        return FFields;
    const QDateTime now = FClock.Now();
    const QTime t = now.time();
    FFields = {now.date().dayOfWeek(), t.hour(), t.minute()};
    // Offsets from UTC are whole minutes, so a local minute is a UTC minute.
    FFromUtc = now.toMSecsSinceEpoch() - (int64_t(t.second()) * 1000 + t.msec());
    FUntilUtc = FFromUtc + 60000;
    return FFields;
}

// ---- TdmMain ------------------------------------------------------------------

TdmMain::TdmMain(TClock& clock, TTimerDrive drive, QObject* parent)
    : QObject(parent)
    , ArchiveChecker(clock, drive, kArchiveFirstMs, true, [this] { ArchiveCheckerTimer(); }, ReportTimerError)
    , SilenceChecker(
          clock, drive, 1000, false, [this] { SilenceCheckerTimer(); }, ReportTimerError, TClockTimer::TAlign::Utc)
    , HourChecker(
          clock, drive, 1000, false, [this] { HourCheckerTimer(); }, ReportTimerError, TClockTimer::TAlign::Utc)
    , SplitChecker(
          clock, drive, 1000, false, [this] { SplitCheckerTimer(); }, ReportTimerError, TClockTimer::TAlign::Utc)
    , RecordingWatch(
          clock, drive, kWatchMs, false, [this] { RecordingWatchTimer(); }, ReportTimerError, TClockTimer::TAlign::Utc)
    , FClock(clock)
    , FRecorder(std::make_unique<Recorder>(clock))
    , FHealth(std::make_unique<TSourceHealth>(*FRecorder, clock))
{
    dmMain = this;
    if (!NetPlayerSettings)
        NetPlayerSettings = &DefaultNetPlayerSettings();
    connect(FRecorder.get(), &Recorder::EncoderDied, this, &TdmMain::WM_STOP_RECORDING);
    connect(FRecorder.get(), &Recorder::FolderLost, this, &TdmMain::OnFolderLost);
    connect(FRecorder.get(), &Recorder::SerialNumberAdvanced, this, &StoreAdvancedSerialNumber,
        Qt::DirectConnection);
    connect(FHealth.get(), &TSourceHealth::RecordingChanged, this, &TdmMain::DoStatusCallback);
    // The first sample of the first file since the start ends the stretch
    // the restart line tells.
    connect(FRecorder.get(), &Recorder::FileStarted, this, [this](const QString&, double startSecs) {
        if (FRestartReport.FileStarted(startSecs))
            TryLogRestart();
    });
    SilenceCheck = &DoCheckSilence;
    RecordingWatch.StartOnNextBoundary();
}

TdmMain::~TdmMain()
{
    if (FRepairThread.joinable())
        FRepairThread.join();
    audio::SetDeviceFailureHandler({});
    RemoveAudioLossReport();
    FreeSilenceCheck();
    if (dmMain == this)
        dmMain = nullptr;
}

void TdmMain::Init()
{
    CurrentScheduleSlot = -1;
    ReadFirstDayOfWeek();
    TRecState& state = FRecorder->State();
    InitSilenceCheck(
        FClock, *Settings, {[&state] { return state.GetLevel(); }, [&state] { return state.GetExpectedRecording(); }});
    audio::SetDeviceFailureHandler([self = QPointer<TdmMain>(this)](
                                       audio::DeviceFamily family, int device, int code, const std::string& message) {
        ReportError(QStringLiteral("Input device error: %1 (code=%2).").arg(QString::fromStdString(message)).arg(code));
        QueueToMainThread([self, family, device] {
            if (self)
                self->FHealth->DeviceFailed(family, device);
        });
    });
    InstallAudioLossReport(*FRecorder);
}

void TdmMain::Start(TLogView* ALogCtrl)
{
    LoadArchive();
    Log = new TKVLog(ALogCtrl, JoinPath(DataFolder, QStringLiteral("Log.txt")));
    Log->Add(QStringLiteral("Kelvoro started"));
    for (const QString& notice : TakeStartupNotices())
        Log->Add(notice);
    FRestartReport.SetStart(os::ArgumentAt(os::ProgramArguments(), 1) == os::kResumeSwitch,
                            QFileInfo::exists(RunningMarkFile()));
    QFile mark(RunningMarkFile());
    if (!mark.open(QIODevice::WriteOnly))
        AddLog(QStringLiteral("Error: %1 cannot be written: %2").arg(RunningMarkFile(), mark.errorString()));
    StartArchiveRepair();
}

void TdmMain::StartArchiveRepair()
{
    QList<TUnfinishedFile> files = FindUnfinishedArchiveFiles();
    // Only a run that did not end cleanly (its mark is still there) ended
    // unexpectedly: a file that holds nothing says nothing about that.
    const bool unexpected = FRestartReport.Unexpected();
    if (files.isEmpty() && !unexpected)
        return;
    FRestartReport.BeginMeasuring();
    // Measuring may read whole files and loads the decoders: off the main
    // thread, so recording starts without waiting for it, and only once the
    // event loop runs, after the start-up has opened the source and begun
    // the first file; at a lower priority than the recording's threads.
    QPointer<TdmMain> self(this);
    const auto measure = [self, unexpected](QList<TUnfinishedFile> files) {
        TVXThread::NameThreadForDebugging("ArchiveRepair");
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, id_t(::gettid()), std::min(nice + 5, 19));
        for (TUnfinishedFile& f : files)
            MeasureUnfinishedFile(f);
        QueueToMainThread([self, unexpected, files] {
            if (!self)
                return;
            SettleUnfinishedArchiveFiles(files);
            self->FRestartReport.Repaired(LastRecordedAudioEnd(files), unexpected);
            self->TryLogRestart();
        });
    };
    QMetaObject::invokeMethod(
        this, [this, measure, files = std::move(files)] { FRepairThread = std::thread(measure, files); },
        Qt::QueuedConnection);
}

void TdmMain::TryLogRestart()
{
    const QString line = FRestartReport.TakeLine();
    if (!line.isEmpty())
        AddLog(line);
}

void TdmMain::Stop()
{
    if (FRepairThread.joinable())
        FRepairThread.join();
    ProcessMainThreadQueue(); // settles what the repair measured
    FRecorder->Pipeline().WaitRetired(kStopWaitMs);
    try {
        SaveArchive();
    } catch (const EPersistError& e) {
        AddLog(QStringLiteral("Error saving the archive index: %1").arg(e.Message()));
    }
    // The clean exit: the next start finds no mark.
    QFile::remove(RunningMarkFile());
}

bool TdmMain::StartNewFile(const QString& reason)
{
    return FHealth->RequestFile(reason);
}

bool TdmMain::StartRecording()
{
    const bool result = StartNewFile(QStringLiteral("Recording started"));
    DoStatusCallback();
    return result;
}

void TdmMain::StopRecording()
{
    FHealth->StopRecording();
    DoStatusCallback();
}

void TdmMain::StopRecordingFor(quint32 encoder)
{
    if (encoder == 0 || encoder != FRecorder->State().Encoder.load())
        return; // an encoder already replaced by a later file
    // The recording was wanted: a new file with a new encoder follows as
    // soon as the save folder can take it, not at the next split (which may
    // be an hour away).
    const QString file = FRecorder->State().ArchiveData.Filename;
    FHealth->EncoderEnded(file);
    DoStatusCallback();
}

bool TdmMain::ResumeWanted() const
{
    return FHealth->ResumeWanted();
}

void TdmMain::RecordingWatchTimer()
{
    FRecorder->WatchRecording();
    FlushAudioLossReports(*FRecorder);
    TryLogRestart();
    FHealth->Check();
    if (FHealth->Busy())
        RecordingWatch.SetInterval(kBusyWatchMs, TClockTimer::TAlign::None);
    else
        RecordingWatch.SetInterval(kWatchMs, TClockTimer::TAlign::Utc);
}

void TdmMain::DoStatusCallback()
{
    if (StatusCallback)
        StatusCallback();
}

RecorderSettings TdmMain::RecorderSettingsNow()
{
    // A recognised encoder names the extension of the files it writes.
    if (const QString ext = ParseEncoderCommand(Settings->curencprs).Extension; !ext.isEmpty())
        Settings->curencext = ext;
    RecorderSettings s = RecorderSettings::From(*Settings);
    s.playerSettings = NetPlayerSettings;
    return s;
}

void TdmMain::ApplySettings()
{
    FRecorder->ApplySettings(RecorderSettingsNow());
}

bool TdmMain::OpenSource()
{
    ApplySettings();
    return FRecorder->InitMixer();
}

void StoreAdvancedSerialNumber(const QString& serial)
{
    if (!Settings)
        return;
    Settings->SerNumValue = serial;
    Settings->Save(true);
}

int64_t GetSaveFolderFreeSpace()
{
    return Settings ? GetFolderFreeSpace(Settings->SaveFolder) : 0;
}

void TdmMain::AddLog(const QString& s)
{
    if (Log)
        Log->Add(s);
    else
        ReportError(s);
}

void TdmMain::HourCheckerTimer()
{
    if (InHourCheckerTimer)
        return;
    TReentryGuard guard(InHourCheckerTimer);
    const TLocalMinute::TFields& now = FLocalMinute.Now();
    const int hour = now.Hour;
    const int weekday = now.DayOfWeek % 7; // Sunday 0
    const int slot = GetScheduleIndex(weekday + 1, hour + 1, false);
    if (slot == CurrentScheduleSlot)
        return; // an hour already handled, even when unmarked since
    if (ScheduleMarked(slot)) {
        const int64_t tick = int64_t(FClock.TickMs());
        if (tick - LastStartRecordAttempt <= kStartRetryMs)
            return;
        AddLog(QString::asprintf("Recording hour %.2d:00-%.2d:00", hour, (hour + 1) % 24));
        LastStartRecordAttempt = tick;
        const bool adopt = (FRecorder->State().IsRecording() && !Settings->SplitRecords) || StartRecording();
        if (adopt) {
            CurrentScheduleSlot = slot;
            LastSplitMinute = now.Minute;
        }
    } else if (CurrentScheduleSlot != -1) {
        CurrentScheduleSlot = -1;
        AddLog(QStringLiteral("Recording stopped (scheduler)"));
        StopRecording();
    }
}

void TdmMain::SplitCheckerTimer()
{
    if (InSplitCheckerTimer || CurrentScheduleSlot == -1 || !Settings->SplitRecords)
        return;
    TReentryGuard guard(InSplitCheckerTimer);
    const int m = FLocalMinute.Now().Minute;
    const int every = std::clamp(Settings->iSplitMin, 1, 60);
    if (m != 0 && m != LastSplitMinute && m % every == 0) {
        StartNewFile(QStringLiteral("Recording started (split)"));
        DoStatusCallback();
        LastSplitMinute = m; // also after a failed start: no second try this minute
    }
}

void TdmMain::ArchiveCheckerTimer()
{
    if (InArchiveCheckerTimer)
        return;
    if (!Settings->RecDeleteOld) {
        // Nothing to clean up: the timer keeps looking every 2 s for the
        // setting, but on whole seconds, where the one-second checks wake the
        // thread anyway, instead of with a wake-up of its own.
        if (ArchiveChecker.Interval() == kArchiveFirstMs)
            ArchiveChecker.SetInterval(kArchiveFirstMs, TClockTimer::TAlign::Utc);
        return;
    }
    TReentryGuard guard(InArchiveCheckerTimer);
    // Hourly from the first clean-up on: an hour after it, not on whole hours.
    if (ArchiveChecker.Interval() == kArchiveFirstMs)
        ArchiveChecker.SetInterval(kArchiveHourlyMs, TClockTimer::TAlign::None);
    const double now = DateTimeToDays(FClock.Now());
    for (qsizetype i = ArchiveList.size() - 1; i >= 0; --i) {
        const double dt = ArchiveList.at(i).DT;
        // An entry whose date is unknown is never taken for an old one.
        if (dt <= 0)
            continue;
        if (DaysBetween(now, dt) > Settings->RecLifetime)
            DeleteArchiveItem(int(i), false);
    }
}

void TdmMain::SilenceCheckerTimer()
{
    if (SilenceCheck)
        SilenceCheck();
}

void TdmMain::AdvanceTimers(TTestClock& clock, int64_t ms)
{
    const uint64_t end = clock.TickMs() + uint64_t(std::max<int64_t>(ms, 0));
    TClockTimer* timers[] = {&ArchiveChecker, &SilenceChecker, &HourChecker, &SplitChecker, &RecordingWatch};
    for (;;) {
        TClockTimer* next = nullptr;
        for (TClockTimer* t : timers)
            if (t->Enabled() && (!next || t->DueTick() < next->DueTick()))
                next = t;
        const uint64_t now = clock.TickMs();
        if (!next || next->DueTick() > end) {
            clock.Advance(int64_t(end - now));
            return;
        }
        if (next->DueTick() > now)
            clock.Advance(int64_t(next->DueTick() - now));
        next->Fire();
    }
}

void TdmMain::OnFolderLost(const QString& file)
{
    AddLog(
        QStringLiteral("The folder of %1 was removed while recording; recording continues in a new file.").arg(file));
    StartNewFile(QStringLiteral("Recording started (after folder loss)"));
    DoStatusCallback();
}

} // namespace kelvoro
