/*
 * Converts samples between 16-bit and float, remaps channel layouts, and changes the sample rate
 * of a block-fed stream. ChannelMap turns a pair of channel counts into a weight matrix once, then
 * applies it to each frame. S16Converter reads raw input frames as float, sends them through its
 * map, and interpolates between neighbouring mapped frames when the rates differ. Its last frame
 * and position carry over between calls, so the blocks of one stream must arrive in order and
 * through the same converter.
 */
#include "platform/audio/detail/sample_convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace kelvoro::audio {

void FloatToS16(const float* src, int16_t* dst, size_t samples)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Eight samples at a time, with the same results as the single-sample
    // form: NaN masked to 0, clipped, converted rounding to nearest even (the
    // default rounding mode), packed to 16 bits.
    const __m128 scale = _mm_set1_ps(32768.0f), high = _mm_set1_ps(32767.0f), low = _mm_set1_ps(-32768.0f);
    for (; i + 8 <= samples; i += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(src + i), scale);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(src + i + 4), scale);
        // Clipping has to come before the integer conversion: a float too large for 32 bits
        // converts to the most negative integer, so a huge positive sample would come out as
        // -32768. At full scale, 1.0 becomes 32768 and is clipped to 32767, while -1.0 gives
        // exactly -32768.
        a = _mm_max_ps(_mm_min_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), high), low);
        b = _mm_max_ps(_mm_min_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), high), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
#endif
    // Takes the last zero to seven samples after the vector loop, or all of them without SSE2.
    for (; i < samples; ++i)
        dst[i] = FloatToS16(src[i]);
}

void S16ToFloat(const int16_t* src, float* dst, size_t samples)
{
    // The divisor is a power of two, so the scaling is exact: -32768 gives -1.0 and 32767 gives
    // just under 1.0.
    for (size_t i = 0; i < samples; ++i)
        dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}

namespace {

enum Side { kLeft, kRight, kBoth, kNone };

struct Speaker {
    Side side;
    float weight;
};

constexpr float kMinus3dB = 0.70710678f;

// Where each channel of the usual 3- to 8-channel orders goes in a stereo
// down-mix.
bool StereoSpeakers(int channels, std::vector<Speaker>& out)
{
    // A weight of zero on no side leaves the Lfe channel out of the mix altogether.
    const Speaker L{kLeft, 1.0f}, R{kRight, 1.0f}, C{kBoth, kMinus3dB}, Lfe{kNone, 0.0f};
    const Speaker Ls{kLeft, kMinus3dB}, Rs{kRight, kMinus3dB}, Cs{kBoth, 0.5f};
    switch (channels) {
    case 3: out = {L, R, C}; return true;
    case 4: out = {L, R, Ls, Rs}; return true;
    case 5: out = {L, R, C, Ls, Rs}; return true;
    case 6: out = {L, R, C, Lfe, Ls, Rs}; return true;
    case 7: out = {L, R, C, Lfe, Cs, Ls, Rs}; return true;
    case 8: out = {L, R, C, Lfe, Ls, Rs, Ls, Rs}; return true;
    default: return false;
    }
}

} // namespace

// The matrix has one row per output and one column per input. For equal counts it stays all zero,
// so Apply must test identity_ before using it.
ChannelMap::ChannelMap(int inChannels, int outChannels, bool downmix)
    : in_(std::max(inChannels, 1)),
      out_(std::max(outChannels, 1)),
      identity_(in_ == out_),
      matrix_(static_cast<size_t>(in_) * out_, 0.0f)
{
    auto at = [&](int o, int i) -> float& { return matrix_[static_cast<size_t>(o) * in_ + i]; };
    if (identity_)
        return;
    // Channels keep their index here: surplus inputs are dropped and surplus outputs stay silent.
    if (!downmix) {
        for (int c = 0; c < std::min(in_, out_); ++c)
            at(c, c) = 1.0f;
        return;
    }
    // Inputs repeat in turn across the outputs: mono fills every one, and stereo into six goes 0,
    // 1, 0, 1, 0, 1.
    if (in_ < out_) {
        for (int o = 0; o < out_; ++o)
            at(o, o % in_) = 1.0f;
        return;
    }
    std::vector<Speaker> speakers;
    if (out_ <= 2 && StereoSpeakers(in_, speakers)) {
        std::vector<float> left(in_, 0.0f), right(in_, 0.0f);
        for (int i = 0; i < in_; ++i) {
            if (speakers[i].side == kLeft || speakers[i].side == kBoth)
                left[i] = speakers[i].weight;
            if (speakers[i].side == kRight || speakers[i].side == kBoth)
                right[i] = speakers[i].weight;
        }
        // Dividing by the row's sum keeps full-scale input from exceeding full scale. For six
        // channels the left row sums to 1 + 0.707 + 0.707 = 2.414, so L weighs about 0.414 and C
        // about 0.293.
        float sum = 0.0f; // both rows weigh the same by symmetry
        for (float w : left)
            sum += w;
        for (int i = 0; i < in_; ++i) {
            if (out_ == 2) {
                at(0, i) = left[i] / sum;
                at(1, i) = right[i] / sum;
            } else {
                // Mono is the mean of the two stereo rows, so its weights also add up to 1.
                at(0, i) = (left[i] + right[i]) / (2.0f * sum);
            }
        }
        return;
    }
    // Fold: each output channel is the mean of the source channels i with
    // i mod out == that channel.
    for (int o = 0; o < out_; ++o) {
        // Six channels into four: outputs 0 and 1 each average two inputs, 2 and 3 take one each.
        // The count is at least 1 because there are more inputs than outputs here.
        int count = 0;
        for (int i = o; i < in_; i += out_)
            ++count;
        for (int i = o; i < in_; i += out_)
            at(o, i) = 1.0f / static_cast<float>(count);
    }
}

