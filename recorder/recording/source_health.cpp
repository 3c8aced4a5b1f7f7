#include "recorder/recording/source_health.h"

#include "core/base/paths.h"
#include "core/settings/shared/audio_exception.h"
#include "core/threads/main_thread.h"
#include "core/threads/threads.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace kelvoro {

namespace {

// Resumed files that end this soon after they began count as failed starts.
constexpr uint64_t kQuickEndMs = 10000;
// The longest pause between starts of a file that keeps failing.
constexpr int kLongestResumePauseMs = 60000;

// The save folder, or the nearest folder above it that exists (where a
// recording would create its folders), can be written.
bool FolderWritable(QString folder)
{
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(WithoutTrailingSeparator(folder)).path();
        if (parent == folder || parent == QLatin1String("."))
            return false;
        folder = parent;
    }
    return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Why no file can be begun in the save folder now, empty when one can. Any
// thread (a folder on a hung network share blocks here).
QString FolderWait(const QString& folder)
{
    if (!FolderWritable(folder))
        return QStringLiteral("the save folder %1 cannot be written").arg(folder);
    if (GetFolderFreeSpace(folder) < LowDiskSpaceLimit())
        return QStringLiteral("the save folder %1 has too little free space").arg(folder);
    return {};
}

QString Seconds(double s)
{
    return QString::number(std::max(0.0, s), 'f', 1);
}

// "1 second", "2 seconds".
QString Interval(int ms)
{
    const double s = ms / 1000.0;
    return QStringLiteral("%1 second%2").arg(s).arg(s == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

TSourceHealth::TSourceHealth(Recorder& recorder, TClock& clock, QObject* parent)
    : QObject(parent)
    , FRecorder(recorder)
    , FClock(clock)
{
    connect(&FRecorder, &Recorder::SourceDelivers, this, &TSourceHealth::Check);
    connect(&FRecorder, &Recorder::FileStarted, this, &TSourceHealth::OnFileStarted);
}

TSourceHealth::~TSourceHealth()
{
    JoinWorker();
}

double TSourceHealth::NowSecs() const
{
    return double(FClock.UtcMs()) / 1000.0;
}

double TSourceHealth::SecsAt(int64_t tick) const
{
    return NowSecs() - double(int64_t(FClock.TickMs()) - tick) / 1000.0;
}

bool TSourceHealth::Busy() const
{
    return FSourceDown || FResume || FAttempt != TAttempt::None;
}

bool TSourceHealth::Failed() const
{
    return FFailed != 0 && FFailed == FRecorder.SourceGeneration();
}

bool TSourceHealth::Delivering(uint64_t now) const
{
    const int64_t last = FRecorder.LastBlockTick();
    return FRecorder.Source() && !Failed() && last >= 0 && int64_t(now) - last <= FTiming.StallMs;
}

void TSourceHealth::Check()
{
    if (ProgramClosing.load())
        return;
    const uint64_t now = FClock.TickMs();
    if (FAttempt == TAttempt::Reopen && !FNoAnswerTold && now - FAttemptTick >= uint64_t(FTiming.AnswerMs)) {
        FNoAnswerTold = true;
        ReportError(QStringLiteral("The source does not answer: opening it again has not returned for %1. "
                                   "Recording goes on when it answers.")
                        .arg(Interval(FTiming.AnswerMs)));
    }
    CheckSource(now);
    CheckRecording(now);
}

void TSourceHealth::CheckSource(uint64_t now)
{
    // While an opening runs the source is neither open nor closed.
    if (!FRecorder.Mixer() || FAttempt == TAttempt::Reopen)
        return;
    const bool device = FRecorder.SourceConfig().sourceType == 0;
    if (Delivering(now)) {
        if (FSourceDown) {
            FSourceDown = false;
            if (FReopened)
                ReportError(QStringLiteral("Input restarted successfully."));
            FReopened = false;
            FLoggedError.clear();
            FLoggedNote.clear();
            FRetryMs = 0;
        }
        return;
    }
    const bool open = FRecorder.Source() != 0;
    const int64_t last = FRecorder.LastBlockTick();
    const int64_t quietSince = last >= 0 ? last : FRecorder.OpenedTick();
    if (open && !Failed() && int64_t(now) - quietSince <= FTiming.StallMs)
        return; // a block may still come
    if (!FSourceDown) {
        FSourceDown = true;
        // Kept now: an opening on the worker begins a new source with no
        // block and a new generation.
        FDownLastBlock = last;
        FDownFailed = open && Failed();
        FRetryMs = 0;
        FNextOpenTick = now;
        if (open) {
            FRecorder.State().SetLevel(0);
            // A failure was logged when the layer reported it.
            if (device && !Failed())
                ReportError(QStringLiteral("Input device stalled. Attempt to reinit device."));
        } else {
            // Never opened: building the mixer logged why.
            FLoggedError = FRecorder.LastOpenError();
            FLoggedNote = FRecorder.TakeOpenNote();
        }
    }
    // A stream's reader connects again by itself.
    if (device && FAttempt == TAttempt::None && now >= FNextOpenTick)
        LaunchReopen();
}

bool TSourceHealth::SourceClosed() const
{
    return FAttempt == TAttempt::Reopen ? FClosedBeforeReopen : !FRecorder.Source();
}

void TSourceHealth::LaunchReopen()
{
    FReopened = true;
    FClosedBeforeReopen = !FRecorder.Source();
    Recorder* recorder = &FRecorder;
    RunOnWorker(TAttempt::Reopen, [recorder]() -> TResult {
        QString error;
        try {
            recorder->ReopenSource();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        const QString note = recorder->TakeOpenNote();
        return [error, note](TSourceHealth& h) { h.OnReopened(error, note); };
    });
}

void TSourceHealth::OnReopened(const QString& error, const QString& note)
{
    if (!note.isEmpty() && note != FLoggedNote)
        ReportError(note);
    FLoggedNote = note;
    const uint64_t now = FClock.TickMs();
    if (FNoAnswerTold) {
        FNoAnswerTold = false;
        ReportError(QStringLiteral("The source answered after %1.").arg(Interval(int(now - FAttemptTick))));
    }
    if (error.isEmpty()) {
        // Open: should it deliver nothing, it is opened again once that shows.
        FRetryMs = 0;
        FNextOpenTick = now;
    } else {
        if (error != FLoggedError) {
            // A source that stays away would otherwise fill the log.
            ReportError(QStringLiteral("Failed to reinit device (%1), trying again every %2.")
                            .arg(error, Interval(FTiming.OpenRetryMs)));
            FLoggedError = error;
        }
        FRetryMs = FRetryMs ? std::min(FRetryMs * 2, FTiming.OpenRetryMs)
                            : std::min(FTiming.FirstRetryMs, FTiming.OpenRetryMs);
        // Counted from when this opening began, as the watch that launched
        // it counts its own pace: counted from its answer, which comes a
        // moment later, the next opening would wait for one more watch.
        FNextOpenTick = FAttemptTick + uint64_t(FRetryMs);
    }
    FRecorder.WakeOnNextBlock();
    Check();
}

void TSourceHealth::Wait(const QString& cause, const QString& reason, double gapSince, bool checkFolder, bool told)
{
    // The file begun after the last wait never got a block: the gap goes on
    // from before it.
    if (FResumed) {
        gapSince = FResumed->GapSince;
        told = told || FResumed->Tell;
        FResumed.reset();
    }
    FResume = TResume {.Cause = cause,
        .Reason = reason,
        .GapSince = gapSince,
        .SinceTick = FClock.TickMs(),
        .CheckFolder = checkFolder,
        .FolderChecked = false,
        .Told = told,
        .FolderWait = {}};
    FRecorder.State().FExpectedRecording.store(true);
    FRecorder.WakeOnNextBlock();
}

void TSourceHealth::CheckRecording(uint64_t now)
{
    TRecState& state = FRecorder.State();
    if (!FResume) {
        // A file whose source has stopped is finished now; the next one
        // begins when blocks flow again.
        if (state.IsRecording() && FSourceDown) {
            const int64_t last = FDownLastBlock;
            const QString cause
                = FDownFailed ? QStringLiteral("the source failed") : QStringLiteral("the source stopped delivering");
            FRecorder.StopEncoder();
            Wait(cause, QStringLiteral("Recording started (after input loss)"), last >= 0 ? SecsAt(last) : NowSecs(),
                false, true);
            ReportError(QStringLiteral("Recording stopped: %1; recording goes on in a new file.").arg(cause));
            state.WaitsForSource.store(true);
            emit RecordingChanged();
        }
        return;
    }
    if (state.IsRecording()) {
        // Begun since by other means.
        FResume.reset();
        state.WaitsForSource.store(false);
        return;
    }
    if (!Recordable(now)) {
        state.WaitsForSource.store(true);
        const bool closed = FRecorder.Mixer() && SourceClosed() && FRecorder.SourceConfig().sourceType == 0;
        // A source just opened gets a moment for its first block before the
        // wait counts.
        if (!FResume->Told && (closed || now - FResume->SinceTick > uint64_t(FTiming.StallMs))) {
            FResume->Told = true;
            ReportError(closed
                    ? QStringLiteral("Recording waits: the source cannot be opened; trying again every %1.")
                          .arg(Interval(FTiming.OpenRetryMs))
                    : QStringLiteral("Recording waits: the source delivers nothing; recording starts when it "
                                     "does."));
        }
        FRecorder.WakeOnNextBlock();
        return;
    }
    state.WaitsForSource.store(false);
    if (now < FNextResumeTick)
        return;
    if (FResume->CheckFolder && !FResume->FolderChecked) {
        if (FAttempt == TAttempt::None)
            LaunchFolderCheck();
        return;
    }
    BeginResumedFile(now);
}

void TSourceHealth::LaunchFolderCheck()
{
    const QString folder = FRecorder.Config().naming.Folder;
    RunOnWorker(TAttempt::Folder, [folder]() -> TResult {
        const QString wait = FolderWait(folder);
        return [wait](TSourceHealth& h) { h.OnFolderChecked(wait); };
    });
}

void TSourceHealth::OnFolderChecked(const QString& wait)
{
    if (!FResume || FRecorder.State().IsRecording() || ProgramClosing.load())
        return;
    const uint64_t now = FClock.TickMs();
    if (!wait.isEmpty()) {
        if (wait != FResume->FolderWait)
            ReportError(QStringLiteral("Recording waits: %1; trying again every %2 s.")
                            .arg(wait)
                            .arg(FTiming.ResumeRetryMs / 1000));
        FResume->FolderWait = wait;
        FResume->Told = true;
        FNextResumeTick = now + uint64_t(FTiming.ResumeRetryMs);
        return;
    }
    FResume->FolderChecked = true;
    Check(); // begins the file when the source still delivers
}

void TSourceHealth::BeginResumedFile(uint64_t now)
{
    // A file after a fault that keeps ending at once, or that cannot begin,
    // is tried less and less often.
    const uint64_t next = now
        + uint64_t(FResumeFailures > 0
                ? std::min(kLongestResumePauseMs, FTiming.ResumeRetryMs << std::min(FResumeFailures, 5))
                : FTiming.ResumeRetryMs);
    const TResume r = *FResume;
    const bool ok = FRecorder.Start(r.Reason);
    TRecState& state = FRecorder.State();
    if (!state.IsRecording()) {
        if (ok && !r.CheckFolder && !r.Told) {
            // Refused for lack of room, as a start at once would have been:
            // the request is done.
            FResume.reset();
            state.WaitsForSource.store(false);
        } else {
            ++FResumeFailures;
            FNextResumeTick = next;
            FResume->FolderChecked = false; // looked at again before the next try
        }
        emit RecordingChanged();
        return;
    }
    if (r.CheckFolder)
        FNextResumeTick = next;
    FResume.reset();
    state.WaitsForSource.store(false);
    FResumedTick = now;
    FResumed = TResumed {r.Cause, r.GapSince, state.ArchiveData.Filename, r.Told};
    emit RecordingChanged();
}

void TSourceHealth::OnFileStarted(const QString& file, double startSecs)
{
    if (!FResumed || FResumed->File != file)
        return;
    if (FResumed->Tell)
        ReportError(QStringLiteral("Recording resumed after %1; no file was recorded for %2 s.")
                        .arg(FResumed->Cause, Seconds(startSecs - FResumed->GapSince)));
    FResumed.reset();
}

bool TSourceHealth::RequestFile(const QString& reason)
{
    TRecState& state = FRecorder.State();
    Check(); // a file whose source has stopped is finished first
    if (FResume) {
        // A file is waited for already: this request is that file.
        state.FExpectedRecording.store(true);
        return true;
    }
    const uint64_t now = FClock.TickMs();
    if (FRecorder.Mixer() && !Recordable(now)) {
        if (state.IsRecording())
            FRecorder.StopEncoder(); // its source is being opened again
        const bool closed = SourceClosed() && FRecorder.SourceConfig().sourceType == 0;
        Wait(closed ? QStringLiteral("the source could not be opened") : QStringLiteral("the source delivered nothing"),
            reason, NowSecs(), false, false);
        CheckRecording(now);
        return true;
    }
    return FRecorder.Start(reason);
}

void TSourceHealth::StopRecording()
{
    FResume.reset();
    FResumed.reset();
    FRecorder.State().WaitsForSource.store(false);
    FRecorder.Stop();
}

void TSourceHealth::EncoderEnded(const QString& file)
{
    const uint64_t now = FClock.TickMs();
    FResumeFailures = FResumedTick && now - FResumedTick < kQuickEndMs ? FResumeFailures + 1 : 0;
    const QString cause = QStringLiteral("the encoder of %1 ended").arg(file); // before file may go with the state
    FRecorder.StopEncoder();
    ReportError(QStringLiteral("Recording stopped: %1; recording goes on in a new file.").arg(cause));
    Wait(cause, QStringLiteral("Recording started (resumed)"), NowSecs(), true, true);
    Check();
}

void TSourceHealth::DeviceFailed(audio::DeviceFamily family, int device)
{
    // A source being opened again reports the old device's end.
    if (FAttempt == TAttempt::Reopen || FRecorder.SourceConfig().sourceType != 0 || !FRecorder.Source())
        return;
    if (int(family) != FRecorder.SourceDevType() || device != FRecorder.SourceDevIndex())
        return;
    FFailed = FRecorder.SourceGeneration();
    Check();
}

void TSourceHealth::RunOnWorker(TAttempt kind, std::function<TResult()> work)
{
    if (ProgramClosing.load())
        return;
    JoinWorker();
    FAttempt = kind;
    FAttemptTick = FClock.TickMs();
    QPointer<TSourceHealth> self(this);
    FWorker = std::thread([self, work = std::move(work)] {
        TVXThread::NameThreadForDebugging("SourceHealth");
        TResult done;
        try {
            done = work();
        } catch (const std::exception& e) {
            ReportError(QStringLiteral("Error while bringing the source back: %1").arg(QString::fromUtf8(e.what())));
        }
        QueueToMainThread([self, done] {
            if (!self)
                return;
            self->JoinWorker();
            self->FAttempt = TAttempt::None;
            if (done)
                done(*self);
        });
    });
}

void TSourceHealth::JoinWorker()
{
    if (FWorker.joinable() && FWorker.get_id() != std::this_thread::get_id())
        FWorker.join();
}

} // namespace kelvoro
