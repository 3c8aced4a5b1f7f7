#include "platform/audio/detail/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvoro::audio::backend {

int16_t FloatToS16(float v)
{
    float s = v * 32768.0f;
    if (!(s > -32768.0f))  // also catches NaN
        return s != s ? 0 : -32768;
    if (s >= 32767.0f)
        return 32767;
    return int16_t(std::lrintf(s));
}

S16Converter::S16Converter(StreamFormat in, int outRate, int outChannels)
    : in_(in),
      outRate_(outRate),
      outChannels_(outChannels),
      passThrough_(in.type == SampleType::Int16 && in.rate == outRate && in.channels == outChannels),
      step_(outRate > 0 ? double(in.rate) / double(outRate) : 1.0),
      prev_(size_t(std::max(outChannels, 1))),
      cur_(size_t(std::max(outChannels, 1)))
{
}

float S16Converter::Sample(const uint8_t* frame, int ch) const
{
    if (in_.type == SampleType::Int16) {
        int16_t v;
        std::memcpy(&v, frame + size_t(ch) * 2, 2);
        return float(v) / 32768.0f;
    }
    float v;
    std::memcpy(&v, frame + size_t(ch) * 4, 4);
    return v;
}

void S16Converter::MapFrame(const uint8_t* frame, float* dst) const
{
    const int inCh = in_.channels;
    if (outChannels_ == 1 && inCh > 1) {
        float sum = 0;
        for (int c = 0; c < inCh; ++c)
            sum += Sample(frame, c);
        dst[0] = sum / float(inCh);
        return;
    }
    for (int c = 0; c < outChannels_; ++c)
        dst[c] = Sample(frame, c < inCh ? c : inCh - 1);
}

void S16Converter::Convert(const void* data, size_t bytes, std::vector<int16_t>& out)
{
    if (in_.channels <= 0 || outChannels_ <= 0 || in_.rate <= 0 || outRate_ <= 0)
        return;
    const size_t frameBytes = in_.BytesPerFrame();
    const size_t frames = bytes / frameBytes;
    const auto* p = static_cast<const uint8_t*>(data);
    if (passThrough_) {
        const size_t n = frames * size_t(outChannels_);
        const size_t old = out.size();
        out.resize(old + n);
        std::memcpy(out.data() + old, p, n * 2);
        return;
    }
    if (in_.rate == outRate_) {
        for (size_t f = 0; f < frames; ++f) {
            MapFrame(p + f * frameBytes, cur_.data());
            for (int c = 0; c < outChannels_; ++c)
                out.push_back(FloatToS16(cur_[c]));
        }
        return;
    }
    // Linear interpolation between the previous frame and the current one;
    // pos_ is measured in input frames from the previous frame.
    for (size_t f = 0; f < frames; ++f) {
        MapFrame(p + f * frameBytes, cur_.data());
        if (!havePrev_) {
            prev_ = cur_;
            havePrev_ = true;
            pos_ = 0.0;
            continue;
        }
        while (pos_ < 1.0) {
            const float t = float(pos_);
            for (int c = 0; c < outChannels_; ++c)
                out.push_back(FloatToS16(prev_[c] + (cur_[c] - prev_[c]) * t));
            pos_ += step_;
        }
        pos_ -= 1.0;
        prev_.swap(cur_);
    }
}

} // namespace kelvoro::audio::backend
