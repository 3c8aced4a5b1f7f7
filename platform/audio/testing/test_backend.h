#pragma once
// A scriptable capture back end for tests without an audio server.
//
// Once installed it answers for all three device families instead of ALSA,
// PulseAudio and JACK. Tests register fake devices and queue sample buffers;
// an opened device delivers the queued audio in blocks on a thread of its
// own, as a real device would, and can be made to fail or disappear.
#include "platform/audio/backends/capture.h"

#include <string>
#include <vector>

namespace kelvoro::audio::testbackend {

enum class Family { Record, Wasapi, Asio };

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
};

// Installs the test back end (with no devices) / puts the real ones back.
void Install();
void Uninstall();

// Adds a device at the end of its family's list (ids may repeat, as they can
// on real systems; the calls below act on the first device with the id).
void AddDevice(const TestDevice& device);
// Removes a device; a capture running on it fails with AUDIO_ERROR_DEVICE.
void RemoveDevice(Family family, const std::string& id);
// Queues interleaved float samples (the device's channel count) for delivery.
void QueueAudio(Family family, const std::string& id, const std::vector<float>& interleaved);
// Makes a running capture fail with the given code and message.
void FailDevice(Family family, const std::string& id, int code, const std::string& message);
// Changes the code later opens fail with (0 = they succeed again).
void SetOpenError(Family family, const std::string& id, int code);
// How often the device was opened; whether a capture on it is delivering.
int OpenCount(Family family, const std::string& id);
bool IsCapturing(Family family, const std::string& id);

// Installs the test back end for the lifetime of the object.
class Scope {
public:
    Scope() { Install(); }
    ~Scope() { Uninstall(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace kelvoro::audio::testbackend
