#pragma once
// Whether the pre-listen device may play: an output whose loopback is the
// recording source must not, or what the archive browser plays would land
// in the recording and the input monitor would feed back on itself. Main
// thread.
#include <QString>

namespace kelvoro {

// The name of the pre-listen output device (PlayDev; "Default" stands for
// the system's default output) when it is the output whose loopback the
// settings record; empty when it may play.
QString PrelistenDeviceRecorded();

// What the windows say when they refuse to play on that device.
QString PrelistenRefusedText(const QString& device);

// The pre-listen output device (PlayDev), shared by the archive browser and
// the input monitor: opened (at 44100 Hz) and made the thread's device;
// false when it cannot be used.
bool InitPrelistenDevice();
// Frees it, unless it is device 0 (no sound), which belongs to the recorder.
void FreePrelistenDevice();

} // namespace kelvoro
