#pragma once
// Helpers for the real-device audio tests: tone generation and measurement,
// beside the real back ends and their services (tests/support/real_back_ends.h).
#include "tests/support/real_back_ends.h"

#include <vector>

namespace kelvoro::test {

// Interleaved float frames: channel c holds a sine of freqs[c] Hz at amps[c].
std::vector<float> MakeTone(int rate, double seconds, const std::vector<double>& freqs,
                            const std::vector<double>& amps);

// One channel out of interleaved samples.
std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel);

// A signal recorded from a sink with the silence left out that the sink played
// while the stream playing into it had fallen behind (runs of at least 8
// exact zeros, which no tone holds).
std::vector<float> WithoutDropouts(const std::vector<float>& mono);

// The part of a signal from shortly after it first exceeds the threshold,
// of the given length (empty when the signal never gets loud enough).
std::vector<float> LoudPart(const std::vector<float>& mono, int rate, double skipSeconds, double seconds,
                            float threshold = 0.02f);

// Frequency by counting rising zero crossings; peak from the RMS of a sine.
double ZeroCrossingFrequency(const std::vector<float>& mono, int rate);
double SinePeakFromRms(const std::vector<float>& mono);

} // namespace kelvoro::test
