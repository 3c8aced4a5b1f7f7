#pragma once
// Describing the configured encoder command line.
#include <QString>

namespace kelvoro {

// The description of an encoder command.
struct TCodecParams {
    QString FriendlyName;  // "MP3 64 kbps Mono", "FLAC Stereo"
    int FormatIdx = 0;     // 0 MP3, 1 Ogg Vorbis, 2 AAC, 3 FLAC, 4 Opus
    int Bitrate = 0;       // kbit/s as written in the command (64 for FLAC)
    bool BitrateWritten = false; // the command names its bit rate (a FLAC one never does)
    int Channels = 1;      // 1 mono, 2 stereo
    QString Extension;     // the recognised encoder's file extension, empty for another program
};

// Describes the command. The encoder is recognised by the name the command
// begins with (lame, oggenc, ffmpeg, flac, opusenc; the stored ".exe" names
// and oggenc2 as well), which gives its file extension; a command that
// begins with none of them has none (the caller keeps the one it had).
TCodecParams ParseEncoderCommand(const QString& Command);

// The text that replaces "%SR" in a command: the rate in kHz with a decimal
// point whatever the locale, one decimal where that is exact ("44.1",
// "48.0") and as many as the rate needs otherwise ("22.05", "11.025"), so
// that an encoder reading raw samples is never told a rounded rate.
QString SampleRateKhzText(int hz);

// The encoder program of a command (its first word) as it is started: the
// program folder's Plugins/ first, then PATH (stored Windows names are taken
// as the Linux ones); empty when it is in neither.
QString FindEncoderProgram(const QString& program, const QString& pluginsFolder);
// What to tell when FindEncoderProgram found nothing: the program, the
// folder and the PATH it was looked for in.
QString EncoderProgramMissingText(const QString& program, const QString& pluginsFolder);

} // namespace kelvoro
