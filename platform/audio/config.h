#pragma once
// Process-wide options of the audio layer, plug-ins and version queries.
#include <cstdint>
#include <string>

namespace kelvoro::audio {

enum ConfigOption : uint32_t {
    CONFIG_FLOATDSP = 9,         // DSPs get 32-bit float (always so here; kept for callers)
    CONFIG_NET_TIMEOUT = 11,     // ms to wait for a server to answer
    CONFIG_NET_BUFFER = 12,      // ms of audio buffered by network streams
    CONFIG_NET_PREBUF = 15,      // % of the buffer filled before playback
    CONFIG_NET_AGENT = 16,       // text: the user agent of network requests
    CONFIG_NET_PLAYLIST = 21,    // follow playlists in network streams
    CONFIG_DEV_DEFAULT = 36,     // the "Default" output follows the system's default
    CONFIG_NET_READTIMEOUT = 37, // ms without data before a network stream gives up (0 never)
    CONFIG_REC_WASAPI = 66,      // no meaning here (recording devices are ALSA); stored only
    // Kelvoro's own: 1 while nobody follows the captured audio closely (no
    // level meter on the screen, no monitor listening). Capture then hands
    // audio on every kRelaxedDeliveryPeriodMs instead of every delivery
    // period (PulseAudio's server sends it in fragments as long), and an
    // internet stream's download rests as long between reads, which wakes
    // the program's audio threads less often. 0 by default.
    CONFIG_REC_RELAXED = 0x10000,
};

// Numeric options. Unknown options fail with AUDIO_ERROR_ILLTYPE; GetConfig
// then returns -1.
bool SetConfig(uint32_t option, uint32_t value);
int64_t GetConfig(uint32_t option);

// CONFIG_REC_RELAXED as it stands, read without touching the last error:
// for the capture side's real-time threads and the stream threads.
bool CaptureRelaxed();

// Text options (CONFIG_NET_AGENT). A null value restores the default.
bool SetConfigPtr(uint32_t option, const char* value);
std::string GetConfigText(uint32_t option);

// Add-on loading: formats come from FFmpeg, so there is nothing to load. The
// call does nothing and fails harmlessly (0, AUDIO_ERROR_NOTAVAIL).
uint32_t PluginLoad(const std::string& path, uint32_t flags = 0);

// Version of the effects part of the layer (nothing to load; a constant).
uint32_t FxGetVersion();
// Version of the layer.
uint32_t GetVersion();

} // namespace kelvoro::audio
