#pragma once
// TdmMain: the recorder's clock and front door. Its timers run the weekly
// hour schedule (HourChecker) and the cutting of scheduled recordings into
// pieces of iSplitMin minutes (SplitChecker), both just after every whole
// second of the wall clock, so an hour or a piece starts within a few
// milliseconds of its minute while the thread wakes once a second; the age
// clean-up of the archive (ArchiveChecker, first after 2 s, then hourly; while
// the clean-up is off it looks for it every 2 s on whole seconds) and the
// silence check (SilenceChecker, 1000 ms); a fifth one watches the file
// being recorded and runs the source health (once a second, four times a
// second while the source is brought back or a file waits). Its public calls
// are what the main window and the dialogs use to start the engine and to
// start and stop recording; it tells the window about every start, split and
// stop through StatusCallback, and about an encoder that died through the
// signal WM_STOP_RECORDING. It owns the program's recorder (recorder.h), made on
// its clock, hears the recorder's signals and hands the recorder by reference
// (GetRecorder) to the windows that show or drive it. Main thread.
//
// Every timer rule reads the clock given at construction. With the Qt drive
// the timers are QTimers; with the manual drive nothing ticks by itself and
// a test moves its TTestClock with AdvanceTimers, which fires every timer
// when it falls due, so a week of schedule runs in seconds.
#include "core/threads/clock.h"
#include "core/threads/clock_timer.h"
#include "platform/audio/handles.h"
#include "recorder/recording/recorder.h"
#include "recorder/restart_report.h"

#include <QObject>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kelvoro {

class TLogView;
class TSourceHealth;
class TPlayerSettings;

// The local weekday, hour and minute the schedule and the splits look at,
// worked out from the clock's local time once per local minute. The ticks in
// between only read the clock's UTC time and compare it with the minute's
// bounds: no time-zone lookup on a fast timer. Leaving the bounds (the next
// minute, a clock set forward or back) works the local time out afresh, so a
// change of the UTC offset (daylight saving time) counts from the minute it
// takes effect.
class TLocalMinute {
public:
    struct TFields {
        int DayOfWeek = 0; // 1 = Monday ... 7 = Sunday
        int Hour = 0;
        int Minute = 0;
    };
    explicit TLocalMinute(TClock& clock)
        : FClock(clock)
    {
    }
    const TFields& Now();

private:
    TClock& FClock;
    TFields FFields;
    int64_t FFromUtc = 0; // the cached minute: [FFromUtc, FUntilUtc)
    int64_t FUntilUtc = 0;
};

class TdmMain : public QObject {
    Q_OBJECT
public:
    using TTimerDrive = TClockTimer::TDrive;
    using TStatusCallback = std::function<void()>;

    explicit TdmMain(TClock& clock = SystemClock(), TTimerDrive drive = TTimerDrive::Qt, QObject* parent = nullptr);
    ~TdmMain() override;

