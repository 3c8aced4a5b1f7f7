// The encoder: command lines, the real encoder programs, and how deaths,
// stops, missing programs and slow programs are handled.
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

using namespace kelvoro::audio;
namespace kt = kelvoro::test;
using Clock = std::chrono::steady_clock;

namespace {

// ---- command lines -----------------------------------------------------------

struct SplitCase {
    std::string line;
    std::vector<std::string> args;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

// The whole vector is compared, so a missing, extra or empty argument fails as well as a wrong
// one.
TEST_P(Split, FollowsTheQuoteRule)
{
    EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args);
}

// Quotes group blanks and are themselves dropped, even inside a word: c"d e"f becomes cd ef. An
// empty pair still makes an argument, backslashes are plain characters, and a quote left open runs
// to the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, Split,
    ::testing::Values(SplitCase{"lame -r -s 48 -b 128 - ::s", {"lame", "-r", "-s", "48", "-b", "128", "-", "::s"}},
                      SplitCase{"  a\t\tb  ", {"a", "b"}},
                      SplitCase{"prog \"a b\" c\"d e\"f", {"prog", "a b", "cd ef"}},
                      SplitCase{"prog \"\" x", {"prog", "", "x"}},
                      SplitCase{"C:\\Prog\\lame.exe \"::s\"", {"C:\\Prog\\lame.exe", "::s"}},
                      SplitCase{"", {}},
                      SplitCase{"open \"quote", {"open", "quote"}}));

TEST(EncoderCommand, PlaceholdersStayInsideTheirArgument)
{
    // The line is split before any value goes in, so blanks and quotes inside a value cannot
    // change the number of arguments.
    std::vector<std::string> args = SplitCommandLine("enc -ar %SRh -q %SR -o ::s --title \"at %SR kHz\"");
    const std::string evil = "my \"odd\" file; rm -rf ~ ::s %SR.mp3";
    // One placeholder begins with the other: if %SR were taken inside %SRh, the argument after -ar
    // would become 44.1h. The file name contains both ::s and %SR, to show that inserted text is
    // left alone.
    SubstitutePlaceholders(args, {{"::s", evil}, {"%SRh", "44100"}, {"%SR", "44.1"}});
    EXPECT_EQ(args, (std::vector<std::string>{"enc", "-ar", "44100", "-q", "44.1", "-o", "my \"odd\" file; rm -rf ~ ::s %SR.mp3",
                                              "--title", "at 44.1 kHz"}))
        << "a value is inserted as it is and never searched again";
}

TEST(EncoderCommand, ProgramIsFoundUnderItsLinuxNameInTheFolderThenOnPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plugins = dir.filePath("Plugins");
    QDir().mkpath(plugins);
    QFile own(plugins + "/oggenc");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("#!/bin/sh\n");
    own.close();
    // The file must be executable to stand for a program; its contents are never run here.
    own.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string folder = plugins.toStdString();
    // The name oggenc2.exe leads to a file called oggenc, so both the extension and the digit are
    // dealt with.
    EXPECT_EQ(ResolveEncoderProgram(folder + "/oggenc2.exe"), folder + "/oggenc");
    EXPECT_EQ(ResolveEncoderProgram(folder + "\\OGGENC2.EXE"), folder + "/oggenc") << "stored Windows names, any case";
    // The folder holds no lame, so the search goes on to PATH. This and the next check need lame
    // and flac installed in /usr/bin.
    EXPECT_EQ(ResolveEncoderProgram(folder + "/lame.exe"), "/usr/bin/lame");
    EXPECT_EQ(ResolveEncoderProgram("flac"), "/usr/bin/flac");
    // An empty result means that nothing was found, and an empty name gives the same.
    EXPECT_EQ(ResolveEncoderProgram(folder + "/no-such-encoder.exe"), "");
    EXPECT_EQ(ResolveEncoderProgram(""), "");
}

// ---- running encoders --------------------------------------------------------

