#pragma once
// RemainingTimeEstimate: how many bytes one second of recording takes on the
// disk, from which the main window tells how long the free space lasts.
//
// An encoder command that names its bit rate gives it: 128 bytes a second for
// each kbit/s. A command without one is measured: the size of the file being
// recorded over the seconds of audio in it, once it holds kMinMeasuredSeconds
// (so the encoder's first buffers and the file's header do not count for
// much); the last measurement stays after the recording ends, until the
// format changes. Until a lossless format (FLAC) has been measured, the rate
// of its raw 16-bit samples is taken, which it does not exceed: the time
// shown is then too short rather than too long. A lossy command without a bit
// rate that was not measured yet keeps the rate its description gives (0 for
// none). Main thread.
#include <QString>

namespace kelvoro {

// Seconds of audio a file must hold before its size says its rate.
inline constexpr qint64 kMinMeasuredSeconds = 30;

class RemainingTimeEstimate {
public:
    // The recorder's format: its encoder command and the recording mixer's
    // sample rate. Another format forgets what was measured.
    void SetFormat(const QString& encoderCommand, int sampleRate);
    // The file being recorded: its name, its size so far and the whole
    // seconds of audio recorded into it. A file counts only when it was seen
    // young (under kMinMeasuredSeconds): at a file switch the seconds may
    // still be the old file's for a moment, beside the new file's size.
    void Observe(const QString& fileName, qint64 fileBytes, qint64 recordedSeconds);
    // Bytes a second of recording takes; 0 when not known.
    double ByteRate() const;
    // A file of this format has been measured.
    bool Measured() const { return measured_ > 0; }

private:
    QString command_;
    int sampleRate_ = 0;
    double measured_ = 0;
    QString file_;      // the file observed last
    bool seenYoung_ = false; // ... and it was once seen young
};

} // namespace kelvoro
