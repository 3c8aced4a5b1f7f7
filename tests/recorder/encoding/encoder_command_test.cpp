// Describing encoder command lines.
#include "recorder/encoding/encoder_command.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kelvoro;

// The program name at the start picks the format, with or without ".exe" and in either case: 0 is
// MP3, 1 OGG, 2 AAC+, 3 FLAC and 4 OPUS. Every other field comes from that program's own options.
TEST(EncoderCommand, DescribesEachEncoder)
{
    const struct {
        const char* command;
        // Without a readable option the bit rate falls back per encoder: 0 for lame and opusenc,
        // 60 for oggenc, 64 for ffmpeg and flac. A 64 may thus be a default or a written value,
        // which the next field tells apart.
        int format, bitrate;
        bool written; // the command names the bit rate
        // With no channel option lame counts as mono, while oggenc, ffmpeg and opusenc count as
        // stereo.
        int channels;
        // FLAC names leave out the bit rate, although the parsed value is still 64.
        const char* friendly;
        const char* ext;
    } cases[] = {
        // Stored commands with the Windows names.
        {"lame.exe -r -s %SR -b 64 -a -m m - ::s", 0, 64, true, 1, "MP3 64 kbps Mono", "mp3"},
        {"oggenc2.exe -r -b 128 -o ::s -", 1, 128, true, 2, "OGG 128 kbps Stereo", "ogg"},
        {"ffmpeg.exe -f s16le -i - -c:a aac -b:a 128k -ac 2 ::s", 2, 128, true, 2, "AAC+ 128 kbps Stereo", "aac"},
        {"flac.exe --channels=1 -o ::s -", 3, 64, false, 1, "FLAC Mono", "flac"},
        {"opusenc.exe --raw --bitrate 96 --raw-chan=1 - ::s", 4, 96, true, 1, "OPUS 96 kbps Mono", "opus"},
        // The Linux names.
        {"lame -r -s %SR -b 320 -m s - ::s", 0, 320, true, 2, "MP3 320 kbps Stereo", "mp3"},
        {"oggenc -r -R %SRh -b 96 --downmix -o ::s -", 1, 96, true, 1, "OGG 96 kbps Mono", "ogg"},
        {"ffmpeg -f s16le -ar %SRh -ac 1 -i - -b:a 48k -ac 1 ::s", 2, 48, true, 1, "AAC+ 48 kbps Mono", "aac"},
        {"flac --force-raw-format --channels=2 -o ::s -", 3, 64, false, 2, "FLAC Stereo", "flac"},
        {"opusenc --raw --raw-chan 1 --bitrate 64 - ::s", 4, 64, true, 1, "OPUS 64 kbps Mono", "opus"},
        {"opusenc --raw --raw-chan 2 --bitrate 64 - ::s", 4, 64, true, 2, "OPUS 64 kbps Stereo", "opus"},
        // Options absent or not numbers: the defaults.
        {"LAME -r - ::s", 0, 0, false, 1, "MP3 0 kbps Mono", "mp3"},
        {"oggenc2 -q 5 -o ::s -", 1, 60, false, 2, "OGG 60 kbps Stereo", "ogg"},
        {"ffmpeg -i - ::s", 2, 64, false, 2, "AAC+ 64 kbps Stereo", "aac"},
        {"opusenc --raw - ::s", 4, 0, false, 2, "OPUS 0 kbps Stereo", "opus"},
        {"lame -b abc - ::s", 0, 0, false, 1, "MP3 0 kbps Mono", "mp3"},
    };
    for (const auto& c : cases) {
        const TCodecParams p = ParseEncoderCommand(QString::fromLatin1(c.command));
        EXPECT_EQ(p.FormatIdx, c.format) << c.command;
        EXPECT_EQ(p.Bitrate, c.bitrate) << c.command;
        EXPECT_EQ(p.BitrateWritten, c.written) << c.command;
        EXPECT_EQ(p.Channels, c.channels) << c.command;
        EXPECT_EQ(p.FriendlyName, QLatin1String(c.friendly)) << c.command;
        EXPECT_EQ(p.Extension, QLatin1String(c.ext)) << c.command;
    }
}

TEST(EncoderCommand, UnrecognisedCommandHasNoExtension)
{
    // A path in front of the program name is enough to make a command unrecognised, even for lame.
    // Format 0 is also MP3, so callers must look at the empty extension to tell the two apart.
    for (const char* command : {"/usr/bin/lame -b 64 - ::s", "C:\\Plugins\\lame.exe -b 64 - ::s", "sox - ::s", ""}) {
        const TCodecParams p = ParseEncoderCommand(QString::fromLatin1(command));
        EXPECT_EQ(p.Extension, QString()) << command;
        EXPECT_EQ(p.FormatIdx, 0);
        EXPECT_EQ(p.Channels, 1);
    }
}

TEST(EncoderCommand, SampleRateInKilohertzIsNeverRounded)
{
    // German writes a decimal comma, so the dots expected below show that the text does not follow
    // the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // At least one decimal is kept and up to three are written: 48000 gives "48.0" and 11025 gives
    // "11.025".
    const std::pair<int, const char*> cases[] = {{44100, "44.1"}, {48000, "48.0"}, {8000, "8.0"},
        {22050, "22.05"}, {11025, "11.025"}, {384000, "384.0"}};
    for (const auto& [hz, text] : cases)
        EXPECT_EQ(SampleRateKhzText(hz), QString::fromLatin1(text)) << hz;
    // The default locale belongs to the whole process and would otherwise carry over into later
    // tests.
    QLocale::setDefault(QLocale::c());
}