class Encoders : public ::testing::Test {
protected:
    // Sound goes from the push source into the mixer, and the encoders of most tests hang on the
    // mixer. They get audio only when a test pulls from it.
    void SetUp() override
    {
        kt::EnsureNoSoundDevice();
        ASSERT_TRUE(dir_.isValid());
        mixer_ = MixerStreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT);
        source_ = StreamCreatePush(48000, 2, STREAM_DECODE);
        ASSERT_TRUE(MixerStreamAddChannel(mixer_, source_, MIXER_CHAN_DOWNMIX | MIXER_CHAN_LIMIT));
    }
    void TearDown() override
    {
        // The mixer goes first, while the source plugged into it still exists. A test that has
        // already freed the mixer leaves 0 here.
        StreamFree(mixer_);
        StreamFree(source_);
    }
    // The recorder's feed: put a device block, pull what is queued (+5 %).
    void Feed(const std::vector<int16_t>& block)
    {
        // The source takes 16-bit samples, so the byte count is twice the number of values.
        StreamPutData(source_, block.data(), static_cast<uint32_t>(block.size() * 2));
        // A put of no data adds nothing and returns how many bytes are waiting.
        const int64_t queued = StreamPutData(source_, nullptr, 0);
        // The length goes through seconds because the two formats differ: a frame is 4 bytes in
        // the source and 8 in the float mixer. A block of 480 frames is 1920 bytes or 10 ms; with
        // 5 % more, the pull asks for about 504 frames, or 4032 bytes.
        const int64_t bytes = ChannelSeconds2Bytes(mixer_, ChannelBytes2Seconds(source_, queued) * 1.05);
        // The extra float covers the rounding down of the division.
        pull_.resize(static_cast<size_t>(bytes / 4) + 1);
        ChannelGetData(mixer_, pull_.data(), static_cast<uint32_t>(bytes));
    }
    void FeedSeconds(double seconds, int64_t startFrame = 0)
    {
        const int64_t total = static_cast<int64_t>(seconds * 48000);
        // Blocks are 480 frames, or 10 ms, and the last may be shorter. Each starts at its own
        // frame number, so the tone keeps its phase across blocks and has no clicks.
        for (int64_t f = 0; f < total; f += 480)
            Feed(kt::ToS16(kt::Sine(48000, 2, std::min<int64_t>(480, total - f), 1000, 0.5f, startFrame + f)));
    }
    std::string Path(const QString& name) const { return dir_.filePath(name).toStdString(); }

    // The folder and its files are removed when the fixture is destroyed, which comes after
    // TearDown has freed the channels.
    QTemporaryDir dir_;
    Handle mixer_ = 0;
    Handle source_ = 0;
    // Kept between calls so that a pull need not allocate each time.
    std::vector<float> pull_;
};

// The counters are atomic because notices can come from the encoder's thread while the test polls
// them. An object of this type must outlive the callback: clear the callback or wait for the
// encoder to finish before it goes out of scope.
struct Notes {
    std::atomic<int> deaths{0};
    std::atomic<int> queueFull{0};
    std::atomic<uint32_t> lastHandle{0};
};

void OnNotify(Handle h, uint32_t status, void* user)
{
    auto* n = static_cast<Notes*>(user);
    // The handle is stored before the counter goes up, so a test that has seen the count can rely
    // on the handle.
    n->lastHandle = h;
    if (status == ENCODE_NOTIFY_ENCODER)
        ++n->deaths;
    else if (status == ENCODE_NOTIFY_QUEUE_FULL)
        ++n->queueFull;
}

// The name also becomes the name of the test case, so it must be unique and made of characters
// that GoogleTest allows.
struct RealEncoder {
    const char* name;
    const char* command;
    const char* ext;
};

class RealEncoders : public Encoders, public ::testing::WithParamInterface<RealEncoder> {};

