#pragma once
// The recording source: the one configured input (a recording device, a
// WASAPI-style input or loopback, one or two ASIO-style channels, or an
// internet stream) opened into the recorder's source channel, and the
// capture callbacks that push each captured block into it and have the
// recorder pull its mixer (recorder.h). The capture callbacks' user pointer
// is the recorder; the calls without one act on the program's recorder.
#include <cstdint>

namespace kelvoro {

// Opens the configured source into SourceChan (main thread). Raises
// EAudioException when a step fails; the device opened is noted first, so
// FreeSource can close a half-opened device.
void InitSource();
// Closes the stall monitor, the device and SourceChan and, unless KeepMixer,
// the recording mixer. Main thread.
void FreeSource(bool KeepMixer);

// Pushes one captured block into SourceChan and, unless the feed is
// suspended, pulls from the recording mixer what the source now holds (5 %
// more is asked for; the mixer's limit stops at what the source has). Pull
// thread.
void FeedRecordingMixer(const void* Buffer, uint32_t Length);

// The capture callbacks of the three device families. Pull thread.
bool RecordDeviceProc(uint32_t handle, const void* buffer, uint32_t length, void* user);
uint32_t WasapiInputProc(void* buffer, uint32_t length, void* user);
uint32_t AsioInputProc(bool input, uint32_t channel, void* buffer, uint32_t length, void* user);

} // namespace kelvoro
