/*
 * Passes the dialogs' requests on to the recorder object dmMain and skips the recorder calls while
 * that pointer is null. OpenSource comes after StopRecording in both restart paths, and only
 * ApplySettingsToRecorder starts recording again itself.
 */
#include "ui/dialogs/settings_recorder.h"

#include "core/settings/logger_ini.h"
#include "core/threads/no_sleep.h"
#include "recorder/data_module.h"
#include "recorder/encoding/file_names.h"

namespace kelvoro {

QString PreviewFileName(const QString& folder, const QString& nameTemplate, const QString& ext)
{
    return ExpandFileNameTemplate(folder, nameTemplate, ext, true, dmMain ? dmMain->Clock() : SystemClock());
}

void HandSettingsToRecorder()
{
    if (dmMain)
        dmMain->ApplySettings();
}

void RestartRecorderSource()
{
    if (dmMain) {
        dmMain->StopRecording(); // tells the window through the status callback
        dmMain->OpenSource();
    }
    CurrentScheduleSlot = -1;
}

void ApplySettingsToRecorder(bool codecChanged)
{
    if (dmMain)
        dmMain->SilenceChecker.SetEnabled(Settings->UseNotifications);
    if (codecChanged && dmMain) {
        // Read before StopRecording, since the state afterwards no longer tells whether a
        // recording was running.
        const bool wasRecording = dmMain->GetRecorder().State().IsRecording();
        dmMain->StopRecording();
        dmMain->OpenSource();
        if (wasRecording)
            dmMain->StartRecording();
    }
    if (Settings->PreventSleep)
        StartNoSleep(1);
    else
        StopNoSleep();
}

} // namespace kelvoro
