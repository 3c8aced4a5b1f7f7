#include "ui/dialogs/encoder_builder.h"

#include "recorder/encoding/encoder_command.h"
#include "ui/dialogs/settings_dialog.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace kelvoro;

namespace {

struct BuildCase {
    int format;
    int bitrate;
    int channels;
    const char* expected;
};

TEST(EncoderBuilder, BuildsTheCommandOfEachFormatChannelCountAndBitRateBoundary)
{
    const BuildCase cases[] = {
        {0, 128, 1, "lame -r -s %SR -b 128 -a -m m - ::s"},
        {0, 128, 2, "lame -r -s %SR -b 128 -a -m s - ::s"},
        {0, 10, 2, "lame -r -s %SR -b 10 -a -m s - ::s"},
        {1, 64, 1, "oggenc -Q --raw --raw-rate=%SRh --raw-chan=2 --raw-bits=16 --downmix -b 64 - -o ::s"},
        {1, 64, 2, "oggenc -Q --raw --raw-rate=%SRh --raw-chan=2 --raw-bits=16 -b 64 - -o ::s"},
        {2, 128, 2, "ffmpeg -loglevel -8 -f s16le -ac 2 -ar %SRh -i pipe: -f adts -b:a 128k  -c:a aac ::s"},
        {2, 320, 1, "ffmpeg -loglevel -8 -f s16le -ac 1 -ar %SRh -i pipe: -f adts -b:a 320k  -c:a aac ::s"},
        {2, 127, 2,
         "ffmpeg -loglevel -8 -f s16le -ac 2 -ar %SRh -i pipe: -f adts -b:a 127k  -c:a libfdk_aac -cutoff 18000 ::s"},
        {2, 112, 1,
         "ffmpeg -loglevel -8 -f s16le -ac 1 -ar %SRh -i pipe: -f adts -b:a 112k  -c:a libfdk_aac -cutoff 18000 ::s"},
        {2, 97, 2,
         "ffmpeg -loglevel -8 -f s16le -ac 2 -ar %SRh -i pipe: -f adts -b:a 97k  -c:a libfdk_aac -cutoff 18000 ::s"},
        {2, 96, 2,
         "ffmpeg -loglevel -8 -f s16le -ac 2 -ar %SRh -i pipe: -f adts -b:a 96k  -c:a libfdk_aac -cutoff 18000 "
         "-profile:a aac_he ::s"},
        {2, 80, 1,
         "ffmpeg -loglevel -8 -f s16le -ac 1 -ar %SRh -i pipe: -f adts -b:a 80k  -c:a libfdk_aac -cutoff 18000 "
         "-profile:a aac_he ::s"},
        {2, 57, 2,
         "ffmpeg -loglevel -8 -f s16le -ac 2 -ar %SRh -i pipe: -f adts -b:a 57k  -c:a libfdk_aac -profile:a aac_he ::s"},
        {2, 56, 2,
         "ffmpeg -loglevel -8 -f s16le -ac 2 -ar %SRh -i pipe: -f adts -b:a 56k  -c:a libfdk_aac -profile:a aac_he_v2 "
         "::s"},
        {2, 48, 2,
         "ffmpeg -loglevel -8 -f s16le -ac 2 -ar %SRh -i pipe: -f adts -b:a 48k  -c:a libfdk_aac -profile:a aac_he_v2 "
         "::s"},
        {2, 48, 1,
         "ffmpeg -loglevel -8 -f s16le -ac 1 -ar %SRh -i pipe: -f adts -b:a 48k  -c:a libfdk_aac -profile:a aac_he ::s"},
        {3, 64, 2,
         "flac -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format --sign=signed --endian=little -o ::s -"},
        {3, 320, 1,
         "flac -s -f --channels=1 --bps=16 --sample-rate=%SRh --force-raw-format --sign=signed --endian=little -o ::s -"},
        {4, 32, 1,
         "opusenc --downmix-mono --framesize 60 --bitrate 32 --raw --raw-bits=16 --raw-rate=%SRh --raw-chan=2 "
         "--ignorelength --raw-endianness 0 - ::s"},
        {4, 32, 2,
         "opusenc --framesize 60 --bitrate 32 --raw --raw-bits=16 --raw-rate=%SRh --raw-chan=2 --ignorelength "
         "--raw-endianness 0 - ::s"},
        {4, 40, 1,
         "opusenc --downmix-mono  --bitrate 40 --raw --raw-bits=16 --raw-rate=%SRh --raw-chan=2 --ignorelength "
         "--raw-endianness 0 - ::s"},
        {4, 64, 2,
         "opusenc  --bitrate 64 --raw --raw-bits=16 --raw-rate=%SRh --raw-chan=2 --ignorelength --raw-endianness 0 - "
         "::s"},
        {5, 64, 2, ""},
        {-1, 64, 2, ""},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.bitrate << " " << c.channels);
        EXPECT_EQ(BuildEncoderCommandLine(c.format, c.bitrate, c.channels).toStdString(), std::string(c.expected));
    }
}

