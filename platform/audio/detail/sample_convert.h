#pragma once
// Turns captured blocks of any layout (16-bit or float, any rate and channel
// count) into interleaved signed 16-bit frames at a wanted rate and channel
// count: channels are mapped (mono is copied to both sides, more channels
// are averaged down to mono, extra channels beyond the wanted count are
// dropped) and the rate is changed by linear interpolation, carrying its
// state across blocks.
#include "platform/audio/backends/capture.h"

#include <cstdint>
#include <vector>

namespace kelvoro::audio::backend {

class S16Converter {
public:
    S16Converter(StreamFormat in, int outRate, int outChannels);

    // Converts one block; the frames are appended to out.
    void Convert(const void* data, size_t bytes, std::vector<int16_t>& out);

    // True when the input already has the wanted layout (blocks pass as they are).
    bool PassThrough() const { return passThrough_; }

private:
    float Sample(const uint8_t* frame, int ch) const;
    void MapFrame(const uint8_t* frame, float* dst) const;

    StreamFormat in_;
    int outRate_;
    int outChannels_;
    bool passThrough_;
    double step_;
    double pos_ = 0.0;
    bool havePrev_ = false;
    std::vector<float> prev_;
    std::vector<float> cur_;
};

int16_t FloatToS16(float v);

} // namespace kelvoro::audio::backend
