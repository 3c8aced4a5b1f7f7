#pragma once
// Capture back ends: what the recording, WASAPI-style and ASIO-style device
// APIs ask of the real devices (ALSA, PulseAudio, JACK) or of the scriptable
// test back end.
//
// A back end lists devices and opens capture sessions. A session delivers
// interleaved frames on a thread of its own (never the caller's), through
// the shared transport of backends/capture_transport.h; it tells on that
// thread what was lost and, once, when its device failed or went away, after
// which no more data arrives.
#include "platform/audio/detail/stream_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::audio::backend {

// WASAPI-style device flags (also used for the default mark of the others).
enum : uint32_t {
    DEVFLAG_ENABLED = 1,
    DEVFLAG_DEFAULT = 2,
    DEVFLAG_INIT = 4,
    DEVFLAG_LOOPBACK = 8,
    DEVFLAG_INPUT = 16,
};

struct CaptureDeviceDesc {
    std::string id;       // stable key: ALSA PCM name, PulseAudio sink/source name, "jack:<server>"
    std::string name;     // for people
    uint32_t flags = DEVFLAG_ENABLED;
    int rate = 0;         // the device's own (mix) format
    int channels = 0;
    std::string source;   // what a capture reads: the source name (a sink's monitor for a loopback)
};

// All three are called on the session's delivery thread.
struct CaptureCallbacks {
    // A block of interleaved frames in the session's format; false stops the
    // session (no failure).
    std::function<bool(const void* data, size_t bytes)> onData;
    // The device failed or vanished: an audio error code and a message.
    std::function<void(int code, const std::string& message)> onFailure;
    // Frames were lost (the device overran or skipped, or the data callback
    // did not keep up), and why.
    std::function<void(uint64_t frames, const char* reason)> onLoss;
};

class CaptureSession {
public:
    // Any thread but the session's own: stops delivery and waits for the
    // session's thread.
    virtual ~CaptureSession() = default;
    // Any thread.
    virtual StreamFormat Format() const = 0;
    // Any thread but the session's own. Starts (or resumes) delivery; false
    // with the last error set on failure.
    virtual bool Start() = 0;
    // Any thread. Hands on what was captured, then stops delivery; audio
    // captured afterwards is dropped. Never blocks long.
    virtual void Stop() = 0;
};

// An opened ASIO-style device: a JACK client on one server, whose "input
// channels" are the audio output ports of that server we can connect from.
class AsioDriver {
public:
    // Any thread but a session's; its sessions are destroyed first.
    virtual ~AsioDriver() = default;
    // Any thread. The server's rate.
    virtual double Rate() = 0;
    // Any thread. Refreshed when ports come and go.
    virtual std::vector<std::string> InputChannels() = 0;
    // Any thread. False once the server has gone.
    virtual bool Alive() = 0;
    // Any thread. Captures the given channels (indexes into InputChannels())
    // as float, interleaved in that order, at Rate().
    virtual std::unique_ptr<CaptureSession> OpenCapture(const std::vector<int>& channels,
                                                        CaptureCallbacks callbacks) = 0;
};

// Every method: any thread.
class CaptureProvider {
public:
    virtual ~CaptureProvider() = default;
    // Plain recording devices; entry 0 is the system's default device.
    virtual std::vector<CaptureDeviceDesc> ListRecordDevices() = 0;
    // Opens a recording device; the session prefers 16-bit at the asked rate
    // and channels but may deliver another format (its Format() tells).
    virtual std::unique_ptr<CaptureSession> OpenRecord(const CaptureDeviceDesc& dev, int rate,
                                                       int channels, CaptureCallbacks cb) = 0;
    // WASAPI-style devices: each output followed by its loopback, then the inputs.
    virtual std::vector<CaptureDeviceDesc> ListWasapiDevices() = 0;
    // Captures an input or loopback as float in the device's mix format.
    virtual std::unique_ptr<CaptureSession> OpenWasapi(const CaptureDeviceDesc& dev, CaptureCallbacks cb) = 0;
    // ASIO-style devices (JACK servers).
    virtual std::vector<CaptureDeviceDesc> ListAsioDevices() = 0;
    virtual std::unique_ptr<AsioDriver> OpenAsio(const CaptureDeviceDesc& dev) = 0;
};

// The provider in use: the real back ends unless a test installed its own.
CaptureProvider& Capture();
// Installs a provider (null = the real back ends again). The caller keeps
// ownership and must reinstall null before destroying it.
void SetCaptureProvider(CaptureProvider* provider);

} // namespace kelvoro::audio::backend
