// Every command line the settings dialog builds, run through its real
// encoder program on a second of PCM, and the file checked with ffprobe.
#include "ui/dialogs/encoder_builder.h"

#include "platform/audio/command_line.h"
#include "platform/os/file_io.h"
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <unistd.h>
#include <vector>

using namespace kelvoro;

namespace {

QByteArray ReadAll(int fd)
{
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, n);
    }
    return text;
}

// codec_name, channels and sample_rate of the file's first audio stream,
// and its duration.
QByteArray Probe(const std::string& file)
{
    os::SpawnOptions options;
    options.in = os::StdStream::Null;
    options.out = os::StdStream::Pipe;
    options.err = os::StdStream::Null;
    os::ChildProcess child;
    if (os::Spawn({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                   "stream=codec_name,channels,sample_rate:format=duration", "-of", "default=nw=1", file},
                  options, child) != 0)
        return {};
    const QByteArray out = ReadAll(child.StdoutFd());
    child.Wait(10000);
    return out;
}

// A second of a 440 Hz tone, 16-bit little-endian, interleaved.
std::vector<int16_t> Tone(int rate, int channels)
{
    std::vector<int16_t> pcm(size_t(rate) * channels);
    for (int i = 0; i < rate; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[size_t(i) * channels + c] = int16_t(12000 * std::sin(2 * M_PI * 440 * i / rate));
    return pcm;
}

struct EncodeResult {
    int exitStatus = -1;
    QByteArray probe;
};

// Starts the line as a recording does and feeds it a second of a tone.
EncodeResult Encode(const QString& line, int rate, const std::string& out)
{
    std::vector<std::string> args = audio::SplitCommandLine(line.toStdString());
    args[0] = audio::ResolveEncoderProgram(args[0]);
    audio::SubstitutePlaceholders(args, {{"::s", out},
                                         {"%SRh", std::to_string(rate)},
                                         {"%SR", QString::number(rate / 1000.0).toStdString()}});
    const int fed = EncoderInputChannels(line);
    os::SpawnOptions options;
    options.in = os::StdStream::Pipe;
    options.out = os::StdStream::Null;
    options.err = os::StdStream::Null;
    os::ChildProcess child;
    EncodeResult run;
    if (os::Spawn(args, options, child) != 0)
        return run;
    const std::vector<int16_t> pcm = Tone(rate, fed);
    os::WriteAll(child.StdinFd(), pcm.data(), pcm.size() * sizeof(int16_t));
    child.CloseStdin();
    int status = 0;
    if (child.Wait(30000, &status) != 0) {
        child.Signal(SIGKILL);
        child.Wait(-1);
        return run;
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (run.exitStatus == 0)
        run.probe = Probe(out);
    return run;
}

// The trial run the settings dialog makes predicts whether the line records,
// and what it records has the chosen codec, channels and rate.
TEST(EncoderBuilderE2e, EveryBuiltLineRecordsWithItsRealProgramOrIsFlaggedBeforehand)
{
    std::signal(SIGPIPE, SIG_IGN);  // an encoder that refuses its options closes the pipe
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const char* const codecs[] = {"mp3", "vorbis", "aac", "flac", "opus"};
    const char* const extensions[] = {"mp3", "ogg", "aac", "flac", "opus"};
    int n = 0;
    for (int format = 0; format < 5; ++format) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (int bitrate : {10, 128, 320}) {
                if (format == 3 && bitrate != 128)
                    continue;  // FLAC has no bit rate
                for (int rate : {48000, 22050}) {
                    if (rate != 48000 && bitrate != 128)
                        continue;
                    const QString line = BuildEncoderCommandLine(format, bitrate, channels);
                    SCOPED_TRACE(line.toStdString() + " at " + std::to_string(rate));
                    const std::string out = QStringLiteral("%1/out %2.%3")
                                                .arg(dir.path())
                                                .arg(++n)
                                                .arg(QLatin1String(extensions[format]))
                                                .toStdString();
                    const EncodeResult run = Encode(line, rate, out);
                    const TEncoderTrial trial = TryEncoderCommand(line, rate, QString());
                    EXPECT_EQ(run.exitStatus == 0, trial.ok) << trial.message.toStdString();
                    // The usual choices record everywhere.
                    if (bitrate == 128 && rate == 48000) {
                        EXPECT_EQ(run.exitStatus, 0);
                    }
                    if (run.exitStatus != 0)
                        continue;
                    EXPECT_TRUE(run.probe.contains(QByteArray("codec_name=") + codecs[format] + '\n'))
                        << run.probe.toStdString();
                    EXPECT_TRUE(run.probe.contains("channels=" + QByteArray::number(channels) + '\n'))
                        << run.probe.toStdString();
                    // Opus files always decode at 48 kHz; lame lowers the
                    // rate for low bit rates by itself.
                    if (format == 0) {
                        EXPECT_LE(run.probe.mid(run.probe.indexOf("sample_rate=") + 12).split('\n').at(0).toInt(), rate);
                    } else {
                        const int fileRate = format == 4 ? 48000 : rate;
                        EXPECT_TRUE(run.probe.contains("sample_rate=" + QByteArray::number(fileRate) + '\n'))
                            << run.probe.toStdString();
                    }
                    // A second in, a second out: the rate was read right
                    // (an MP3 frame at 8 kHz lasts 0.144 s).
                    const double seconds = run.probe.mid(run.probe.indexOf("duration=") + 9).split('\n').at(0).toDouble();
                    EXPECT_NEAR(seconds, 1.0, format == 0 ? 0.16 : 0.08) << run.probe.toStdString();
                }
            }
        }
    }
}

} // namespace