TEST_P(RealEncoders, WriteAFileThatDecodesToTheRecordedDuration)
{
    const RealEncoder& e = GetParam();
    // Blanks and quotes in the file name must not split or add arguments.
    const std::string out = Path(QString("rec \"%1\" it's; 1.%2").arg(e.name, e.ext));
    // The rate is offered twice, in Hz and in kHz, because lame takes kHz and the other programs
    // take Hz.
    const Handle enc = EncodeStart(mixer_, e.command, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE | AUDIO_UNICODE,
                                   {{"::s", out}, {"%SRh", "48000"}, {"%SR", "48.0"}});
    ASSERT_NE(enc, 0u) << EncodeLastMessage();
    Notes notes;
    EncodeSetNotify(enc, OnNotify, &notes);
    EXPECT_EQ(EncodeIsActive(enc), ACTIVE_PLAYING);
    FeedSeconds(3.0);
    EncodeSetNotify(enc, nullptr, nullptr);
    ASSERT_TRUE(EncodeStopEx(enc, true));
    EXPECT_EQ(EncodeIsActive(enc), ACTIVE_STOPPED);
    // The stop returns before the program has ended. Without this wait the file could be opened
    // while its end is still being written.
    ASSERT_TRUE(EncodeWaitStopped(10000));
    EXPECT_EQ(notes.deaths.load(), 0);

    const Handle file = StreamCreateFile(out, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_NE(file, 0u) << "error " << LastError();
    ChannelInfo info;
    ChannelGetInfo(file, &info);
    const std::vector<float> all = kt::PullAll(file, info.chans);
    // Samples divided by channels give frames, and frames divided by the file's own rate give
    // seconds, so a codec that changes the rate still passes. The 50 ms of tolerance leaves room
    // for padding added by the codec.
    const double seconds = static_cast<double>(all.size() / info.chans) / info.freq;
    EXPECT_NEAR(seconds, 3.0, 0.05);
    // The length the stream reports must agree too, not only the number of samples decoded.
    EXPECT_NEAR(ChannelBytes2Seconds(file, ChannelGetLength(file)), 3.0, 0.05);
    // The measurement starts 4800 frames in, past the codec's delay and the onset of the tone.
    EXPECT_NEAR(kt::MeasureFrequency(all.data() + 4800 * info.chans, 48000, info.chans, info.freq), 1000.0, 2.0);
    StreamFree(file);
}

// The encoder sends samples without a header, so each command line has to describe them itself: 16
// bits, two channels and the given rate. These options must stay in step with the flags used at
// the start.
INSTANTIATE_TEST_SUITE_P(
    Programs, RealEncoders,
    ::testing::Values(
        RealEncoder{"lame", "lame -r -s %SR -b 128 - ::s", "mp3"},
        RealEncoder{"oggenc", "oggenc -r -R %SRh -B 16 -C 2 -b 128 -o ::s -", "ogg"},
        RealEncoder{"opusenc", "opusenc --raw --raw-rate %SRh --raw-chan 2 --bitrate 64 - ::s", "opus"},
        RealEncoder{"flac", "flac --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=%SRh -o ::s -", "flac"},
        RealEncoder{"ffmpeg", "ffmpeg -f s16le -ar %SRh -ac 2 -i - -c:a aac -b:a 128k -f adts ::s", "aac"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Encoders, TheProgramGetsExactly16BitPcmWithOrWithoutAHeader)
{
    for (bool header : {false, true}) {
        SCOPED_TRACE(header);
        const std::string out = Path(header ? "with-header.raw" : "raw.raw");
        // The program tee copies its input to the file unchanged, so the file shows exactly which
        // bytes the encoder sent.
        const Handle enc = EncodeStartArgs(mixer_, {"tee", out}, (header ? 0 : ENCODE_NOHEAD) | ENCODE_FP_16BIT | ENCODE_QUEUE);
        ASSERT_NE(enc, 0u) << EncodeLastMessage();
        const std::vector<int16_t> block = kt::ToS16(kt::Sine(48000, 2, 4800, 500, 0.9f));
        Feed(block);
        Feed(block);
        ASSERT_TRUE(EncodeStopEx(enc, true));
        ASSERT_TRUE(EncodeWaitStopped(5000));
        const QByteArray got = kt::ReadFileBytes(QString::fromStdString(out));
        // A plain WAVE header is 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the
        // start of the data chunk.
        const int skip = header ? 44 : 0;
        // Two blocks of 9600 samples at 2 bytes each make 38400 bytes. The equality also proves
        // that the 5 % asked for on top in Feed puts no silence into the recording.
        ASSERT_EQ(got.size(), skip + static_cast<int>(block.size() * 4));
        if (header) {
            EXPECT_TRUE(got.startsWith("RIFF"));
            EXPECT_EQ(got.mid(8, 8), QByteArray("WAVEfmt "));
        }
        // The samples went from 16 bits to float in the mixer and back, and must come out bit for
        // bit the same.
        EXPECT_EQ(std::memcmp(got.constData() + skip, block.data(), block.size() * 2), 0);
        EXPECT_EQ(std::memcmp(got.constData() + skip + block.size() * 2, block.data(), block.size() * 2), 0);
    }
}

TEST_F(Encoders, AFedEncoderGetsExactlyTheBlocksItIsHanded)
{
    const std::string out = Path("fed.raw");
    // This encoder hangs on no channel: it is told the rate and the channel count, and gets its
    // audio only through EncodeWrite.
    const Handle enc = EncodeStartFed(48000, 2, {"tee", out}, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE);
    ASSERT_NE(enc, 0u) << EncodeLastMessage();
    const std::vector<float> block = kt::Sine(48000, 2, 4800, 500, 0.9f);
    // The blocks go in as floats, so the encoder's own conversion to 16 bits must match the one in
    // the test helper exactly.
    const std::vector<int16_t> expected = kt::ToS16(block);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(EncodeWrite(enc, block.data(), uint32_t(block.size() * sizeof(float))));
    ASSERT_TRUE(EncodeStopEx(enc, true));
    ASSERT_TRUE(EncodeWaitStopped(5000));
    EXPECT_FALSE(EncodeWrite(enc, block.data(), uint32_t(block.size() * sizeof(float)))) << "a stopped encoder";
    const QByteArray got = kt::ReadFileBytes(QString::fromStdString(out));
    ASSERT_EQ(got.size(), static_cast<int>(expected.size() * 4));
    EXPECT_EQ(std::memcmp(got.constData(), expected.data(), expected.size() * 2), 0);
    EXPECT_EQ(std::memcmp(got.constData() + expected.size() * 2, expected.data(), expected.size() * 2), 0);

    // A rate of zero is refused as a bad parameter, while a missing program gives a file error, so
    // callers can tell the two apart.
    EXPECT_EQ(EncodeStartFed(0, 2, {"cat"}, ENCODE_NOHEAD), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_ILLPARAM);
    EXPECT_EQ(EncodeStartFed(48000, 2, {"no-such-encoder-program"}, ENCODE_NOHEAD), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEOPEN);
}

TEST_F(Encoders, ANewProgramGetsItsFirstSecondBlockByBlock)
{
    // Until the program has had a second of audio nothing waits for a batch,
    // so a new file's first bytes are on disk as soon as its encoder can
    // write them.
    const std::string out = Path("first-second.raw");
    const Handle enc = EncodeStartFed(48000, 2, {"tee", out}, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE);
    ASSERT_NE(enc, 0u) << EncodeLastMessage();
    const std::vector<float> block = kt::Sine(48000, 2, 4800, 500, 0.9f); // a tenth of a second
    // A block is 9600 samples and leaves as 2 bytes each, so the file grows by 19200 bytes at
    // every step.
    const qint64 blockBytes = qint64(block.size()) * 2;
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(EncodeWrite(enc, block.data(), uint32_t(block.size() * sizeof(float))));
        // The next block is written only after this one has arrived, so an encoder that held a
        // block back for a larger batch would time out here. After the tenth block the file has
        // 192000 bytes, one full second.
        ASSERT_TRUE(kt::WaitUntil([&] { return QFileInfo(QString::fromStdString(out)).size() == i * blockBytes; }))
            << "block " << i << " of the first second did not reach the program";
    }
    ASSERT_TRUE(EncodeStopEx(enc, true));
    ASSERT_TRUE(EncodeWaitStopped(5000));
}

TEST_F(Encoders, AKilledEncoderIsReportedOnceWithinASecond)
{
    const std::string pidFile = Path("pid");
    // A stand-in encoder that tells its process id and then reads its input.
    const Handle enc = EncodeStartArgs(mixer_, {"sh", "-c", "echo $$ > \"$1\"; exec cat > /dev/null", "enc", pidFile},
                                       ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE);
    ASSERT_NE(enc, 0u) << EncodeLastMessage();
    Notes notes;
    EncodeSetNotify(enc, OnNotify, &notes);
    FeedSeconds(0.2);
    // The shell creates the file before it writes the number, and an empty file reads as 0, so the
    // test waits for a real value.
    ASSERT_TRUE(kt::WaitUntil([&] { return kt::ReadFileBytes(QString::fromStdString(pidFile)).trimmed().toInt() > 1; }));
    const pid_t pid = kt::ReadFileBytes(QString::fromStdString(pidFile)).trimmed().toInt();
    // The check must stop the test here: a kill with 0 would signal the test's own process group.
    ASSERT_GT(pid, 1);
    const auto killedAt = Clock::now();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(kt::WaitUntil([&] { return notes.deaths.load() > 0; }, std::chrono::seconds(1)));
    EXPECT_LT(Clock::now() - killedAt, std::chrono::seconds(1));
    EXPECT_EQ(notes.lastHandle.load(), enc);
    EXPECT_EQ(EncodeIsActive(enc), ACTIVE_STOPPED);
    EXPECT_NE(EncodeGetErrorText(enc).find("killed by signal 9"), std::string::npos) << EncodeGetErrorText(enc);
    FeedSeconds(0.2); // feeding a dead encoder is harmless
    EXPECT_TRUE(EncodeStopEx(enc, true));
    // Once the encoder's thread has finished, no later notice can come.
    ASSERT_TRUE(EncodeWaitStopped(5000));
    EXPECT_EQ(notes.deaths.load(), 1);
}

// The program cat ends by itself when its input closes, so the encoder has to tell this expected
// end from a death.
TEST_F(Encoders, ADeliberateStopIsNotReportedAsADeath)
{
    const Handle enc = EncodeStartArgs(mixer_, {"cat"}, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE);
    ASSERT_NE(enc, 0u);
    Notes notes;
    EncodeSetNotify(enc, OnNotify, &notes); // left set: the stop itself must not notify
    FeedSeconds(0.1);
    EXPECT_TRUE(EncodeStopEx(enc, true));
    // The program's end is seen by the encoder's thread before it finishes.
    ASSERT_TRUE(EncodeWaitStopped(5000));
    EXPECT_EQ(notes.deaths.load(), 0);
}

TEST_F(Encoders, AMissingProgramFailsAtOnceWithACodeAndAMessage)
{
    struct Case {
        std::vector<std::string> argv;
        std::string inMessage;
    };
    // The second case has no program name at all, which must be refused as well.
    const std::vector<Case> cases{
        {{Path("Plugins/no-such-enc.exe"), "-"}, "not found"},
        {{}, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inMessage);
        // Clearing the error first makes sure that the code read below comes from this start.
        SetLastError(0);
        EXPECT_EQ(EncodeStartArgs(mixer_, c.argv, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE), 0u);
        EXPECT_NE(LastError(), AUDIO_OK);
        EXPECT_NE(EncodeLastMessage().find(c.inMessage), std::string::npos) << EncodeLastMessage();
    }
    // The form that takes a command line must fail in the same way as the one that takes
    // arguments.
    EXPECT_EQ(EncodeStart(mixer_, "no-such-enc -", 0), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEOPEN);
    // A successful start clears the message.
    const Handle ok = EncodeStartArgs(mixer_, {"cat"}, ENCODE_NOHEAD);
    ASSERT_NE(ok, 0u);
    EXPECT_EQ(EncodeLastMessage(), "");
    EncodeStopEx(ok, false);
}

TEST_F(Encoders, StartReturnsAtOnceAndAProgramThatRefusesItsOptionsIsReportedAsADeath)
{
    // The notification is set only after the program has ended: the death
    // is still told, once, with what the program said.
    struct Case {
        std::vector<std::string> argv;
        std::string inText;
    };
    // The error text joins the exit code with what the program wrote to its error output. The last
    // program writes nothing, so only its code is looked for.
    const std::vector<Case> cases{
        {{"sh", "-c", "echo 'bad option --zz' >&2; exit 3"}, "exit status 3: bad option --zz"},
        {{"lame", "--no-such-option", "-", Path("x.mp3")}, "unrecognized option"},
        {{"sh", "-c", "exit 4"}, "exit status 4"},
    };
    auto fastest = std::chrono::steady_clock::duration::max();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inText);
        const auto t0 = Clock::now();
        const Handle enc = EncodeStartArgs(mixer_, c.argv, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE);
        // The minimum starts at the largest duration, so the first start always replaces it.
        fastest = std::min(fastest, Clock::now() - t0);
        ASSERT_NE(enc, 0u) << EncodeLastMessage();
        // The program must be gone before the callback is set, or the test would show only the
        // ordinary order of events.
        ASSERT_TRUE(kt::WaitUntil([&] { return EncodeIsActive(enc) == ACTIVE_STOPPED; }, std::chrono::seconds(5)));
        Notes notes;
        EncodeSetNotify(enc, OnNotify, &notes);
        ASSERT_TRUE(kt::WaitUntil([&] { return notes.deaths.load() == 1; }, std::chrono::seconds(2)));
        EXPECT_EQ(notes.lastHandle.load(), enc);
        EXPECT_NE(EncodeGetErrorText(enc).find(c.inText), std::string::npos) << EncodeGetErrorText(enc);
        // The notes live for one pass of the loop, so the callback that points to them is taken
        // off first.
        EncodeSetNotify(enc, nullptr, nullptr);
        EXPECT_TRUE(EncodeStopEx(enc, true));
        ASSERT_TRUE(EncodeWaitStopped(5000));
        EXPECT_EQ(notes.deaths.load(), 1);
    }
    // The fastest of the starts (a busy machine may hold up any one of them;
    // starting a program costs the caller its exec, a few milliseconds).
    EXPECT_LT(fastest, std::chrono::milliseconds(100)) << "the start waited on the caller's thread";
}

