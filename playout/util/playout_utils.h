#pragma once
// The start-up and shut-down of the playout utilities: InitPlayoutUtils
// builds the list of known extensions (audio and video files, and command
// files); FreePlayoutUtils frees it and empties the show name. Part of the
// program's ordered start (InitPlayoutUnits, playout/playout_units.h).
// Main thread.
namespace kelvoro {

void InitPlayoutUtils();
void FreePlayoutUtils();

} // namespace kelvoro
