#include "ui/dialogs/settings_recorder.h"

#include "core/settings/logger_ini.h"
#include "core/threads/no_sleep.h"
#include "recorder/data_module.h"
#include "recorder/encoding/file_names.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"

namespace kelvoro {

QString PreviewFileName(const QString& folder, const QString& nameTemplate, const QString& ext)
{
    return ExpandFileNameTemplate(folder, nameTemplate, ext, true);
}

void RestartRecorderSource()
{
    if (dmMain)
        dmMain->StopRecording();  // tells the window through the status callback
    else
        RecStop();
    InitRecordingMixer();
    CurrentScheduleSlot = -1;
}

void ApplySettingsToRecorder(bool codecChanged)
{
    if (dmMain)
        dmMain->SilenceChecker.SetEnabled(Settings->UseNotifications);
    if (codecChanged) {
        const bool wasRecording = RecState.IsRecording();
        if (dmMain)
            dmMain->StopRecording();
        else
            RecStop();
        InitRecordingMixer();
        if (wasRecording && dmMain)
            dmMain->StartRecording();
    }
    if (Settings->PreventSleep)
        StartNoSleep(1);
    else
        StopNoSleep();
}

} // namespace kelvoro