TEST_F(Encoders, ErrorTextKeepsWhatWentWrongNotTheBanner)
{
    // An output path below a plain file can be made by no program.
    QFile plain(QString::fromStdString(Path("plain")));
    // A path below a file fails for every user, whereas root could still write into a folder
    // without write permission.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        std::vector<std::string> argv;
        std::string wanted;
        std::string unwanted;
    };
    // The wanted text comes from the line that tells the failure, the unwanted text from what the
    // program prints about itself when it starts.
    const std::vector<Case> cases{
        {{"flac", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2", "--bps=16",
          "--sample-rate=48000", "-o", Path("plain/sub/out.flac"), "-"},
         "ERROR initializing encoder", "Copyright"},
        {{"lame", "-r", "-s", "48", "-b", "128", "-", Path("plain/sub/out.mp3")}, "Can't init outfile", "libsndfile"},
        {{"ffmpeg", "-f", "s16le", "-ac", "2", "-ar", "48000", "-i", "pipe:", "-c:a", "no_such_codec",
          Path("out.aac")},
         "Unknown encoder", "configuration:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        const Handle enc = EncodeStartArgs(mixer_, c.argv, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE);
        ASSERT_NE(enc, 0u) << EncodeLastMessage();
        FeedSeconds(6.0); // ffmpeg looks at five seconds of its input first
        ASSERT_TRUE(kt::WaitUntil([&] { return EncodeIsActive(enc) == ACTIVE_STOPPED; }, std::chrono::seconds(10)));
        const std::string text = EncodeGetErrorText(enc);
        // Searching backwards from position 0 can match only at the start, so the text must begin
        // with the exit status.
        EXPECT_EQ(text.rfind("exit status ", 0), 0u) << text;
        EXPECT_NE(text.find(c.wanted), std::string::npos) << text;
        EXPECT_EQ(text.find(c.unwanted), std::string::npos) << text;
        EncodeStopEx(enc, false);
    }
}

