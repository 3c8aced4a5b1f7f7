#pragma once
// Output back end: the playback devices and a sink that plays float samples
// on one of them (PulseAudio). Used by the stream engine for channels that
// play on a device (pre-listen, input monitor).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvoro::audio::backend {

struct OutputDeviceInfo {
    std::string id;    // the sink's name, stable across restarts
    std::string name;  // the sink's description, for people
    bool isDefault = false;
};

// The playback devices, cached and refreshed when devices come and go.
std::vector<OutputDeviceInfo> ListOutputDevices();

class PlaybackSink {
public:
    virtual ~PlaybackSink() = default;
    // Plays interleaved float frames; blocks while the device's buffer is
    // full. False (with the last error set) when the device failed or vanished.
    virtual bool Write(const float* interleaved, size_t frames) = 0;
    // Pauses (true) or resumes (false) the output without losing queued audio.
    virtual void SetPaused(bool paused) = 0;
    // Drops what is queued but not yet played.
    virtual void Flush() = 0;
    // Frames written but not yet heard.
    virtual uint64_t LatencyFrames() = 0;
};

// Opens a sink on the device with that id (empty = the system's default
// output, following it when it changes). Returns null and sets the last error
// (AUDIO_ERROR_DEVICE, AUDIO_ERROR_DRIVER, AUDIO_ERROR_FORMAT…) on failure.
std::unique_ptr<PlaybackSink> OpenPlayback(const std::string& deviceId, int rate, int channels);

} // namespace kelvoro::audio::backend
