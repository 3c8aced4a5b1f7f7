#pragma once
// The recording source: the one configured input (a recording device, a
// WASAPI-style input or loopback, one or two ASIO-style channels, or an
// internet stream) opened into SourceChan, and the capture callbacks that
// push each captured block into it and pull the recording mixer, which runs
// the peak meter and the file switch of the encoder pipeline.
#include <QString>

#include <cstdint>
#include <functional>

namespace kelvoro {

// Opens the configured source into SourceChan (main thread). Raises
// EAudioException when a step fails; SourceDevType and SourceDevIndex are
// set first, so FreeSource can close a half-opened device.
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

// The pre-listen output device (PlayDev), shared by the archive browser and
// the input monitor. Main thread.
bool InitPrelistenDevice();
void FreePrelistenDevice();

// Loads the audio add-ons of a folder ("bass*.dll"); formats come from FFmpeg
// here, so there is nothing to load and every failure is ignored.
void LoadBassPlugins(const QString& Folder);

// Input gaps. The stall monitor marks the tick of the last data before a
// stall; the first capture callback after it reports how long no data came,
// on the main thread, through the handler (the data module starts a new
// file, so the gap is visible).
void MarkInputStalled(int64_t lastDataTick); // Any thread.
void SetInputRestoredHandler(std::function<void(int64_t lostMs)> handler); // Main thread.

} // namespace kelvoro
