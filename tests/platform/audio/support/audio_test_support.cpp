/*
 * Makes sine samples, drains decode channels of the audio engine and measures the pitch and level
 * of sample buffers. The measuring functions step through memory by a stride, so one channel of an
 * interleaved buffer can be measured in place. The engine is initialised at most once per process,
 * however many tests ask for it.
 */
#include "tests/platform/audio/support/audio_test_support.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kelvoro::test {

void EnsureNoSoundDevice()
{
    static const bool done = [] {
        audio::Init(0, 48000);
        return true;
    }();
    (void)done;
}

// startFrame shifts the phase, so a block of 480 frames followed by one made with startFrame 480
// joins without a jump.
std::vector<float> Sine(int rate, int chans, int64_t frames, double freq, float amplitude, int64_t startFrame)
{
    std::vector<float> out(static_cast<size_t>(frames) * chans);
    for (int64_t f = 0; f < frames; ++f) {
        const float v = amplitude * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(f + startFrame) / rate));
        for (int c = 0; c < chans; ++c)
            out[static_cast<size_t>(f) * chans + c] = v;
    }
    return out;
}

std::vector<int16_t> ToS16(const std::vector<float>& f)
{
    std::vector<int16_t> out(f.size());
    // Full scale 1.0 would become 32768, one more than int16_t holds, so it is clamped to 32767;
    // -1.0 fits exactly as -32768.
    for (size_t i = 0; i < f.size(); ++i)
        out[i] = static_cast<int16_t>(std::lrint(std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f)));
    return out;
}

std::vector<float> PullAll(audio::Handle h, int chans, uint32_t blockFrames)
{
    std::vector<float> out;
    std::vector<float> block(static_cast<size_t>(blockFrames) * chans);
    for (;;) {
        // The length goes in as bytes and the result comes back as bytes, hence the division by
        // sizeof(float) below.
        const int64_t got = audio::ChannelGetData(h, block.data(), static_cast<uint32_t>(block.size() * sizeof(float)));
        if (got <= 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + got / sizeof(float));
    }
    return out;
}

double MeasureFrequency(const float* samples, size_t count, size_t stride, int rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < count; ++i) {
        const float a = samples[(i - 1) * stride];
        const float b = samples[i * stride];
        if (a < 0.0f && b >= 0.0f) {
            // Places the crossing between the two samples by linear interpolation: a = -0.25 and b
            // = 0.75 put it 0.25 after sample i - 1.
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    // Crossings enclose one cycle fewer than their number: 11 of them spread over 1000 samples at
    // 48000 Hz give 480 Hz.
    return (crossings - 1) * rate / (last - first);
}

double Rms(const float* samples, size_t count, size_t stride)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i * stride]) * samples[i * stride];
    return count ? std::sqrt(sum / count) : 0.0;
}

bool RunTool(const QString& program, const QStringList& args, int timeoutMs)
{
    return RunProgram(program, args, nullptr, timeoutMs);
}

} // namespace kelvoro::test
