#pragma once
// StreamFormat: the layout of captured frames (rate, channels, 16-bit or
// float samples), shared by the capture back ends and the converters that
// take their blocks.
#include <cstddef>

namespace kelvoro::audio::backend {

enum class SampleType { Int16, Float32 };

struct StreamFormat {
    int rate = 0;
    int channels = 0;
    SampleType type = SampleType::Float32;
    size_t BytesPerFrame() const { return size_t(channels) * (type == SampleType::Int16 ? 2 : 4); }
};

} // namespace kelvoro::audio::backend
