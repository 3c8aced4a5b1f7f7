#pragma once
// The playing time a media container states (video files included), read
// through FFmpeg without decoding.
#include <cstdint>
#include <string>

namespace kelvoro::audio {

// Milliseconds, 0 when the file cannot be read or states no duration.
int64_t ProbeContainerDurationMs(const std::string& path);

} // namespace kelvoro::audio
