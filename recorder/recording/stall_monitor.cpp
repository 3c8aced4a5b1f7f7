#include "recorder/recording/stall_monitor.h"

#include "core/log/program_log.h"
#include "core/threads/main_thread.h"
#include "platform/audio/audio.h"
#include "recorder/recording/audio_checks.h"
#include "recorder/recording/rec_sources.h"
#include "recorder/recording/rec_state.h"

#include <QCoreApplication>

#include <chrono>

namespace kelvoro {

TInputMonitorThrd* InputMonitor = nullptr;

TStallTiming& StallTiming()
{
    static TStallTiming timing;
    return timing;
}

namespace {

void StartReinitThread(int delayMs)
{
    auto* t = new TReinitThread(delayMs);
    t->SetFreeOnTerminate(true);
    t->Start();
}

void LogLine(const QString& s)
{
    if (Log)
        Log->Add(s);
    else
        ReportError(s);
}

} // namespace

TInputMonitorThrd::TInputMonitorThrd(int Timeout)
    : TVXThread(true)
    , FTimeout(Timeout)
{ }

TInputMonitorThrd::~TInputMonitorThrd()
{
    Terminate();
    if (Started())
        WaitFor();
}

void TInputMonitorThrd::TerminatedSet()
{
    std::lock_guard lock(FWakeLock);
    FWake.notify_all();
}

void TInputMonitorThrd::Execute()
{
    NameThreadForDebugging("InputMonitorThrd");
    while (!Terminated()) {
        const int64_t last = LastDataTick.load();
        const int64_t now = int64_t(RecorderClock().TickMs());
        if (last > 0 && now - last > FTimeout && !Terminated() && !ProgramClosing.load()) {
            {
                std::unique_lock lock(LevelLock);
                RecState.Level = 0;
            }
            ReportError(QStringLiteral("Input device stalled. Attempt to reinit device."));
            MarkInputStalled(last);
            LastDataTick.store(now + StallTiming().quietAfterStallMs);
            StartReinitThread(StallTiming().reinitDelayMs);
            Terminate();
        }
        std::unique_lock lock(FWakeLock);
        FWake.wait_for(lock, std::chrono::milliseconds(StallTiming().pollMs), [this] { return Terminated(); });
    }
}

TReinitThread::TReinitThread(int DelayMS)
    : TVXThread(true)
    , FDelay(DelayMS)
{ }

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
        RunInMainThread(&ReinitSource);
    } catch (const EMainThreadGone&) {
        // The program is shutting down.
    }
}

void StartInputMonitor()
{
    FreeInputMonitor();
    InputMonitor = new TInputMonitorThrd(StallTiming().timeoutMs);
    InputMonitor->Start();
}

void FreeInputMonitor()
{
    TInputMonitorThrd* m = InputMonitor;
    InputMonitor = nullptr;
    delete m;
}

void ReopenSource()
{
    FreeSource(true);
    try {
        InitSource();
        audio::MixerStreamAddChannel(
            RecMixer.load(), SourceChan.load(), audio::MIXER_CHAN_DOWNMIX | audio::MIXER_CHAN_LIMIT);
        CheckBassError(201);
    } catch (const EAudioException&) {
        FreeSource(true);
        throw;
    }
}

namespace {
// The last failure of ReinitSource that was logged (main thread).
QString g_lastReinitFailure;
} // namespace

void ReinitSource()
{
    if (ProgramClosing.load())
        return;
    try {
        ReopenSource();
        LogLine(QStringLiteral("Input restarted successfully."));
        g_lastReinitFailure.clear();
    } catch (const EAudioException& e) {
        // A sound server that stays away would otherwise fill the log.
        if (e.Message() != g_lastReinitFailure)
            LogLine(QStringLiteral("Failed to reinit device (%1), trying again every %2 seconds.")
                        .arg(e.Message())
                        .arg(StallTiming().retryDelayMs / 1000.0));
        g_lastReinitFailure = e.Message();
        StartReinitThread(StallTiming().retryDelayMs);
    }
}

} // namespace kelvoro