// Every choice the settings dialog offers reads back as the same choice, so
// reopening the dialog and pressing OK never changes the recording format.
TEST(EncoderBuilder, EveryOfferedChoiceSurvivesTheParser)
{
    const QStringList bitrates = SettingsBitrates();
    for (int format = 0; format < 5; ++format) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (const QString& b : bitrates) {
                const int bitrate = b.toInt();
                const QString line = BuildEncoderCommandLine(format, bitrate, channels);
                SCOPED_TRACE(line.toStdString());
                const TCodecParams p = ParseEncoderCommand(line);
                EXPECT_EQ(p.FormatIdx, format);
                EXPECT_EQ(p.Channels, channels);
                EXPECT_EQ(p.Bitrate, format == 3 ? 64 : bitrate);
                EXPECT_EQ(p.Extension, FormatExtension(format));
            }
        }
    }
}

TEST(EncoderBuilder, ATrialOfAProgramThatHangsEndsAtItsDeadline)
{
    // The program never reads its input and keeps its standard error open:
    // the trial gives up at its deadline (here 1 s) instead of the program's end.
    const auto start = std::chrono::steady_clock::now();
    const TEncoderTrial trial = TryEncoderCommand(QStringLiteral("sleep 60"), 48000, QString(), 1000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(trial.ok);
    EXPECT_EQ(trial.message, QStringLiteral("The encoder did not finish."));
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(30));
}

// A program that is not installed is named with where it was looked for,
// and the dialog says to install it, not to choose another bit rate.
TEST(EncoderBuilder, AMissingProgramIsNamedWithWhereItWasLookedFor)
{
    const QString line = QStringLiteral("kelvoro-no-such-encoder -r - ::s");
    const TEncoderTrial trial = TryEncoderCommand(line, 44100, QStringLiteral("/opt/kelvoro/"));
    EXPECT_FALSE(trial.ok);
    EXPECT_TRUE(trial.programMissing);
    const QString missing = QStringLiteral("The encoder program \"kelvoro-no-such-encoder\" was not found in "
                                           "/opt/kelvoro/Plugins or on the PATH (%1).")
                                .arg(QString::fromLocal8Bit(qgetenv("PATH")));
    EXPECT_EQ(trial.message.toStdString(), missing.toStdString());
    EXPECT_EQ(EncoderTrialNotice(line, trial).toStdString(),
              (missing + " Recording in this format fails until it is installed.").toStdString());

    // An installed program that refuses the choice: the choice is the fault.
    const TEncoderTrial refused = TryEncoderCommand(QStringLiteral("false"), 44100, QString());
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.programMissing);
    EXPECT_TRUE(EncoderTrialNotice(QStringLiteral("false"), refused)
                    .startsWith(QStringLiteral("The installed encoder refuses this choice, so recording would fail. "
                                               "Choose another bit rate, sample rate or format.")));
}

} // namespace
