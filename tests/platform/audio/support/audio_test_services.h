#pragma once
// Helpers for the real-device audio tests: the services of
// scripts/test-services (started here when they are not running, so a test
// never depends on a service started by hand), small programs run with
// argument lists, and tone generation and measurement.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kelvoro::test {

inline constexpr const char* kNullSink = "kelvoro_null";
inline constexpr const char* kNullMonitor = "kelvoro_null.monitor";
inline constexpr const char* kJackServer = "kelvoro_test";

// Runs scripts/test-services start unless PulseAudio and jackd already
// answer; false (with the script's output in *error) when they still don't.
bool EnsureAudioServices(QString* error);

// Runs a program (no shell); true when it exited with status 0.
bool RunProgram(const QString& program, const QStringList& args, QByteArray* output = nullptr,
                int timeoutMs = 15000);

// Interleaved float frames: channel c holds a sine of freqs[c] Hz at amps[c].
std::vector<float> MakeTone(int rate, double seconds, const std::vector<double>& freqs,
                            const std::vector<double>& amps);

// One channel out of interleaved samples.
std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel);

// The part of a signal from shortly after it first exceeds the threshold,
// of the given length (empty when the signal never gets loud enough).
std::vector<float> LoudPart(const std::vector<float>& mono, int rate, double skipSeconds, double seconds,
                            float threshold = 0.02f);

// Frequency by counting rising zero crossings; peak from the RMS of a sine.
double ZeroCrossingFrequency(const std::vector<float>& mono, int rate);
double SinePeakFromRms(const std::vector<float>& mono);

} // namespace kelvoro::test
