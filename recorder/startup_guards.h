#pragma once
// Start-up guards of the main program, called by its main block before any
// window exists, in this order: the single-instance lock on the data folder
// and the resolution of the pseudo device ":defloopback". Main thread.
#include <QString>

namespace kelvoro {

// Takes the lock on DataFolder + "~tmp" (flock, held open for the life of
// the process; the kernel lets go when the process ends, however it ends).
// False when another process holds it: "Kelvoro is already running." has
// been shown (caption "Kelvoro", information icon) and the program should
// end. Any other failure (no data folder, say) lets the program run without
// the lock.
bool CheckSingleInstance();
// Lets the lock go (the process end does the same); for tests.
void ReleaseSingleInstance();

// With DevType 1 and DevID ":defloopback" exactly: DevID and DevName become
// those of the loopback of the default output (the device listed right
// after it). The settings change in memory only; nothing happens when no
// default output is found.
void ResolveDefaultLoopback();

// The audio start-up work of the program: the effects part of the audio
// layer is touched and the "Default" output follows the system's default.
void InitAudioStartup();

} // namespace kelvoro
