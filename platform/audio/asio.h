#pragma once
// ASIO-style devices over JACK.
//
// A device is a running JACK server (the default server first). Its input
// channels are the audio output ports on that server that we can connect
// from: the hardware capture ports first, then other programs' outputs, in
// the server's order. Starting connects one input port of ours from each
// enabled channel. The sample rate is the server's; AsioSetRate records the
// wish and never fails. JACK's real-time callback only copies into a
// lock-free ring; a thread of the layer drains it and calls the channel
// callbacks with float samples. A channel joined to another comes in the
// other's callback, interleaved after it (two joined channels give stereo).
// Captured audio waits for the callback in a buffer of at least two seconds;
// what a callback too slow for it, or the device itself, loses is counted and
// told through the loss handler (loss.h).
// A device initialised again (AUDIO_ERROR_ALREADY) counts one more user;
// it closes with the last user's AsioFree.
// The ASIO-style calls keep their own per-thread error (AsioErrorGetCode).
#include "platform/audio/device_list.h"

#include <cstdint>
#include <string>

namespace kelvoro::audio {

struct AsioDeviceInfo {
    std::string name;    // "JACK (<server>)"
    std::string driver;  // the key: "jack:<server>"
};

struct AsioInfo {
    std::string name;
    int inputs = 0;
    int outputs = 0;
    int bufpref = 0;
};

struct AsioChannelInfo {
    std::string name;  // the JACK port's full name
    int format = 0;    // ASIO_FORMAT_FLOAT
};

enum : uint32_t { ASIO_FORMAT_FLOAT = 19 };
// Reset flags of AsioChannelReset.
enum : uint32_t { ASIO_RESET_ENABLE = 1, ASIO_RESET_JOIN = 2, ASIO_RESET_PAUSE = 4 };

// Gets each block of a channel (and the channels joined to it), float,
// interleaved; the result is ignored for inputs.
using AsioProc = uint32_t (*)(bool input, uint32_t channel, void* buffer, uint32_t length, void* user);

int AsioErrorGetCode();

bool AsioGetDeviceInfo(int device, AsioDeviceInfo* info);
// Opens the device (a JACK client) and makes it the thread's current one.
bool AsioInit(int device, uint32_t flags);
bool AsioSetDevice(int device);
int AsioGetDevice();
bool AsioFree();
bool AsioGetInfo(AsioInfo* info);
bool AsioChannelGetInfo(bool input, uint32_t channel, AsioChannelInfo* info);
bool AsioSetRate(double rate);
double AsioGetRate();
bool AsioChannelEnable(bool input, uint32_t channel, AsioProc proc, void* user);
// Joins channel to channel2 (its data then comes in channel2's callback).
bool AsioChannelJoin(bool input, uint32_t channel, int channel2);
bool AsioChannelSetFormat(bool input, uint32_t channel, uint32_t format);
// Only the server's rate can be delivered; other rates fail (AUDIO_ERROR_FORMAT).
bool AsioChannelSetRate(bool input, uint32_t channel, double rate);
// channel -1 = all channels.
bool AsioChannelReset(bool input, int channel, uint32_t flags);
bool AsioStart(uint32_t buflen, uint32_t threads);
bool AsioStop();
// False also after the server went away (AsioGetStatus tells why).
bool AsioIsStarted();
bool AsioGetStatus(DeviceStatus* status);

} // namespace kelvoro::audio
