#pragma once
// WASAPI-style devices over PulseAudio.
//
// The list: each output (a sink) followed by its loopback (the sink's
// monitor, flags input + loopback), then the inputs (sources that are not
// monitors). Identifiers are the sink and source names, stable across
// restarts; the mix format is the device's own rate and channel count.
// A capture delivers 32-bit float frames in exactly that mix format, on a
// thread of the layer. Initialising an output without a callback succeeds
// and does nothing (nothing is rendered to outputs here).
// Captured audio waits for the callback in a buffer of at least two seconds;
// what a callback too slow for it, or the device itself, loses is counted and
// told through the loss handler (loss.h).
//
// Sharing: several users may capture one device, each with its own
// callback, told apart by their user pointer. WasapiInit of a device
// initialised already adds the caller as a user (it answers
// AUDIO_ERROR_ALREADY, which callers take as success; the same user pointer
// again only counts); WasapiStart, WasapiStop, WasapiIsStarted and WasapiFree
// act for the calling thread's user (the one of its last WasapiInit or
// WasapiSetDevice): the capture runs while any user has started it, a user's
// callback is not called once its WasapiStop or WasapiFree returns, and the
// device closes with the last user's WasapiFree. A callback that returns 0
// stops its own user only.
// Every call sets the thread's last error (audio_errors.h), 0 on success.
#include "platform/audio/device_list.h"

#include <cstdint>
#include <string>

namespace kelvoro::audio {

enum : uint32_t {
    WASAPI_DEVICE_ENABLED = 1,
    WASAPI_DEVICE_DEFAULT = 2,
    WASAPI_DEVICE_INIT = 4,
    WASAPI_DEVICE_LOOPBACK = 8,
    WASAPI_DEVICE_INPUT = 16,
};

// Init flags; the event-driven mode has no meaning here and is accepted.
enum : uint32_t {
    WASAPI_INIT_EXCLUSIVE = 1,
    WASAPI_INIT_AUTOFORMAT = 2,
    WASAPI_INIT_EVENT = 16,
};

// Special device numbers of WasapiInit.
enum : int { WASAPI_DEFAULT_OUTPUT = -1, WASAPI_DEFAULT_INPUT = -2 };

struct WasapiDeviceInfo {
    std::string name;
    std::string id;
    uint32_t flags = 0;
    int mixfreq = 0;
    int mixchans = 0;
};

struct WasapiInfo {
    int freq = 0;   // the format the callback gets (the device's mix format)
    int chans = 0;
    bool floatSamples = true;
    uint32_t buflen = 0; // the buffer WasapiInit asked for, in bytes of that format
};

// Gets each captured block (float, interleaved); returns non-zero to go on.
using WasapiProc = uint32_t (*)(void* buffer, uint32_t length, void* user);

bool WasapiGetDeviceInfo(int device, WasapiDeviceInfo* info);
// Initialises a device and makes it the thread's current one. freq and chans
// are what the caller would like; captures come in the mix format whatever
// they say (WasapiGetInfo tells). buffer is in seconds (WasapiGetInfo gives
// it in bytes; negative or NaN: AUDIO_ERROR_ILLPARAM). AUDIO_ERROR_ALREADY
// when initialised already (the caller then shares it, see above).
bool WasapiInit(int device, int freq, int chans, uint32_t flags, float buffer, float period, WasapiProc proc,
                void* user);
// Selects an initialised device, and its user `user`, for the calling thread.
bool WasapiSetDevice(int device, void* user = nullptr);
int WasapiGetDevice();
bool WasapiGetInfo(WasapiInfo* info);
bool WasapiStart();
// Stops capturing; reset is accepted for compatibility (nothing is buffered).
bool WasapiStop(bool reset);
// False also after the device failed (WasapiGetStatus tells why).
bool WasapiIsStarted();
bool WasapiGetStatus(DeviceStatus* status);
bool WasapiFree();

} // namespace kelvoro::audio
