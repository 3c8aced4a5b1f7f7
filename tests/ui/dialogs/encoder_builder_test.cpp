/*
 * Checks how a format, bit rate and channel count become an encoder command line, and how a trial
 * run of such a line reports its outcome. Built lines are compared with their exact text and then
 * fed to ParseEncoderCommand, which has to give back the choice they came from. The trials use
 * ordinary system programs (sleep, false, sh) in place of encoders, so a hang, a refusal and a
 * missing program can be produced at will. The last test forks, because it has to look at what
 * remains after a whole process has ended in the middle of a trial.
 */
#include "ui/dialogs/encoder_builder.h"

#include "recorder/encoding/encoder_command.h"
#include "ui/dialogs/settings_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kelvoro;

namespace {

// One row of input and the exact line expected for it. The format runs from 0 to 4 in the order
// lame, oggenc, ffmpeg, flac, opusenc; a number outside that range must give an empty line.
struct BuildCase {
    int format;
    int bitrate;
    int channels;
    const char* expected;
};

// The placeholders stay unresolved in a built line: ::s is the output file, %SRh the rate in Hz
// and %SR the rate in kHz, so 44100 Hz would later become 44100 and 44.1.
TEST(EncoderBuilder, BuildsTheCommandOfEachFormatChannelCountAndBitRateBoundary)
{
    // Neighbouring rows sit on both sides of a switch. For AAC, 128 takes the aac encoder and 127
    // libfdk_aac; 97 has no profile and 96 gets aac_he; in stereo, 57 keeps aac_he and 56 moves to
    // aac_he_v2, while mono stays with aac_he even at 48. Opus has 60 ms frames at 32 but not at
    // 40. Mono oggenc and opusenc lines still declare two input channels and mix down themselves,
    // so the channels fed can differ from the channels recorded.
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
        // The comparison is exact down to the double blanks in some lines, so tidying the spacing
        // in the builder needs the table changed as well.
        EXPECT_EQ(BuildEncoderCommandLine(c.format, c.bitrate, c.channels).toStdString(), std::string(c.expected));
    }
}

