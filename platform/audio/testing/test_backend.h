#pragma once
// The scriptable capture back end for tests without an audio server.
//
// Once installed it answers for all three device families instead of ALSA,
// PulseAudio and JACK. Tests register fake devices and queue sample buffers
// or let a device count (see CounterSample); an opened device's thread
// writes its audio into the same capture transport the real back ends use,
// whose thread delivers it, and a device can be made to lose audio, fail or
// disappear.
#include "platform/audio/backends/capture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvoro::audio::testbackend {

enum class Family { Record, Wasapi, Asio };

enum class Signal {
    Queued,  // what QueueAudio queued (see TestDevice::loop)
    Counter, // an endless count: CounterSample(n, c) for frame n, channel c
};

// The counter signal: frame n of channel c holds ((n + c * 8192) mod 2^15) /
// 32768, exact in float and in 16 bits (where it is the integer itself), so
// a test can tell every sample's place and see any sample lost or doubled.
float CounterSample(uint64_t frame, int channel);
int16_t CounterValue(uint64_t frame, int channel);

struct TestDevice {
    Family family = Family::Record;
    std::string id;    // the key: ALSA-style PCM name, endpoint id, or ASIO driver text
    std::string name;
    uint32_t flags = backend::DEVFLAG_ENABLED;  // WASAPI-style flags (loopback, input, default)
    int rate = 48000;  // the device's own rate
    int channels = 2;  // channels of the queued audio (ASIO: set from asioChannels when given)
    std::vector<std::string> asioChannels;  // names of an ASIO-style device's input channels
    int blockFrames = 0;  // frames per delivered block; 0 = 10 ms worth
    int intervalMs = 10;  // pause between blocks; 0 = as fast as the consumer takes them
    bool loop = false;    // when the queue runs dry, repeat the audio queued last instead of stalling
    int openError = 0;    // an audio error code every open fails with; 0 = opens
    Signal signal = Signal::Queued;
    int ringMs = 0;       // the transport's ring; 0 = what the real back ends use
    // Hands audio on at the real back ends' wake-ups (CONFIG_REC_RELAXED
    // included) instead of after every block.
    bool usualPace = false;
};

// Installs the test back end (with no devices) / puts the real ones back.
void Install();
void Uninstall();

// Adds a device at the end of its family's list (ids may repeat, as they can
// on real systems; the calls below act on the first device with the id).
void AddDevice(const TestDevice& device);
// The same for a device that only needs to be listed: its family, key, name,
// flags and (ASIO-style) channel names.
void AddDevice(Family family, const std::string& id, const std::string& name,
               uint32_t flags = backend::DEVFLAG_ENABLED, std::vector<std::string> asioChannels = {});
// Removes a device; a capture running on it fails with AUDIO_ERROR_DEVICE.
void RemoveDevice(Family family, const std::string& id);
// Queues interleaved float samples (the device's channel count) for delivery.
void QueueAudio(Family family, const std::string& id, const std::vector<float>& interleaved);
// Makes a running capture fail with the given code and message.
void FailDevice(Family family, const std::string& id, int code, const std::string& message);
// Changes the code later opens fail with (0 = they succeed again).
void SetOpenError(Family family, const std::string& id, int code);
// Holds every open of the device until it is released (hold = false), as a
// sound server that is alive but does not answer holds its clients.
void HoldOpens(Family family, const std::string& id, bool hold);
// Holds every stop of a capture on the device until it is released, while the
// device goes on delivering, as a server that stopped answering holds the
// request that closes a client.
void HoldStops(Family family, const std::string& id, bool hold);
// Makes a capturing device lose `frames` frames, as an overrun of its own
// buffer would: a counting device jumps ahead over them, and the device
// reports them lost.
void LoseFrames(Family family, const std::string& id, uint64_t frames);
// How often the device was opened; whether a capture on it is delivering;
// how many frames it has produced since it was added (delivered or lost:
// skipped by LoseFrames, or not taken by a full transport); how many of them
// it delivered, that is, the transport kept for the data callback.
int OpenCount(Family family, const std::string& id);
bool IsCapturing(Family family, const std::string& id);
uint64_t FramesProduced(Family family, const std::string& id);
uint64_t FramesDelivered(Family family, const std::string& id);

// The number of live handles (channels, mixers, encoders, DSPs, syncs), so a
// test can see that nothing was left behind. Needs no installed back end.
size_t LiveHandleCount();

// Installs the test back end for the lifetime of the object.
class Scope {
public:
    Scope() { Install(); }
    ~Scope() { Uninstall(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace kelvoro::audio::testbackend
