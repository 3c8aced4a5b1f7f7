/*
 * Compares the tick of the last captured data with the clock on one thread and, when the data is
 * too old, starts a second, short-lived thread that has ReinitSource run on the main thread. A
 * monitor ends after its first report. From then on a failed reopening starts the next delay
 * thread itself, so the retries need no monitor.
 */
#include "recorder/recording/stall_monitor.h"

#include "core/log/program_log.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/recorder.h"

#include <QCoreApplication>

#include <chrono>

namespace kelvoro {

TStallTiming& StallTiming()
{
    static TStallTiming timing;
    return timing;
}

namespace {

std::atomic<int> g_reinitThreads {0};

void LogLine(const QString& s)
{
    if (Log)
        Log->Add(s);
    else
        ReportError(s);
}

} // namespace

void StartReinitThread(Recorder& recorder, int delayMs)
{
    auto* t = new TReinitThread(recorder, delayMs);
    // Set before Start, since nobody keeps the pointer and a short delay may end the thread at
    // once.
    t->SetFreeOnTerminate(true);
    t->Start();
}

TInputMonitorThrd* InputMonitor()
{
    return CurrentRecorder().InputMonitor();
}

TInputMonitorThrd::TInputMonitorThrd(Recorder& recorder, int Timeout)
    : TVXThread(true)
    , FRecorder(recorder)
    , FTimeout(Timeout)
{ }

TInputMonitorThrd::~TInputMonitorThrd()
{
    Terminate();
    // The thread uses FWake and FWakeLock, so it must have ended before the members are destroyed.
    if (Started())
        WaitFor();
}

void TInputMonitorThrd::TerminatedSet()
{
    // Without the lock the notify could fall between the monitor's test of Terminated() and its
    // sleep, and the stop would wait out a whole poll.
    std::lock_guard lock(FWakeLock);
    FWake.notify_all();
}

void TInputMonitorThrd::Execute()
{
    NameThreadForDebugging("InputMonitorThrd");
    while (!Terminated()) {
        const int64_t last = FRecorder.LastDataTick().load();
        const int64_t now = int64_t(FRecorder.Clock().TickMs());
        // A tick of 0 is never a stall. With a timeout of 2000 ms, an age of 2000 still passes and
        // 2001 is a stall.
        if (last > 0 && now - last > FTimeout && !Terminated() && !ProgramClosing.load()) {
            FRecorder.State().SetLevel(0);
            ReportError(QStringLiteral("Input device stalled. Attempt to reinit device."));
            FRecorder.MarkInputStalled(last);
            // Puts the tick in the future, which makes the age negative: at now = 100000 the
            // default stores 160000, so unless the tick is written again a monitor sees no stall
            // before 162001.
            FRecorder.LastDataTick().store(now + StallTiming().quietAfterStallMs);
            StartReinitThread(FRecorder, StallTiming().reinitDelayMs);
            Terminate();
        }
        FPolls.fetch_add(1);
        std::unique_lock lock(FWakeLock);
        FWake.wait_for(lock, std::chrono::milliseconds(StallTiming().pollMs), [this] { return Terminated(); });
    }
}

TReinitThread::TReinitThread(Recorder& recorder, int DelayMS)
    : TVXThread(true)
    , FRecorder(&recorder)
    , FDelay(DelayMS)
{
    // Counted from construction, so Running() includes a thread that still waits out its delay.
    g_reinitThreads.fetch_add(1);
}

TReinitThread::~TReinitThread()
{
    g_reinitThreads.fetch_sub(1);
}

int TReinitThread::Running()
{
    return g_reinitThreads.load();
}

void TReinitThread::Execute()
{
    NameThreadForDebugging("ReinitThread");
    // Sleeps in short steps so a closing program is not held up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(FDelay);
    while (std::chrono::steady_clock::now() < end && !ProgramClosing.load() && !Terminated())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    if (ProgramClosing.load() || Terminated() || !QCoreApplication::instance() || MainThreadQueueReleased())
        return;
    try {
        // The QPointer is tested inside the call, after the delay and on the main thread, so a
        // recorder destroyed meanwhile is skipped.
        RunInMainThread([recorder = FRecorder] {
            if (recorder)
                recorder->ReinitSource();
        });
    } catch (const EMainThreadGone&) {
        // The program is shutting down.
    }
}

void Recorder::StartInputMonitor()
{
    FreeInputMonitor();
    inputMonitor_ = new TInputMonitorThrd(*this, StallTiming().timeoutMs);
    inputMonitor_->Start();
}

void Recorder::FreeInputMonitor()
{
    TInputMonitorThrd* m = inputMonitor_;
    // Cleared first, because the delete blocks until the thread has ended.
    inputMonitor_ = nullptr;
    delete m;
}

void Recorder::ReopenSource()
{
    FreeSource(true);
    try {
        InitSource();
        audio::MixerStreamAddChannel(
            mixer_.load(), source_.load(), audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT);
        CheckBassError(201);
    } catch (const EAudioException&) {
        // Leaves no half-attached source behind before ReinitSource handles the error.
        FreeSource(true);
        throw;
    }
}

void Recorder::ReinitSource()
{
    if (ProgramClosing.load())
        return;
    try {
        ReopenSource();
        LogLine(QStringLiteral("Input restarted successfully."));
        // Forgetting the reason lets the same failure be logged again in a later outage.
        lastReinitFailure_.clear();
    } catch (const EAudioException& e) {
        // A sound server that stays away would otherwise fill the log.
        if (e.Message() != lastReinitFailure_)
            LogLine(QStringLiteral("Failed to reinit device (%1), trying again every %2 seconds.")
                        .arg(e.Message())
                        .arg(StallTiming().retryDelayMs / 1000.0));
        lastReinitFailure_ = e.Message();
        StartReinitThread(*this, StallTiming().retryDelayMs);
    }
}

} // namespace kelvoro
