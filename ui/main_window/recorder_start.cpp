#include "ui/main_window/recorder_start.h"

#include "core/gui/log_list_view.h"
#include "core/log/program_log.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "platform/audio/config.h"
#include "recorder/data_module.h"
#include "recorder/recording/recorder.h"
#include "recorder/watchdog_client.h"

#include <QFileInfo>
#include <QPointer>

#include <deque>
#include <utility>

namespace kelvoro {

namespace {

// The program log's list until the main window's list takes over: keeps
// the lines (as many as the list shows), then hands them and every later
// line to the list.
class TEarlyLogView final : public TLogView {
public:
    using TLogView::TLogView;

    void AppendLogLine(const QString& line, bool error) override
    {
        if (FTarget) {
            FTarget->AppendLogLine(line, error);
            return;
        }
        FLines.emplace_back(line, error);
        if (FLines.size() > size_t(TLogListView::MaxListLines))
            FLines.pop_front();
    }

    void ShowIn(TLogView* view)
    {
        FTarget = view;
        if (!view)
            return;
        for (const auto& [line, error] : std::exchange(FLines, {}))
            view->AppendLogLine(line, error);
    }

private:
    QPointer<TLogView> FTarget;
    std::deque<std::pair<QString, bool>> FLines;
};

// Lives with the data module it was made for, so a new data module starts
// afresh.
QPointer<TEarlyLogView> EarlyLog;

} // namespace

void RunStartStep(const char* what, const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        LogFromAnyThread(
            QStringLiteral("Initialization error: %1 (%2)").arg(QString::fromUtf8(e.what()), QLatin1String(what)));
    } catch (...) {
        LogFromAnyThread(QStringLiteral("Initialization error: unknown error (%1)").arg(QLatin1String(what)));
    }
}

void CheckDataFolder()
{
    // Without a writable data folder nothing is kept: say so where the user
    // looks.
    if (!QFileInfo(DataFolder).isDir() || !QFileInfo(DataFolder).isWritable())
        LogFromAnyThread(QStringLiteral("Error: the data folder %1 cannot be written; settings, the log and the "
                                        "archive index are not saved.")
                             .arg(DataFolder));
}

void InitRecordingAudio()
{
    // The no-sound device is the recorder's: it opens it at the recording
    // rate when it builds its mixer (the source step).
    audio::SetConfig(audio::CONFIG_FLOATDSP, 1);
}

void OpenRecordingSource()
{
    if (dmMain)
        dmMain->OpenSource();
}

void SetScheduleTimers(bool on)
{
    if (dmMain) {
        dmMain->HourChecker.SetEnabled(on);
        dmMain->SplitChecker.SetEnabled(on);
    }
    if (on)
        CurrentScheduleSlot = -1;
}

void StartRecorderFirst()
{
    if (!dmMain || RecorderStartedFirst())
        return;
    EarlyLog = new TEarlyLogView(dmMain);
    RunStartStep("data module", [] { dmMain->Init(); });
    RunStartStep("start", [] { dmMain->Start(EarlyLog); });
    RunStartStep("data folder", [] { CheckDataFolder(); });
    RunStartStep("audio", [] { InitRecordingAudio(); });
    RunStartStep("source", [] { OpenRecordingSource(); });
    RunStartStep("schedule", [] {
        SetScheduleTimers(Settings->SchedulerEnabled);
        // The hour's first check now, not once the event loop runs after
        // the window is built.
        if (Settings->SchedulerEnabled)
            dmMain->HourChecker.Fire();
    });
    // The guard is started (or the one that restarted this program adopted)
    // before the event loop runs, so a termination signal, handled there,
    // always finds it and ends it with the program.
    RunStartStep("watchdog", [] { StartWatchdog(); });
}

bool RecorderStartedFirst()
{
    return !EarlyLog.isNull();
}

void ShowEarlyLogLines(TLogView* view)
{
    if (EarlyLog)
        EarlyLog->ShowIn(view);
}

} // namespace kelvoro