TEST_F(Encoders, StopReturnsAtOnceAndLosesNothingWhileTheProgramTakesSecondsToEnd)
{
    // Three programs read all of their input, then take two seconds to end.
    std::vector<std::string> outs;
    std::vector<Handle> encs;
    for (int i = 0; i < 3; ++i) {
        outs.push_back(Path(QString("slow-exit-%1.raw").arg(i)));
        // The shell writes all its input to $1 and then sleeps, so its file is complete well
        // before the process ends.
        encs.push_back(EncodeStartArgs(mixer_, {"sh", "-c", "cat > \"$1\"; sleep 2", "enc", outs.back()},
                                       ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE));
        ASSERT_NE(encs.back(), 0u) << EncodeLastMessage();
    }
    // All three encoders hang on the same mixer, so this one feed gives each of them the whole
    // second.
    FeedSeconds(1.0);
    const auto t0 = Clock::now();
    auto fastest = std::chrono::steady_clock::duration::max();
    for (Handle enc : encs) {
        const auto s0 = Clock::now();
        ASSERT_TRUE(EncodeStopEx(enc, true));
        fastest = std::min(fastest, Clock::now() - s0);
        EXPECT_EQ(EncodeIsActive(enc), ACTIVE_STOPPED);
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(50)) << "the stop waited on the caller's thread";
    // The programs sleep for two seconds after their input ends, so this short wait has to run
    // out. If it succeeded, they would have been cut off early.
    EXPECT_FALSE(EncodeWaitStopped(500)) << "the programs were not given their time";
    ASSERT_TRUE(EncodeWaitStopped(10000));
    // The limit is a little under the two seconds of sleep, to leave some slack in the timing.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1800));
    // One second is 48000 frames of 4 bytes, or 192000 bytes in each file.
    for (const std::string& out : outs)
        EXPECT_EQ(kt::ReadFileBytes(QString::fromStdString(out)).size(), 48000 * 4) << "queued audio was lost";
}

