/*
 * Builds multi-channel test tones and measures recordings of them. The measuring functions take
 * mono samples, so an interleaved signal has to go through Channel first. WithoutDropouts and
 * LoudPart can then cut gaps and the lead-in before pitch and level are read. Each function
 * returns a new value and keeps no state between calls.
 */
#include "tests/platform/audio/support/audio_test_services.h"

#include <cmath>

namespace kelvoro::test {

std::vector<float> MakeTone(int rate, double seconds, const std::vector<double>& freqs,
                            const std::vector<double>& amps)
{
    // The number of frequencies sets the channel count; amps is indexed without a check and needs
    // at least as many entries.
    const size_t ch = freqs.size();
    const size_t frames = size_t(rate * seconds);
    std::vector<float> out(frames * ch);
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < ch; ++c)
            out[f * ch + c] = float(amps[c] * std::sin(2.0 * M_PI * freqs[c] * double(f) / rate));
    return out;
}

std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel)
{
    std::vector<float> out;
    out.reserve(interleaved.size() / size_t(channels));
    for (size_t i = size_t(channel); i < interleaved.size(); i += size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}

std::vector<float> WithoutDropouts(const std::vector<float>& mono)
{
    constexpr size_t kShortestDropout = 8;
    std::vector<float> out;
    out.reserve(mono.size());
    size_t i = 0;
    while (i < mono.size()) {
        size_t run = 0;
        while (i + run < mono.size() && mono[i + run] == 0.0f)
            ++run;
        // Short runs of zeros are signal and are copied back; a longer run is skipped, so the
        // samples on either side of it become neighbours.
        if (run < kShortestDropout)
            out.insert(out.end(), mono.begin() + long(i), mono.begin() + long(i + run));
        i += run;
        if (i < mono.size())
            out.push_back(mono[i++]);
    }
    return out;
}

std::vector<float> LoudPart(const std::vector<float>& mono, int rate, double skipSeconds, double seconds,
                            float threshold)
{
    size_t start = 0;
    while (start < mono.size() && std::fabs(mono[start]) < threshold)
        ++start;
    // The skip counts from the first loud sample: 0.5 s at 48000 Hz moves start by 24000. If
    // nothing was loud, start is already at the end and a positive length gives an empty result.
    start += size_t(skipSeconds * rate);
    const size_t len = size_t(seconds * rate);
    if (start + len > mono.size())
        return {};
    return std::vector<float>(mono.begin() + long(start), mono.begin() + long(start + len));
}

double ZeroCrossingFrequency(const std::vector<float>& mono, int rate)
{
    if (mono.size() < 2)
        return 0;
    int rising = 0;
    for (size_t i = 1; i < mono.size(); ++i)
        if (mono[i - 1] < 0 && mono[i] >= 0)
            ++rising;
    return double(rising) * rate / double(mono.size());
}

double SinePeakFromRms(const std::vector<float>& mono)
{
    if (mono.empty())
        return 0;
    double sum = 0;
    for (float v : mono)
        sum += double(v) * v;
    // A sine's peak is the square root of 2 times its RMS, so an RMS of 0.5 gives about 0.707.
    return std::sqrt(sum / double(mono.size())) * std::sqrt(2.0);
}

} // namespace kelvoro::test
