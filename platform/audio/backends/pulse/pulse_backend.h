#pragma once
// PulseAudio back end: the WASAPI-style device list (each sink, its monitor
// as the loopback, then the other sources), capture of a source in its own
// format, and the output devices of backends/playback.h.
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

// The server's devices as last seen. A subscription keeps the copy current;
// the first call waits (bounded) for the first listing.
Snapshot Devices();

std::vector<CaptureDeviceDesc> ListWasapiDevices();
std::unique_ptr<CaptureSession> OpenCapture(const CaptureDeviceDesc& dev, CaptureCallbacks cb);

} // namespace kelvoro::audio::backend::pulse
