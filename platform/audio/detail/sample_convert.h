#pragma once
// Sample conversions of the audio layer: float <-> signed 16-bit, the mapping
// of one channel count onto another (down-mix and up-mix), and
// S16Converter, which turns captured blocks of any layout (16-bit or float,
// any rate and channel count) into interleaved 16-bit frames at a wanted rate
// and channel count, changing the rate by linear interpolation and carrying
// its state across blocks.
#include "platform/audio/detail/stream_format.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvoro::audio {

// Float (full scale +-1) to 16-bit, clipped, rounded to nearest (ties to
// even); NaN gives 0.
inline int16_t FloatToS16(float v)
{
    float s = v * 32768.0f;
    if (!(s > -32768.0f)) // also catches NaN
        return s != s ? 0 : -32768;
    if (s >= 32767.0f)
        return 32767;
    // Adding 1.5 * 2^23 leaves the rounded integer in the low mantissa bits.
    float t = s + 12582912.0f;
    int32_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return static_cast<int16_t>(bits - 0x4B400000);
}

void FloatToS16(const float* src, int16_t* dst, size_t samples);
void S16ToFloat(const int16_t* src, float* dst, size_t samples);

// How the channels of a source are laid onto another channel count.
// - Same count: copied.
// - Without down-mixing: channel i goes to channel i, the rest is silent.
// - Fewer source channels (up-mix): repeated cyclically (mono on every side).
// - More source channels (down-mix) onto stereo or mono: the source is read
//   in the usual multichannel order (3: L R C; 4: L R Ls Rs; 5: L R C Ls Rs;
//   6: L R C LFE Ls Rs; 7: L R C LFE Cs Ls Rs; 8: L R C LFE Ls Rs Lss Rss):
//   the centre goes to both sides at -3 dB, the surrounds to their side at
//   -3 dB, the LFE is left out, and the mix is scaled so it cannot clip. Mono
//   is the mean of that stereo mix (of L and R for a stereo source). Other
//   counts fold channel i onto i mod the output count (the mean of those).
class ChannelMap {
public:
    ChannelMap(int inChannels, int outChannels, bool downmix);

    bool Identity() const { return identity_; }
    // Maps `frames` frames from in to out (not overlapping).
    void Apply(const float* in, float* out, int64_t frames) const;

private:
    int in_;
    int out_;
    bool identity_;
    std::vector<float> matrix_; // out_ rows of in_ weights
};

} // namespace kelvoro::audio

namespace kelvoro::audio::backend {

class S16Converter {
public:
    S16Converter(StreamFormat in, int outRate, int outChannels);

    // Converts one block; the frames are appended to out.
    void Convert(const void* data, size_t bytes, std::vector<int16_t>& out);
    // The same as float samples (a float capture).
    void ConvertFloat(const void* data, size_t bytes, std::vector<float>& out);

    // True when the input already has the wanted layout (blocks pass as they are).
    bool PassThrough() const { return passThrough_; }
    // The same for float output.
    bool FloatPassThrough() const
    {
        return in_.type == SampleType::Float32 && in_.rate == outRate_ && in_.channels == outChannels_;
    }

private:
    void MapFrame(const uint8_t* frame, float* dst);
    template <class Sample, Sample (*Make)(float)>
    void Resample(const uint8_t* p, size_t frames, std::vector<Sample>& out);

    StreamFormat in_;
    int outRate_;
    int outChannels_;
    bool passThrough_;
    ChannelMap map_;
    double step_;
    double pos_ = 0.0;
    bool havePrev_ = false;
    std::vector<float> raw_;
    std::vector<float> prev_;
    std::vector<float> cur_;
};

} // namespace kelvoro::audio::backend
