#pragma once
// Output devices and playback of channels on them.
//
// Numbering: 0 is "No sound" (opens at any rate; decode channels belong to
// it, and channels played on it advance in real time without being heard),
// 1 is "Default" (the system's default output, following it when it
// changes), 2 and up are the playback devices in the back end's order.
//
// The current device is per thread; Init makes the device current, and a
// thread that never chose one uses the device initialised last. A playable
// stream belongs to the current device when it is created; Free releases the
// current device together with every stream that belongs to it. Any thread
// may make these calls; a channel plays on a thread of the layer, and
// stopping, pausing, restarting or freeing it returns at once.
#include "platform/audio/audio_types.h"

#include <cstdint>
#include <string>

namespace kelvoro::audio {

enum DeviceFlags : uint32_t {
    DEVICE_ENABLED = 1,
    DEVICE_DEFAULT = 2,
    DEVICE_INIT = 4,
};

struct DeviceInfo {
    std::string name;   // "No sound", "Default", or the device's description
    std::string driver; // the back end's device name (stable), empty for 0 and 1
    uint32_t flags = 0; // DeviceFlags
};

// Initialises an output device (-1 = 1, the default). AUDIO_ERROR_ALREADY
// when it is initialised already, AUDIO_ERROR_DEVICE for a number that names
// no device.
bool Init(int device, int freq, uint32_t flags = 0);
// Releases the calling thread's current device and frees its streams.
bool Free();
// Makes an initialised device current for the calling thread.
bool SetDevice(int device);
// The calling thread's current device, -1 (AUDIO_ERROR_INIT) when none.
int GetDevice();
// Information of a device; false (AUDIO_ERROR_DEVICE) past the last one.
bool GetDeviceInfo(int device, DeviceInfo* info);

// Starts or resumes playback (restart: from the beginning; a push stream's
// queue is cleared). AUDIO_ERROR_DECODE for a decode channel.
bool ChannelPlay(Handle handle, bool restart = false);
// Pauses a playing channel (AUDIO_ERROR_NOPLAY when it is not playing).
bool ChannelPause(Handle handle);
// Stops playback; a later ChannelPlay resumes from the same position.
bool ChannelStop(Handle handle);

} // namespace kelvoro::audio
