// The main window's status display: the recording indicator, the recorded
// and remaining times, the level meter, the source label, the first-run
// question and the automatic update check.
#include "ui/main_window/main_form.h"

#include "core/base/message_box.h"
#include "core/gui/window_utils.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/recorder.h"
#include "recorder/stream/stream_source.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/static_text.h"
#include "ui/main_window/status_format.h"
#include "ui/update/update_check.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QPointer>

namespace kelvoro {

namespace {
constexpr int kUpdateCheckEveryMs = 43200000; // twice a day
} // namespace

void TMainForm::UpdateStatusIndicator()
{
    // 1 recording, 2 waiting for the source, 0 neither.
    const TRecState* state = FRecorder ? &FRecorder->State() : nullptr;
    const int tag = !state ? 0 : state->IsRecording() ? 1 : state->WaitsForSource.load() ? 2 : 0;
    if (tag == pStatus->Tag)
        return;
    pStatus->Tag = tag;
    pStatus->update();
}

void TMainForm::LabelsUpdateTimer()
{
    const QString days = LangString(QStringLiteral("days"));
    const QString hours = LangString(QStringLiteral("hours"));
    const bool recording = FRecorder && FRecorder->State().IsRecording();
    const bool waiting = FRecorder && !recording && FRecorder->State().WaitsForSource.load();
    lbRecorded->SetCaption(recording ? FormatRecordedTime(FRecorder->State().GetRecordedSeconds())
            : waiting                ? QString::fromLatin1(kWaitingRecordedTime)
                                     : QString::fromLatin1(kIdleRecordedTime));
    const QString tip = waiting ? QString::fromLatin1(kWaitingForSourceText) : QString();
    if (lbRecorded->toolTip() != tip)
        lbRecorded->setToolTip(tip);
    // A wait begins and ends without a start or a stop the status callback tells.
    UpdateStatusIndicator();
    // The rate of the configured format, measured on the archive's recent
    // files or the file being recorded when the encoder command names none.
    FRemainingTime.SetFormat(Settings->curencprs, Settings->SampleRate);
    FRemainingTime.ObserveArchive(ArchiveList);
    if (recording && !ArchiveList.isEmpty() && ArchiveList.last().Pending) {
        const QString file = ArchiveList.last().Filename;
        FRemainingTime.Observe(file, QFileInfo(file).size(), FRecorder->State().GetRecordedSeconds());
    }
    const std::optional<TRemainingSpace> remaining =
        RemainingSpaceText(GetSaveFolderFreeSpace(), FRemainingTime.ByteRate(), days, hours);
    // Each label is set once a tick, so an unchanged text costs nothing.
    if (remaining) {
        lbRemaining->SetCaption(remaining->text);
        lbRemaining->SetFontColor(remaining->low ? LowSpaceColor() : QColor());
    } else if (!recording) {
        lbRemaining->SetCaption(UnknownRemainingText(days, hours));
    } // recording without a rate yet: the label keeps its text
}

void TMainForm::VuMeterTmrTimer()
{
    const TStereoLevel level = UnpackLevel(FRecorder ? FRecorder->State().GetLevel() : 0);
    // Silence or a steady level: a resting meter is read less often.
    if (VXLevelGraph21->ShowLevels(level.left, level.right))
        FMeterRestTicks = 0;
    else if (FMeterRestTicks < kVuMeterRestTicks)
        ++FMeterRestTicks;
    const int interval = FMeterRestTicks >= kVuMeterRestTicks ? kVuMeterRestingMs : kVuMeterMs;
    if (VuMeterTmr.interval() != interval)
        VuMeterTmr.setInterval(interval);
}

QString TMainForm::SourceCaption() const
{
    return GetSourceCaption(true, FRecorder ? FRecorder->GetNetStreamCaption(QString()) : QString());
}

void TMainForm::TmrSourceStatusTimer()
{
    // A device is described once (again after the settings dialog); a
    // stream every second, following its reader's status and title.
    if ((Settings->SourceType == 0 && FSourceName.isEmpty()) || Settings->SourceType == 1)
        FSourceName = SourceCaption();
    lbSource2->SetCaption(EscapeAmpersands(FSourceName));
    if (lbSource2->toolTip() != FSourceName)
        lbSource2->setToolTip(FSourceName);
}

void TMainForm::tmrFirstRunTimer()
{
    // A box shown at start-up (the tag library's, say) is read first: the
    // question would open over it and hide it.
    if (QApplication::activeModalWidget())
        return; // asked at a later tick
    tmrFirstRun.stop();
    if (MyMessageBox(LangString(QStringLiteral("firstrun")), QStringLiteral("Kelvoro"), MB_YESNO | MB_ICONQUESTION)
        == IDYES)
        QuickStart1Click();
}

void TMainForm::tmrUpdateCheckerTimer()
{
    tmrUpdateChecker.setInterval(kUpdateCheckEveryMs);
    if (!FDialogs.SilentUpdateCheck)
        return;
    QPointer<TMainForm> self(this);
    FDialogs.SilentUpdateCheck([self](const QString& installed, const QString& latest) {
        if (self)
            self->OnUpdateCheckDone(installed, latest);
    });
}

void TMainForm::OnUpdateCheckDone(const QString& installedVer, const QString& latestVer)
{
    // Only ever shows the item; switching the automatic checks off hides it.
    // The same rule as the update window's.
    if (IsNewerVersionAvailable(TUpdateCheckResult{installedVer, latestVer, QString()}))
        UpdateAvailable->setVisible(true);
}

} // namespace kelvoro