    // Called once by the main window's creation: CurrentScheduleSlot -1, the
    // week's first day from the locale, the device lookups of the settings, the silence check on the
    // recording state, the report of input devices that fail and the log
    // of lost audio.
    void Init();
    // Called once by the main window's deferred set-up with its log view:
    // loads the archive index, creates the program log (Log) on the view,
    // logs "Kelvoro started" and the start-up notices of the settings, and
    // settles on a worker the files an earlier run left unfinished (see
    // archive_repair.h). It marks the data folder as in use by a running
    // program (Stop removes the mark: a clean exit). When the last run left
    // its mark behind, or the watchdog restarted the program, one line tells
    // the restart and, once recording has resumed, the stretch of audio
    // missing since the newest file's audio ended. The window frees the log.
    void Start(TLogView* ALogCtrl);
    // Called at the main window's close: waits (at most the encoders' stop
    // bound) for the files still being finished, saves the archive index and
    // removes the running program's mark.
    void Stop();
    // Asks for a new file ("Recording started"), then the status callback.
    // The file begins at once while the source delivers; otherwise it
    // begins when the source does (see source_health.h) and the result is
    // true.
    bool StartRecording();
    // RecStop, then the status callback.
    void StopRecording();
    // The window's handler of WM_STOP_RECORDING: stops the recording only
    // when encoder is still the current file's (a stale message is ignored).
    // A recording that was wanted goes on in a new file once the save folder
    // can take one (see source_health.h).
    void StopRecordingFor(quint32 encoder);
    // A file is wanted and waited for (its source, or a fault).
    bool ResumeWanted() const;
    void DoStatusCallback();
    // The recorder's settings as a value, made from the program's settings
    // (and the stream source's network settings). On the way a recognised
    // encoder command's file extension is stored in the settings
    // (curencext), as a new recording format takes effect.
    static RecorderSettings RecorderSettingsNow();
    // Hands the program's settings to the recorder (RecorderSettingsNow):
    // after every change of the settings, so that the next file is made
    // with them. The mixer and the source are not touched (see OpenSource).
    void ApplySettings();
    // Hands the program's settings to the recorder, builds its mixer and
    // opens its source from them (at the start, and after a change of the
    // source or of the recording format); false (logged) on an audio error.
    bool OpenSource();

    // The recording engine and the health rule of its source.
    Recorder& GetRecorder() { return *FRecorder; }
    TSourceHealth& SourceHealth() { return *FHealth; }
    TClock& Clock() const { return FClock; }

    // Called after every recording start, split and stop.
    TStatusCallback StatusCallback;
    // The check SilenceChecker runs: DoCheckSilence of the silence alerts.
    std::function<void()> SilenceCheck;

    TClockTimer ArchiveChecker;
    TClockTimer SilenceChecker;
    TClockTimer HourChecker;
    TClockTimer SplitChecker;
    TClockTimer RecordingWatch;

    void HourCheckerTimer();
    void SplitCheckerTimer();
    void ArchiveCheckerTimer();
    void SilenceCheckerTimer();

    // Manual drive: moves the clock ms forward, firing every enabled timer
    // each time it falls due, in time order.
    void AdvanceTimers(TTestClock& clock, int64_t ms);

signals:
    // An encoder program ended by itself (the recording should stop);
    // emitted on the main thread with the encoder's handle.
    void WM_STOP_RECORDING(quint32 encoder);

private:
    void AddLog(const QString& s);
    void StartArchiveRepair();
    void TryLogRestart();
    void OnFolderLost(const QString& file);
    bool StartNewFile(const QString& reason);
    void RecordingWatchTimer();

    TClock& FClock;
    TLocalMinute FLocalMinute{FClock};
    std::unique_ptr<Recorder> FRecorder;
    std::unique_ptr<TSourceHealth> FHealth; // made after the recorder, gone before it
    bool InArchiveCheckerTimer = false;
    bool InHourCheckerTimer = false;
    bool InSplitCheckerTimer = false;
    int64_t LastStartRecordAttempt = 0;
    int LastSplitMinute = 0;

    // The files an earlier run left unfinished, measured on FRepairThread.
    std::thread FRepairThread;
    // The line that tells a restart after an unexpected end.
    TRestartReport FRestartReport{FClock};
};

// Stores a serial number the recorder advanced (Recorder::SerialNumberAdvanced)
// in the program's settings and saves them silently; nothing without
// settings. Main thread.
void StoreAdvancedSerialNumber(const QString& serial);

// Bytes free for the user on the settings' save folder (see
// GetFolderFreeSpace); 0 without settings. Main thread.
int64_t GetSaveFolderFreeSpace();

// The one data module, null outside its lifetime.
extern TdmMain* dmMain;
// The schedule slot (1..168) the schedule is recording, -1 for none; the
// window sets it to -1 to make the schedule treat the hour as new.
extern int CurrentScheduleSlot;
// The player settings (with their defaults) the stream source takes its
// network settings from; set when the first data module is made.
extern TPlayerSettings* NetPlayerSettings;

} // namespace kelvoro
