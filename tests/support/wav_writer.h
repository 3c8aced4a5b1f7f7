#pragma once
// WAV files for tests and benchmarks: the 44-byte header of a canonical WAV
// file (16-bit PCM or 32-bit float, interleaved) and writers of whole files
// from samples. Header-only, so benchmarks use it without the test libraries.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace kelvoro::test {

// The header of a file whose samples take dataBytes after it.
inline QByteArray WavHeader(int rate, int chans, int bitsPerSample, bool isFloat, uint32_t dataBytes)
{
    QByteArray h;
    auto le = [&h](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.append(char(v >> (8 * i)));
    };
    const uint32_t blockAlign = uint32_t(chans) * uint32_t(bitsPerSample / 8);
    h.append("RIFF");
    le(36 + dataBytes, 4);
    h.append("WAVEfmt ");
    le(16, 4);
    le(isFloat ? 3 : 1, 2);
    le(uint32_t(chans), 2);
    le(uint32_t(rate), 4);
    le(uint32_t(rate) * blockAlign, 4);
    le(blockAlign, 2);
    le(uint32_t(bitsPerSample), 2);
    h.append("data");
    le(dataBytes, 4);
    return h;
}

// Writes a whole file; false when it cannot be written.
inline bool WriteWavBytes(const QString& path, int rate, int chans, int bitsPerSample, bool isFloat, const void* data,
                          size_t bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(WavHeader(rate, chans, bitsPerSample, isFloat, uint32_t(bytes)));
    f.write(static_cast<const char*>(data), qint64(bytes));
    return f.error() == QFile::NoError;
}

// Interleaved 16-bit samples as a 16-bit PCM file.
inline bool WriteWav16(const QString& path, int rate, int chans, const std::vector<int16_t>& samples)
{
    return WriteWavBytes(path, rate, chans, 16, false, samples.data(), samples.size() * sizeof(int16_t));
}

// Interleaved float samples as a 32-bit float file.
inline bool WriteWavFloat(const QString& path, int rate, int chans, const std::vector<float>& samples)
{
    return WriteWavBytes(path, rate, chans, 32, true, samples.data(), samples.size() * sizeof(float));
}

} // namespace kelvoro::test