// The two buffers must not overlap: outputs are written while inputs of the same frame are still
// to be read.
void ChannelMap::Apply(const float* in, float* out, int64_t frames) const
{
    if (identity_) {
        std::memcpy(out, in, static_cast<size_t>(frames) * in_ * sizeof(float));
        return;
    }
    for (int64_t f = 0; f < frames; ++f) {
        const float* src = in + f * in_;
        float* dst = out + f * out_;
        const float* row = matrix_.data();
        for (int o = 0; o < out_; ++o, row += in_) {
            float v = 0.0f;
            for (int i = 0; i < in_; ++i)
                v += row[i] * src[i];
            dst[o] = v;
        }
    }
}

} // namespace kelvoro::audio

namespace kelvoro::audio::backend {

// step_ is how many input frames one output frame advances: 48000 to 24000 gives 2.0. The buffers
// hold at least one element even for a bad channel count, which the convert methods reject before
// any work.
S16Converter::S16Converter(StreamFormat in, int outRate, int outChannels)
    : in_(in),
      outRate_(outRate),
      outChannels_(outChannels),
      passThrough_(in.type == SampleType::Int16 && in.rate == outRate && in.channels == outChannels),
      map_(in.channels, outChannels, true),
      step_(outRate > 0 ? double(in.rate) / double(outRate) : 1.0),
      raw_(size_t(std::max(in.channels, 1))),
      prev_(size_t(std::max(outChannels, 1))),
      cur_(size_t(std::max(outChannels, 1)))
{
}

// Samples are copied out bytewise because the raw data need not be aligned. Any type other than
// Int16 is read as 32-bit float.
void S16Converter::MapFrame(const uint8_t* frame, float* dst)
{
    for (int c = 0; c < in_.channels; ++c) {
        if (in_.type == SampleType::Int16) {
            int16_t v;
            std::memcpy(&v, frame + size_t(c) * 2, 2);
            raw_[size_t(c)] = float(v) / 32768.0f;
        } else {
            std::memcpy(&raw_[size_t(c)], frame + size_t(c) * 4, 4);
        }
    }
    map_.Apply(raw_.data(), dst, 1);
}

void S16Converter::Convert(const void* data, size_t bytes, std::vector<int16_t>& out)
{
    if (in_.channels <= 0 || outChannels_ <= 0 || in_.rate <= 0 || outRate_ <= 0)
        return;
    const size_t frameBytes = in_.BytesPerFrame();
    // Rounds down: bytes of an incomplete last frame are dropped, not kept for the next call, so
    // blocks should end on a frame boundary.
    const size_t frames = bytes / frameBytes;
    const auto* p = static_cast<const uint8_t*>(data);
    if (passThrough_) {
        const size_t n = frames * size_t(outChannels_);
        const size_t old = out.size();
        out.resize(old + n);
        std::memcpy(out.data() + old, p, n * 2);
        return;
    }
    // The template parameter's type selects the single-sample overload of FloatToS16.
    Resample<int16_t, FloatToS16>(p, frames, out);
}

namespace {
float SameFloat(float v) { return v; }
} // namespace

void S16Converter::ConvertFloat(const void* data, size_t bytes, std::vector<float>& out)
{
    if (in_.channels <= 0 || outChannels_ <= 0 || in_.rate <= 0 || outRate_ <= 0)
        return;
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t frames = bytes / in_.BytesPerFrame();
    if (FloatPassThrough()) {
        const size_t n = frames * size_t(outChannels_);
        const size_t old = out.size();
        out.resize(old + n);
        std::memcpy(out.data() + old, p, n * 4);
        return;
    }
    Resample<float, SameFloat>(p, frames, out);
}

template <class Sample, Sample (*Make)(float)>
void S16Converter::Resample(const uint8_t* p, size_t frames, std::vector<Sample>& out)
{
    const size_t frameBytes = in_.BytesPerFrame();
    if (in_.rate == outRate_) {
        for (size_t f = 0; f < frames; ++f) {
            MapFrame(p + f * frameBytes, cur_.data());
            for (int c = 0; c < outChannels_; ++c)
                out.push_back(Make(cur_[size_t(c)]));
        }
        return;
    }
    // Linear interpolation between the previous frame and the current one;
    // pos_ is measured in input frames from the previous frame.
    for (size_t f = 0; f < frames; ++f) {
        MapFrame(p + f * frameBytes, cur_.data());
        // The very first frame only primes prev_, so output starts with the second, and the newest
        // frame is always held back until another follows.
        if (!havePrev_) {
            prev_ = cur_;
            havePrev_ = true;
            pos_ = 0.0;
            continue;
        }
        // Emits every output that falls between the two frames. With step 0.5 that is positions 0
        // and 0.5; with step 2.0 one frame emits at 0 and leaves pos_ at 1.0 after the
        // subtraction, so the next emits nothing.
        while (pos_ < 1.0) {
            const float t = float(pos_);
            for (int c = 0; c < outChannels_; ++c)
                out.push_back(Make(prev_[size_t(c)] + (cur_[size_t(c)] - prev_[size_t(c)]) * t));
            pos_ += step_;
        }
        pos_ -= 1.0;
        // Swapping avoids a copy; the old frame left in cur_ is overwritten by the next MapFrame.
        prev_.swap(cur_);
    }
}

} // namespace kelvoro::audio::backend
