#pragma once
// PulseAudio back end: the server's devices as last seen, the WASAPI-style
// device list (each sink, its monitor as the loopback, then the other
// sources), and capture of a source in its own format (pulse_capture.cpp).
// The output devices of backends/playback.h are in pulse_playback.cpp.
#include "platform/audio/backends/capture.h"
#include "platform/audio/backends/playback.h"

namespace kelvoro::audio::backend::pulse {

struct SinkInfo {
    std::string name;
    std::string description;
    std::string monitor;
    int rate = 0;
    int channels = 0;
};
struct SourceInfo {
    std::string name;
    std::string description;
    bool isMonitor = false;
    int rate = 0;
    int channels = 0;
};
struct Snapshot {
    bool connected = false;
    std::string defaultSink;
    std::string defaultSource;
    std::vector<SinkInfo> sinks;
    std::vector<SourceInfo> sources;
};

// Any thread. The server's devices as last seen. The connection that keeps
// the copy current (by a subscription) is made in the background, with a
// time-out of our own, and made again at most once a second while the
// server is missing; only the very first call waits, briefly, for the first
// listing.
Snapshot Devices();

// Any thread.
std::vector<CaptureDeviceDesc> ListWasapiDevices();
// Any thread. Opens a capture, waiting at most kOpenTimeoutMs for the server.
std::unique_ptr<CaptureSession> OpenCapture(const CaptureDeviceDesc& dev, CaptureCallbacks cb);

} // namespace kelvoro::audio::backend::pulse
