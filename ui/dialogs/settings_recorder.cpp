#include "ui/dialogs/settings_recorder.h"

#include "core/settings/logger_ini.h"
#include "core/threads/no_sleep.h"
#include "recorder/data_module.h"
#include "recorder/encoding/file_names.h"
#include "recorder/recording/recorder.h"

namespace kelvoro {

QString PreviewFileName(const QString& folder, const QString& nameTemplate, const QString& ext)
{
    return ExpandFileNameTemplate(folder, nameTemplate, ext, true, CurrentRecorder().Clock());
}

void RestartRecorderSource()
{
    if (dmMain)
        dmMain->StopRecording();  // tells the window through the status callback
    else
        CurrentRecorder().Stop();
    CurrentRecorder().InitMixer(RecorderSettings::From(*Settings));
    CurrentScheduleSlot = -1;
}

void ApplySettingsToRecorder(bool codecChanged)
{
    if (dmMain)
        dmMain->SilenceChecker.SetEnabled(Settings->UseNotifications);
    if (codecChanged) {
        const bool wasRecording = CurrentRecorder().State().IsRecording();
        if (dmMain)
            dmMain->StopRecording();
        else
            CurrentRecorder().Stop();
        CurrentRecorder().InitMixer(RecorderSettings::From(*Settings));
        if (wasRecording && dmMain)
            dmMain->StartRecording();
    }
    if (Settings->PreventSleep)
        StartNoSleep(1);
    else
        StopNoSleep();
}

} // namespace kelvoro
