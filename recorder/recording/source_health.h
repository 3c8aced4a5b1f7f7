#pragma once
// TSourceHealth: one health rule for the recorder's source, whatever its kind
// (a recording device, a PulseAudio input or loopback, JACK channels, an
// internet stream), and the recording that waits for it.
//
// The source. The recorder stamps every block its source delivers
// (Recorder::LastBlockTick). A source that has delivered nothing for StallMs
// (since its last block, or since it was opened), or whose device the audio
// layer reports gone, has stopped. A device source that has stopped, or that
// could not be opened at all, is closed and opened again on a worker thread:
// at once, then after a pause that doubles from FirstRetryMs up to
// OpenRetryMs (a failed connection to a server that is away costs little,
// and one that comes back is heard within about a second).
// Each opening reads the device lists afresh and resolves the default devices
// again, and connects JACK channels again to the ports they recorded. An
// internet stream is not opened again: its reader connects again by itself.
// The stop is logged once, a failing opening when its reason changes, and the
// end once, when blocks flow again. An opening that does not return (a
// sound server that is alive but does not answer holds its clients) is
// logged once when it has run for AnswerMs, and once when it returns.
//
// The recording. A file is begun only while the source delivers: a start or
// a split asked for while it does not is kept, and the file begins with the
// next block. A file in progress when its source stops is finished at once.
// A file whose encoder ended by itself is begun again once a check on the
// worker finds the save folder writable with room. Meanwhile recording stays
// wanted, the state tells that it waits for its source, and no file and no
// archive entry is made. A wait is logged once when it begins and once when
// it ends, with the stretch no file was recorded for, measured to the new
// file's first sample.
//
// Every rule reads the clock; Check runs them (the data module's recording
// watch runs it once a second, four times a second while something is
// brought back or waited for). Main thread: the worker only opens the source
// or checks the folder, one attempt at a time, and posts its result back.
#include "core/threads/clock.h"
#include "platform/audio/device_list.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace kelvoro {

class Recorder;

class TSourceHealth : public QObject {
    Q_OBJECT
public:
    struct TTiming {
        int StallMs = 2000; // no block for longer: the source has stopped
        int FirstRetryMs = 250; // the pause after the first opening that failed
        int OpenRetryMs = 1000; // the longest pause between openings
        int ResumeRetryMs = 2000; // between folder checks, and between files that could not begin
        int AnswerMs = 10000; // an opening still running after this: the source does not answer
    };

    TSourceHealth(Recorder& recorder, TClock& clock, QObject* parent = nullptr);
    // Waits for an attempt still running on the worker.
    ~TSourceHealth() override;
    TSourceHealth(const TSourceHealth&) = delete;
    TSourceHealth& operator=(const TSourceHealth&) = delete;

    TTiming& Timing() { return FTiming; }

    // A file is asked for (the user, the schedule, a split); reason is the
    // line the log gets when it begins. While the source delivers and no
    // fault is waited for, the file begins at once and the result is the
    // recorder's (false when it could not be started). Otherwise the request
    // is kept, recording counts as wanted, and the result is true.
    bool RequestFile(const QString& reason);
    // Recording is no longer wanted: the file in progress and any wait end.
    void StopRecording();
    // The current file's encoder ended by itself: its file is finished, and a
    // new one follows once the save folder is found writable with room.
    void EncoderEnded(const QString& file);
    // The audio layer reports a device failed or gone (see device_list.h).
    void DeviceFailed(audio::DeviceFamily family, int device);
    // Runs the rules.
    void Check();

    // A file is wanted and waited for (its source, or a fault).
    bool ResumeWanted() const { return FResume.has_value(); }
    // The source is being brought back, a file is waited for, or an attempt
    // runs: Check should run often.
    bool Busy() const;
    // An opening or a folder check runs on the worker (its result is not
    // yet back on the main thread).
    bool AttemptRunning() const { return FAttempt != TAttempt::None; }

signals:
    // A file began, or was finished while recording stays wanted.
    void RecordingChanged();

private:
    // A file that is wanted and waited for.
    struct TResume {
        QString Cause; // what stopped or held it up, for the log
        QString Reason; // its start line
        double GapSince = 0; // no file records since then, seconds since the epoch
        uint64_t SinceTick = 0; // when the wait began
        bool CheckFolder = false; // a fault: the save folder is checked before the file begins
        bool FolderChecked = false; // and was found writable with room
        bool Told = false; // the wait was logged: its end is logged too
        QString FolderWait; // the folder's wait logged last
    };
    // A file begun after a wait, whose first sample tells the gap.
    struct TResumed {
        QString Cause;
        double GapSince = 0;
        QString File;
        bool Tell = false;
    };
    enum class TAttempt { None, Reopen, Folder };
    using TResult = std::function<void(TSourceHealth&)>;

    // The current source's device was reported gone.
    bool Failed() const;
    bool Delivering(uint64_t now) const;
    // Whether a file may begin on the source: it delivers and is not down.
    // A source that is down stays down until the watch of the source sees it
    // deliver, which it does not while an opening runs, so blocks that still
    // come from a source being closed for its reopening begin no file (which
    // the next look would end again at once).
    bool Recordable(uint64_t now) const { return Delivering(now) && !FSourceDown; }
    // The source is not open; while an opening runs on the worker, whether
    // it was not open before that began.
    bool SourceClosed() const;
    void CheckSource(uint64_t now);
    void CheckRecording(uint64_t now);
    void Wait(const QString& cause, const QString& reason, double gapSince, bool checkFolder, bool told);
    void BeginResumedFile(uint64_t now);
    void LaunchReopen();
    void LaunchFolderCheck();
    void OnReopened(const QString& error, const QString& note);
    void OnFolderChecked(const QString& wait);
    void OnFileStarted(const QString& file, double startSecs);
    // Runs work on the worker; the function it returns runs on the main
    // thread afterwards.
    void RunOnWorker(TAttempt kind, std::function<TResult()> work);
    void JoinWorker();
    double NowSecs() const;
    // The wall time of a tick, seconds since the epoch.
    double SecsAt(int64_t tick) const;

    Recorder& FRecorder;
    TClock& FClock;
    TTiming FTiming;

    // The source.
    uint64_t FFailed = 0; // the generation of the source whose device was reported gone, 0 for none
    bool FSourceDown = false; // stopped or not open, until blocks flow again
    bool FReopened = false; // opened again since it stopped
    int64_t FDownLastBlock = -1; // the tick of its last block when it stopped, -1 for none
    bool FDownFailed = false; // it stopped because its device was reported gone
    bool FClosedBeforeReopen = false; // it was not open when the opening running now began
    QString FLoggedError; // the opening's failure logged last
    QString FLoggedNote; // the opening's note logged last
    uint64_t FAttemptTick = 0; // when the attempt running now began
    bool FNoAnswerTold = false; // the opening running now was logged as not answering
    int FRetryMs = 0; // the pause before the next opening
    uint64_t FNextOpenTick = 0;

    // The recording.
    std::optional<TResume> FResume;
    std::optional<TResumed> FResumed;
    int FResumeFailures = 0; // begun files in a row that ended at once, or could not begin
    uint64_t FResumedTick = 0; // when the last resumed file began
    uint64_t FNextResumeTick = 0;

    // The worker: one attempt at a time.
    TAttempt FAttempt = TAttempt::None;
    std::thread FWorker;
};

} // namespace kelvoro
