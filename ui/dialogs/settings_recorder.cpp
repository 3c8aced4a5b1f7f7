#include "ui/dialogs/settings_recorder.h"

#include "core/settings/logger_ini.h"
#include "core/threads/no_sleep.h"

#if __has_include("recorder/data_module.h")
#include "recorder/data_module.h"
#include "recorder/encoding/file_names.h"
#include "recorder/recording/rec_control.h"
#include "recorder/recording/rec_mixer.h"
#include "recorder/recording/rec_state.h"
#define KELVORO_HAVE_ENGINE 1
#endif

namespace kelvoro {

QString PreviewFileName(const QString& folder, const QString& nameTemplate, const QString& ext)
{
#ifdef KELVORO_HAVE_ENGINE
    return ExpandFileNameTemplate(folder, nameTemplate, ext, true);
#else
    return folder + QLatin1Char('/') + nameTemplate + QLatin1Char('.') + ext;
#endif
}

void RestartRecorderSource()
{
#ifdef KELVORO_HAVE_ENGINE
    if (dmMain)
        dmMain->StopRecording();
    else
        RecStop();
    InitRecordingMixer();
    CurrentScheduleSlot = -1;
#endif
}

void ApplySettingsToRecorder(bool codecChanged)
{
#ifdef KELVORO_HAVE_ENGINE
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
#else
    (void)codecChanged;
#endif
    if (Settings->PreventSleep)
        StartNoSleep(1);
    else
        StopNoSleep();
}

} // namespace kelvoro
