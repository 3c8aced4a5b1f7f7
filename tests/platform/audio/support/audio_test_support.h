#pragma once
// Helpers shared by the audio engine's tests.
#include "platform/audio/audio.h"
#include "tests/support/real_back_ends.h"
#include "tests/support/wav_writer.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvoro::test {

// Initialises the no-sound device once for the test program.
void EnsureNoSoundDevice();

// Interleaved float sine: `frames` frames of `chans` channels at `rate`.
std::vector<float> Sine(int rate, int chans, int64_t frames, double freq, float amplitude, int64_t startFrame = 0);
std::vector<int16_t> ToS16(const std::vector<float>& f);

// Pulls a decode channel until it ends or stalls; returns the float samples.
std::vector<float> PullAll(audio::Handle h, int chans, uint32_t blockFrames = 4096);

// Frequency (Hz) of a mono signal from its rising zero crossings, and RMS.
double MeasureFrequency(const float* samples, size_t count, size_t stride, int rate);
double Rms(const float* samples, size_t count, size_t stride);

// Runs a program with an argument list; true when it exits with status 0.
bool RunTool(const QString& program, const QStringList& args, int timeoutMs = 60000);

// Writes a WAV file of 16-bit samples (tests/support/wav_writer.h).
inline bool WriteWav16(const std::string& path, int rate, int chans, const std::vector<int16_t>& samples)
{
    return WriteWav16(QString::fromStdString(path), rate, chans, samples);
}

} // namespace kelvoro::test