// Every choice the settings dialog offers reads back as the same choice, so
// reopening the dialog and pressing OK never changes the recording format.
TEST(EncoderBuilder, EveryOfferedChoiceSurvivesTheParser)
{
    // The list comes from the settings dialog, so a bit rate added there is covered here without a
    // change to this test.
    const QStringList bitrates = SettingsBitrates();
    for (int format = 0; format < 5; ++format) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (const QString& b : bitrates) {
                const int bitrate = b.toInt();
                const QString line = BuildEncoderCommandLine(format, bitrate, channels);
                SCOPED_TRACE(line.toStdString());
                // The channel count cannot be read from the raw input option alone: a mono oggenc
                // line says --raw-chan=2 and is mono because of --downmix.
                const TCodecParams p = ParseEncoderCommand(line);
                EXPECT_EQ(p.FormatIdx, format);
                EXPECT_EQ(p.Channels, channels);
                // A FLAC line carries no bit rate, so the parser has nothing to read back and
                // reports 64 whatever was chosen: 320 goes in and 64 comes out.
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
    // The last argument is the deadline in milliseconds.
    const TEncoderTrial trial = TryEncoderCommand(QStringLiteral("sleep 60"), 48000, QString(), 1000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(trial.ok);
    EXPECT_EQ(trial.message, QStringLiteral("The encoder did not finish."));
    // The lower bound shows that the trial used its full second and did not fail at once for
    // another reason. The upper bound leaves room for a slow machine and is still well under the
    // 60 s that sleep would take.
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
    // The message quotes the folder with Plugins appended and the PATH of this very process, so
    // the expected text is built from the environment at run time.
    const QString missing = QStringLiteral("The encoder program \"kelvoro-no-such-encoder\" was not found in "
                                           "/opt/kelvoro/Plugins or on the PATH (%1).")
                                .arg(QString::fromLocal8Bit(qgetenv("PATH")));
    EXPECT_EQ(trial.message.toStdString(), missing.toStdString());
    EXPECT_EQ(EncoderTrialNotice(line, trial).toStdString(),
              (missing + " Recording in this format fails until it is installed.").toStdString());

    // An installed program that refuses the choice: the choice is the fault.
    const TEncoderTrial refused = TryEncoderCommand(QStringLiteral("false"), 44100, QString());
    // false starts normally and exits with a failure status, which separates a program that
    // refuses from one that cannot be found.
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.programMissing);
    // Just the beginning is compared, which leaves the notice free to add details after it.
    EXPECT_TRUE(EncoderTrialNotice(QStringLiteral("false"), refused)
                    .startsWith(QStringLiteral("The installed encoder refuses this choice, so recording would fail. "
                                               "Choose another bit rate, sample rate or format.")));
}

// The program's end does not wait for a trial under way: the trial's encoder
// is ended and its temporary folder removed on the way out, so ending the
// program while the settings dialog tries a line leaves nothing behind.
TEST(EncoderBuilder, AProgramEndingDuringATrialLeavesNoFolderAndNoEncoderBehind)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString pidFile = tmp.filePath(QStringLiteral("encoder"));
    // The process that ends during the trial has to be a different one from the process that
    // checks the leftovers, hence the fork.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The trial's folder is made in TMPDIR; its encoder writes its own
        // process id next to it and then waits for ever.
        ::setenv("TMPDIR", tmp.path().toLocal8Bit().constData(), 1);
        // The trial may block for its full 600 s, so it runs on a thread that is not joined; the
        // exit below then happens while it is under way.
        std::thread([] {
            // The id is written to a second name and then renamed, so the awaited file appears
            // with its content complete. exec replaces the shell with sleep under the same process
            // id, which keeps the recorded number valid for the encoder.
            TryEncoderCommand(QStringLiteral("sh -c \"echo $$ > ../encoder.new && mv ../encoder.new ../encoder && "
                                             "exec sleep 600\""),
                              48000, QString(), 600000);
        }).detach();
        // Waits up to 3000 times 10 ms, about 30 s, for the encoder to report that it is running.
        // Exiting earlier could end the process before there was anything to clean up.
        for (int i = 0; i < 3000 && !QFileInfo::exists(pidFile); ++i)
            ::usleep(10000);
        // std::exit runs the exit handlers and static destructors, which _exit would skip, and it
        // keeps the child from going on with the parent's part of the test. Code 4 marks an
        // encoder that did not start.
        std::exit(QFileInfo::exists(pidFile) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The raw wait status is printed, not the exit code, so on Linux a child that left with 4
    // shows up as 1024.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the trial's encoder did not start: " << status;

    // The filter lists folders alone, so the process id file, which is meant to remain, does not
    // count as a leftover.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString(), "")
        << "a trial's folder is left behind";
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString encoder = QString::fromLatin1(file.readAll().trimmed());
    // Text that is not a number converts to 0, and kill() with 0 would signal the test's own
    // process group; 1 is the init process. Neither may reach the kill at the end.
    ASSERT_GT(encoder.toInt(), 1);
    // Ended: gone, or a zombie until whoever adopted it reaps it.
    const auto ended = [&] {
        // The file disappears with its process, so failing to open it means the encoder is gone.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(encoder));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        // The state letter follows the program name, which stands in parentheses and may itself
        // contain blanks or a parenthesis, so the last one is searched for. In "4242 (sleep) Z 1"
        // it is at index 11 and the state at 13. A line without one, such as an empty read from a
        // process that has just vanished, counts as ended.
        const qsizetype close = line.lastIndexOf(')');
        return close < 0 || line.mid(close + 2, 1) == "Z";
    };
    // The signal may take a moment to act after the parent has seen the child exit, so up to 1000
    // times 10 ms, about 10 s, are allowed.
    for (int i = 0; i < 1000 && !ended(); ++i)
        ::usleep(10000);
    EXPECT_TRUE(ended()) << "the trial's encoder " << encoder.toStdString() << " outlived the program";
    // Reached with a live encoder just when the check above has failed; without the kill its sleep
    // would linger for up to ten minutes.
    if (!ended())
        ::kill(encoder.toInt(), SIGKILL);
}

} // namespace
