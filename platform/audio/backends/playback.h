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

// Any thread. The playback devices, cached and refreshed when devices come
// and go.
std::vector<OutputDeviceInfo> ListOutputDevices();

// One thread writes (the playing channel's thread); the others may pause,
// flush, ask the latency and interrupt it.
class PlaybackSink {
public:
    // Any thread but the writing one, after Interrupt or once it has ended.
    virtual ~PlaybackSink() = default;
    // The writing thread. Plays interleaved float frames; blocks while the
    // device's buffer is full (also while paused). False (with the last error
    // set) when the device failed or vanished, or once interrupted.
    virtual bool Write(const float* interleaved, size_t frames) = 0;
    // Any thread. Pauses (true) or resumes (false) the output without losing
    // queued audio.
    virtual void SetPaused(bool paused) = 0;
    // Any thread. Drops what is queued but not yet played.
    virtual void Flush() = 0;
    // Any thread. Frames written but not yet heard.
    virtual uint64_t LatencyFrames() = 0;
    // Any thread. A Write in progress and every later one return false at
    // once (a paused device never makes room, so this is how it is stopped).
    virtual void Interrupt() = 0;
};

// Any thread. Opens a sink on the device with that id (empty = the system's
// default output, following it when it changes), waiting at most a
// time-out of the back end's own for the server. Returns null and sets the
// last error (AUDIO_ERROR_DEVICE, AUDIO_ERROR_DRIVER, AUDIO_ERROR_FORMAT,
// AUDIO_ERROR_TIMEOUT…) on failure.
std::unique_ptr<PlaybackSink> OpenPlayback(const std::string& deviceId, int rate, int channels);

} // namespace kelvoro::audio::backend
