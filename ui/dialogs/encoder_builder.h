#pragma once
// BuildEncoderCommandLine: the encoder command line (curencprs) for a format,
// bit rate and channel count; and a trial run of such a line, so the settings
// dialog can say when the installed encoder refuses a choice (ffmpeg without
// libfdk_aac, Vorbis bit rates a sample rate does not allow) instead of the
// next recording failing.
#include <QString>

#include <functional>

namespace kelvoro {

// FormatIdx 0 MP3 (lame), 1 OGG (oggenc), 2 AAC+ (ffmpeg), 3 FLAC (flac),
// 4 OPUS (opusenc); Bitrate in kbit/s (FLAC ignores it); Channels 1 mono or
// 2 stereo. The line keeps the placeholders %SR (rate in kHz), %SRh (rate in
// Hz) and ::s (the output file), filled in when a recording starts. Empty
// for a FormatIdx outside 0..4.
QString BuildEncoderCommandLine(int FormatIdx, int Bitrate, int Channels);

// What a trial run of an encoder line found.
struct TEncoderTrial {
    bool ok = false;
    QString message;  // the encoder's last words on failure (may be empty)
    bool programMissing = false; // the program was not found (message says where it was looked for)
};

// The recording mixer's channel count for a line: one only for ffmpeg and
// flac lines that ask for one; every other encoder is fed two.
int EncoderInputChannels(const QString& line);

// Runs the line as a recording at rate Hz would (the program looked up in
// programFolder's Plugins/, then on PATH), feeds it a tenth of a second of
// silence into a temporary file and tells whether it wrote a file; a
// program that has not finished after deadlineMs is killed and the trial
// fails. Blocks: worker threads and tests. Any thread.
inline constexpr int kEncoderTrialDeadlineMs = 15000;
TEncoderTrial TryEncoderCommand(const QString& line, int rate, const QString& programFolder,
                                int deadlineMs = kEncoderTrialDeadlineMs);

// What the settings dialog says about a line whose trial failed: the
// program that is not installed, or the choice the installed encoder refuses
// with its last words.
QString EncoderTrialNotice(const QString& line, const TEncoderTrial& trial);

// The same with ProgramFolder, once per line and rate for the whole run, on
// a worker thread;
// done is called on the main thread with the answer (at once when known).
// Main thread.
void QueryEncoderTrial(const QString& line, int rate, std::function<void(const TEncoderTrial&)> done);

} // namespace kelvoro
