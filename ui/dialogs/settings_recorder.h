#pragma once
// What the settings dialog asks of the recorder: the preview of the next file
// name and setting the recorder up again after a change. Main thread.
#include <QString>

namespace kelvoro {

// The file name a recording would get now (the serial number not advanced).
QString PreviewFileName(const QString& folder, const QString& nameTemplate, const QString& ext);

// The settings were changed and saved: the recorder's next file is made
// with them.
void HandSettingsToRecorder();

// A new source was chosen: the recording stops, the recording mixer and the
// source are built again, and the schedule treats the current hour as new
// (so a scheduled hour goes on recording into a new file).
void RestartRecorderSource();

// After the settings dialog's OK: the silence check follows
// UseNotifications; with codecChanged the recording stops, the mixer is
// built again and recording goes on in a new file when it was recording; the
// keep-awake thread follows PreventSleep.
void ApplySettingsToRecorder(bool codecChanged);

} // namespace kelvoro