TEST_F(Encoders, ASlowProgramNeverBlocksThePullAndAStuckOneGetsNoMoreAtTheStop)
{
    std::vector<LossReport> losses;
    std::mutex lossLock;
    // The handler can be called from another thread, hence the lock. It refers to local variables,
    // so it has to be taken off before the test returns.
    SetLossHandler([&](const LossReport& r) {
        std::lock_guard<std::mutex> g(lossLock);
        losses.push_back(r);
    });
    // A program that never reads its input: the pipe and then the queue fill.
    const Handle enc = EncodeStartArgs(mixer_, {"sleep", "30"}, ENCODE_NOHEAD | ENCODE_FP_16BIT | ENCODE_QUEUE);
    ASSERT_NE(enc, 0u);
    Notes notes;
    EncodeSetNotify(enc, OnNotify, &notes);
    const auto t0 = Clock::now();
    // The queue holds about ten seconds, so roughly fifteen of these twenty-five have to be
    // dropped. Feeding runs much faster than real time unless something blocks it.
    FeedSeconds(25.0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3)) << "the pull waited for the encoder";
    // Read before the stop, so the count covers only what was dropped from a full queue and not
    // what is given up later.
    const uint64_t dropped = EncodeGetDroppedBytes(enc);
    EXPECT_GT(dropped, 0u);
    EXPECT_TRUE(kt::WaitUntil([&] { return notes.queueFull.load() > 0; }, std::chrono::seconds(2)));
    EncodeSetNotify(enc, nullptr, nullptr);
    const auto stopAt = Clock::now();
    EXPECT_TRUE(EncodeStopEx(enc, true, 300));
    EXPECT_LT(Clock::now() - stopAt, std::chrono::milliseconds(50));
    // It has not read for a while: what is queued is given up and told, and
    // the program is killed 300 ms after its input was closed.
    ASSERT_TRUE(EncodeWaitStopped(10000));
    const auto took = Clock::now() - stopAt;
    // The encoder first gives the program this long to start reading again. The upper limit adds
    // the 300 ms before the kill and time for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(kEncoderStopStallMs));
    EXPECT_LT(took, std::chrono::milliseconds(kEncoderStopStallMs + 2000));
    EXPECT_EQ(notes.deaths.load(), 0);
    // The encoder has finished and the handler is gone, so the reports can be read below without
    // the lock.
    SetLossHandler({});
    uint64_t queueFull = 0, unwritten = 0;
    for (const LossReport& r : losses) {
        EXPECT_EQ(r.source, LossSource::Encoder);
        EXPECT_EQ(r.handle, enc);
        (r.reason.find("queue full") != std::string::npos ? queueFull : unwritten) += r.frames;
    }
    // Reports count frames and the drop counter counts bytes; a 16-bit stereo frame is 4 bytes.
    EXPECT_EQ(queueFull * 4, dropped) << "every dropped block is told";
    // The queue held ten seconds when the stop came, less what the pipe took.
    EXPECT_GT(unwritten, uint64_t(9 * 48000));
    // With the check above, this allows 432000 to 528000 frames, one second either side of a full
    // queue.
    EXPECT_LE(unwritten, uint64_t(11 * 48000));
}

TEST_F(Encoders, FreeingTheChannelStopsItsEncoder)
{
    const Handle enc = EncodeStartArgs(mixer_, {"cat"}, ENCODE_NOHEAD);
    ASSERT_NE(enc, 0u);
    FeedSeconds(0.1);
    ASSERT_TRUE(StreamFree(mixer_));
    // Freeing the mixer also ends the encoder's handle, so the call answers stopped and leaves a
    // handle error behind it.
    EXPECT_EQ(EncodeIsActive(enc), ACTIVE_STOPPED);
    EXPECT_EQ(LastError(), AUDIO_ERROR_HANDLE);
    mixer_ = 0;
}

} // namespace
