#pragma once
// StartRecorderFirst and the start-up steps it shares with the main window's
// set-up: the program starts recording before it builds its main window and
// loads what only the window and the other windows need (the tag library,
// the playout units, styles, languages, menus), so a program started again
// after a crash or a kill records again as soon as it can.
//
// The recording's own steps, in the main window's order: the data module's
// preparation and start (archive index, program log, "Kelvoro started"),
// the check of the data folder, the audio layer, the source, and Auto mode
// with the schedule's first check, which starts the file of a scheduled
// hour at once; then the watchdog's guard is started or adopted. The program log's lines wait for the window's list and are
// shown there when it comes. The main window's set-up then shows what was
// started instead of starting it again. Main thread.
#include <functional>

namespace kelvoro {

class TLogView;

// Runs the recording's start-up steps now. The settings and dmMain must
// exist; each step on its own: a failure is logged and the next step runs.
void StartRecorderFirst();
// True once StartRecorderFirst has run for the current data module.
bool RecorderStartedFirst();
// Shows in view the program log's lines so far (those logged before the
// window's list existed) and every later line.
void ShowEarlyLogLines(TLogView* view);

// ---- The steps the main window's set-up shares --------------------------------

// Runs one step: a failure is logged ("Initialization error: <message>
// (<what>)") and the start goes on, so a bad language or style file never
// stops the recorder.
void RunStartStep(const char* what, const std::function<void()>& step);
// Logs an error when the data folder cannot be written.
void CheckDataFolder();
// The audio layer's float DSP (the recorder opens the no-sound device when it
// builds its mixer).
void InitRecordingAudio();
// The recording mixer with the configured source; logs its own failure.
void OpenRecordingSource();
// Switches the schedule's timers (Auto mode) on or off; on, no hour is taken
// as handled yet.
void SetScheduleTimers(bool on);

} // namespace kelvoro
