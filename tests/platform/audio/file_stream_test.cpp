// File streams over FFmpeg: formats, length, seek and damaged input. The
// fixtures are made at test time with the real encoders.
#include "platform/audio/audio.h"
#include "tests/platform/audio/support/audio_test_services.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/platform/audio/support/stream_owner_fixture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <sys/resource.h>

using namespace kelvoro::audio;
namespace kt = kelvoro::test;

namespace {

constexpr int kRate = 48000;
constexpr int64_t kFrames = 48000 * 7 / 2; // 3.5 s

class FileStreams : public kt::StreamOwnerTest {
protected:
    static void SetUpTestSuite()
    {
        kt::EnsureNoSoundDevice();
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        wav_ = Path("tone.wav");
        const std::vector<float> left = kt::Sine(kRate, 1, kFrames, 440, 0.5f);
        const std::vector<float> right = kt::Sine(kRate, 1, kFrames, 660, 0.25f);
        std::vector<float> st(kFrames * 2);
        for (int64_t i = 0; i < kFrames; ++i) {
            st[i * 2] = left[i];
            st[i * 2 + 1] = right[i];
        }
        pcm_ = kt::ToS16(st);
        ASSERT_TRUE(kt::WriteWav16(wav_, kRate, 2, pcm_));
        const QString w = QString::fromStdString(wav_);
        ASSERT_TRUE(kt::RunTool("flac", {"-s", "-f", "-o", Q("tone.flac"), w}));
        ASSERT_TRUE(kt::RunTool("lame", {"--quiet", "-b", "128", w, Q("tone.mp3")}));
        ASSERT_TRUE(kt::RunTool("oggenc", {"-Q", "-b", "128", "-o", Q("tone.ogg"), w}));
        ASSERT_TRUE(kt::RunTool("opusenc", {"--quiet", "--bitrate", "64", w, Q("tone.opus")}));
        ASSERT_TRUE(kt::RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", w, "-c:a", "aac", "-b:a", "128k",
                                              "-f", "adts", Q("tone.aac")}));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string Path(const char* name) { return dir_->filePath(name).toStdString(); }
    static QString Q(const char* name) { return dir_->filePath(name); }

    Handle Open(const std::string& path, uint32_t flags = STREAM_DECODE | SAMPLE_FLOAT)
    {
        return Keep(StreamCreateFile(path, 0, 0, flags | AUDIO_UNICODE));
    }

    static inline std::unique_ptr<QTemporaryDir> dir_;
    static inline std::string wav_;
    static inline std::vector<int16_t> pcm_;
};

struct FormatCase {
    const char* file;
    uint32_t ctype;
    int64_t lengthTolerance;  // frames the length may differ from the source
    int64_t decodeTolerance;  // frames the decoded audio may differ from the length
};

class EachFormat : public FileStreams, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EachFormat, OpensWithFormatLengthAndDecodesToItsLength)
{
    const FormatCase& c = GetParam();
    const Handle h = Open(Path(c.file));
    ASSERT_NE(h, 0u) << "error " << LastError();
    ChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, &info));
    EXPECT_EQ(info.freq, kRate);
    EXPECT_EQ(info.chans, 2);
    EXPECT_EQ(info.ctype, c.ctype);
    EXPECT_EQ(info.filename, Path(c.file));
    const int64_t length = ChannelGetLength(h);
    ASSERT_GT(length, 0);
    EXPECT_NEAR(length / 8, kFrames, c.lengthTolerance);
    const std::vector<float> all = kt::PullAll(h, 2);
    EXPECT_NEAR(static_cast<int64_t>(all.size() / 2), length / 8, c.decodeTolerance);
    EXPECT_EQ(ChannelIsActive(h), ACTIVE_STOPPED);
    // The content is the tone that went in: 440 Hz left, 660 Hz right.
    EXPECT_NEAR(kt::MeasureFrequency(all.data() + 9600, 48000, 2, kRate), 440.0, 1.0);
    EXPECT_NEAR(kt::MeasureFrequency(all.data() + 9601, 48000, 2, kRate), 660.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, EachFormat,
                         ::testing::Values(FormatCase{"tone.wav", CTYPE_STREAM_WAV_PCM, 0, 0},
                                           FormatCase{"tone.flac", CTYPE_STREAM_FLAC, 0, 0},
                                           FormatCase{"tone.mp3", CTYPE_STREAM_MP3, 0, 0},
                                           FormatCase{"tone.ogg", CTYPE_STREAM_OGG, 0, 0},
                                           FormatCase{"tone.opus", CTYPE_STREAM_OPUS, 0, 0},
                                           // ADTS carries no length and no encoder delay: the
                                           // priming and the last frame's padding are heard.
                                           FormatCase{"tone.aac", CTYPE_STREAM_AAC, 2048, 0}),
                         [](const auto& info) { return std::string(QString(info.param.file).section('.', 1).toStdString()); });

TEST_F(FileStreams, LosslessDecodeMatchesTheSourceAndSeeksExactly)
{
    for (const char* name : {"tone.wav", "tone.flac"}) {
        SCOPED_TRACE(name);
        const Handle h = Open(Path(name), STREAM_DECODE); // 16-bit out
        ASSERT_NE(h, 0u);
        std::vector<int16_t> head(2000);
        ASSERT_EQ(ChannelGetData(h, head.data(), 4000), 4000);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), pcm_.begin()));
        for (int64_t frame : {int64_t{123457}, int64_t{7}, kFrames - 100, int64_t{0}}) {
            ASSERT_TRUE(ChannelSetPosition(h, static_cast<uint64_t>(frame) * 4));
            EXPECT_EQ(ChannelGetPosition(h), frame * 4);
            std::vector<int16_t> got(200);
            const int64_t n = ChannelGetData(h, got.data(), 400);
            ASSERT_EQ(n, 400) << "frame " << frame;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm_.begin() + frame * 2)) << "frame " << frame;
        }
        EXPECT_FALSE(ChannelSetPosition(h, static_cast<uint64_t>(kFrames + 10) * 4));
        EXPECT_EQ(LastError(), AUDIO_ERROR_POSITION);
    }
}

TEST_F(FileStreams, LossySeekLandsOnTheAskedFrame)
{
    for (const char* name : {"tone.mp3", "tone.ogg", "tone.opus"}) {
        SCOPED_TRACE(name);
        const Handle h = Open(Path(name));
        ASSERT_NE(h, 0u);
        const std::vector<float> all = kt::PullAll(h, 2);
        const int64_t target = 100003;
        ASSERT_TRUE(ChannelSetPosition(h, static_cast<uint64_t>(target) * 8));
        const std::vector<float> rest = kt::PullAll(h, 2);
        // What follows the seek is the rest of the file, frame for frame.
        EXPECT_EQ(static_cast<int64_t>(rest.size() / 2), static_cast<int64_t>(all.size() / 2) - target);
        // Past the decoder's settling time after a jump, the samples agree.
        double err = 0;
        for (size_t i = 4096 * 2; i < 8192 * 2; ++i)
            err = std::max(err, std::abs(static_cast<double>(rest[i]) - all[target * 2 + i]));
        EXPECT_LT(err, 0.02);
        // Back to the start: the whole file again, priming dropped as the first time.
        ASSERT_TRUE(ChannelSetPosition(h, 0));
        const std::vector<float> again = kt::PullAll(h, 2);
        ASSERT_EQ(again.size(), all.size());
        EXPECT_TRUE(std::equal(again.begin(), again.begin() + 20000, all.begin()));
    }
}

TEST_F(FileStreams, DamagedOrForeignFilesFailWithACodeOrDecodeWhatIsThere)
{
    // Not there, a folder, not audio at all, an empty file.
    EXPECT_EQ(Open(Path("missing.mp3")), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEOPEN);
    EXPECT_EQ(Open(dir_->path().toStdString()), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEOPEN);
    ASSERT_TRUE(kt::WriteFileBytes(Q("notes.mp3"), QByteArray("This is a text file, not audio.\n").repeated(200)));
    EXPECT_EQ(Open(Path("notes.mp3")), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEFORM);
    ASSERT_TRUE(kt::WriteFileBytes(Q("empty.ogg"), QByteArray()));
    EXPECT_EQ(Open(Path("empty.ogg")), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEFORM);
    QByteArray noise(100000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    ASSERT_TRUE(kt::WriteFileBytes(Q("noise.flac"), noise));
    EXPECT_EQ(Open(Path("noise.flac")), 0u);
    EXPECT_NE(LastError(), AUDIO_OK);

    // Truncated and damaged files decode what they hold, without a crash.
    for (const char* name : {"tone.mp3", "tone.flac", "tone.ogg", "tone.opus", "tone.aac"}) {
        SCOPED_TRACE(name);
        const QByteArray whole = kt::ReadFileBytes(Q(name));
        const QString cut = Q("cut_") + name;
        ASSERT_TRUE(kt::WriteFileBytes(cut, whole.left(whole.size() / 2)));
        const Handle h = Open(cut.toStdString());
        if (h) {
            const std::vector<float> got = kt::PullAll(h, 2);
            EXPECT_LT(got.size() / 2, static_cast<size_t>(kFrames));
            EXPECT_EQ(ChannelGetData(h, nullptr, 0), -1);
        }
        QByteArray damaged = whole;
        for (int i = damaged.size() / 3; i < damaged.size() / 3 + 5000 && i < damaged.size(); ++i)
            damaged[i] = static_cast<char>(i * 7);
        const QString bad = Q("bad_") + name;
        ASSERT_TRUE(kt::WriteFileBytes(bad, damaged));
        const Handle b = Open(bad.toStdString());
        if (b) {
            EXPECT_GT(kt::PullAll(b, 2).size(), 0u);
        }
    }
}

TEST_F(FileStreams, FileNamesAreNeverReadAsProtocolsOrFollowedPlaylists)
{
    // A file whose name looks like a URL is still just a file.
    const QString odd = Q("http:tone.wav");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(wav_), odd));
    const Handle h = Open(odd.toStdString());
    ASSERT_NE(h, 0u) << LastError();
    // A playlist naming another file is not followed.
    ASSERT_TRUE(kt::WriteFileBytes(Q("list.ffconcat"), QByteArray("ffconcat version 1.0\nfile '") +
                                                            QByteArray::fromStdString(wav_) + "'\n"));
    const Handle l = Open(Path("list.ffconcat"));
    if (l) {
        EXPECT_EQ(kt::PullAll(l, 2).size(), 0u);
    }
}

TEST_F(FileStreams, MonoFlagDownmixesAndPositionCountsFrames)
{
    const Handle h = Open(wav_, STREAM_DECODE | SAMPLE_FLOAT | SAMPLE_MONO);
    ASSERT_NE(h, 0u);
    ChannelInfo info;
    ChannelGetInfo(h, &info);
    EXPECT_EQ(info.chans, 1);
    EXPECT_EQ(ChannelGetLength(h), kFrames * 4);
    std::vector<float> buf(1000);
    ASSERT_EQ(ChannelGetData(h, buf.data(), 4000), 4000);
    EXPECT_EQ(ChannelGetPosition(h), 4000);
    EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h)), 3.5, 1e-9);
}

TEST_F(FileStreams, AFileWhoseRateChangesKeepsItsPitchAndLength)
{
    // Two MP3 files put end to end, the second at half the first's rate (one
    // recording appended to another made at another rate): the second part
    // is resampled to the stream's rate as well, not taken for the first's.
    const std::vector<std::pair<int, const char*>> parts = {{48000, "part48"}, {24000, "part24"}};
    QByteArray joined;
    for (const auto& [rate, name] : parts) {
        const std::string wav = Path(name) + ".wav";
        ASSERT_TRUE(kt::WriteWav16(wav, rate, 1, kt::ToS16(kt::Sine(rate, 1, rate, 440, 0.5f))));
        const QString mp3 = dir_->filePath(QString::fromLatin1(name) + ".mp3");
        ASSERT_TRUE(kt::RunTool("lame", {"--quiet", "-b", "64", QString::fromStdString(wav), mp3}));
        QFile f(mp3);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        joined += f.readAll();
    }
    ASSERT_TRUE(kt::WriteFileBytes(Q("joined.mp3"), joined));
    const Handle h = Open(Path("joined.mp3"));
    ASSERT_NE(h, 0u);
    ChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, &info));
    ASSERT_EQ(info.chans, 1);
    // The stream takes one of the two rates; each second of the file is a
    // second of it at that rate and a 440 Hz tone.
    const size_t rate = size_t(info.freq);
    ASSERT_TRUE(rate == 48000 || rate == 24000) << rate;
    std::vector<float> all, block(4096);
    for (int64_t got; (got = ChannelGetData(h, block.data(), uint32_t(block.size() * 4))) > 0;)
        all.insert(all.end(), block.begin(), block.begin() + got / 4);
    EXPECT_NEAR(double(all.size()), 2.0 * double(rate), 0.1 * double(rate))
        << "two seconds (and the encoder's padding) at the stream's rate";
    ASSERT_GT(all.size(), rate * 9 / 5);
    for (size_t part = 0; part < 2; ++part) {
        const auto start = all.begin() + long(rate * part);
        const std::vector<float> middle(start + long(rate / 5), start + long(rate * 4 / 5));
        EXPECT_NEAR(kt::ZeroCrossingFrequency(middle, int(rate)), 440.0, 5.0) << "part " << part;
    }
}

// ---- headers that lie -------------------------------------------------------

uint32_t OggCrc(const QByteArray& page)
{
    uint32_t crc = 0;
    for (char ch : page) {
        crc ^= uint32_t(uint8_t(ch)) << 24;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The file with the granule position of its last Ogg page set (and the
// page's checksum made right again, so the page is taken as sound).
QByteArray WithLastGranule(QByteArray ogg, uint64_t granule)
{
    const qsizetype at = ogg.lastIndexOf("OggS");
    const int segments = uint8_t(ogg[at + 26]);
    qsizetype length = 27 + segments;
    for (int i = 0; i < segments; ++i)
        length += uint8_t(ogg[at + 27 + i]);
    for (int i = 0; i < 8; ++i)
        ogg[at + 6 + i] = char(granule >> (8 * i));
    for (int i = 0; i < 4; ++i)
        ogg[at + 22 + i] = 0;
    const uint32_t crc = OggCrc(ogg.mid(at, length));
    for (int i = 0; i < 4; ++i)
        ogg[at + 22 + i] = char(crc >> (8 * i));
    return ogg;
}

// The MP3 with the frame count of its Xing/Info header set.
QByteArray WithXingFrames(QByteArray mp3, uint32_t frames)
{
    qsizetype at = mp3.indexOf("Xing");
    if (at < 0)
        at = mp3.indexOf("Info");
    if (at < 0 || !(uint8_t(mp3[at + 7]) & 1))
        return {};
    for (int i = 0; i < 4; ++i)
        mp3[at + 8 + i] = char(frames >> (8 * (3 - i)));
    return mp3;
}

TEST_F(FileStreams, LengthsFromLyingHeadersAreCheckedAgainstTheFile)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases{
        {"huge-granule.ogg", WithLastGranule(kt::ReadFileBytes(Q("tone.ogg")), 0x7FFFFFFFFFFFFF00ull)},
        {"huge-granule.opus", WithLastGranule(kt::ReadFileBytes(Q("tone.opus")), 0x7FFFFFFFFFFFFF00ull)},
        {"near-limit-granule.ogg", WithLastGranule(kt::ReadFileBytes(Q("tone.ogg")), 1ull << 59)},
        {"lying-xing.mp3", WithXingFrames(kt::ReadFileBytes(Q("tone.mp3")), 0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        ASSERT_TRUE(kt::WriteFileBytes(Q(c.name), c.bytes));
        const Handle h = Open(Path(c.name));
        ASSERT_NE(h, 0u) << LastError();
        // The length is what the file holds (a damaged last page may cost
        // its own audio), never a figure from the header.
        const int64_t bytes = ChannelGetLength(h);
        const double seconds = ChannelBytes2Seconds(h, bytes);
        EXPECT_GT(seconds, 2.9) << bytes << " bytes";
        EXPECT_LT(seconds, 3.6) << bytes << " bytes";
        EXPECT_GE(ChannelSeconds2Bytes(h, 1e300), 0) << "no overflow on the way back either";
        const std::vector<float> got = kt::PullAll(h, 2);
        EXPECT_NEAR(double(got.size() / 2) / kRate, seconds, 0.05);
    }
}

TEST_F(FileStreams, AChunkThatClaimsAHugeSizeCannotMakeItAllocateThatMuch)
{
    // A 17 KB WAV whose LIST chunk claims 200 MB and its INFO entry 163 MB.
    QByteArray info = "INAM" + QByteArray(4, '\0') + QByteArray(15000, 'x');
    const uint32_t claimed = 163u << 20;
    for (int i = 0; i < 4; ++i)
        info[4 + i] = char(claimed >> (8 * i));
    auto le32 = [](uint32_t v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char(v >> (8 * i));
        return b;
    };
    const QByteArray fmt = QByteArray::fromHex("01000100401f0000803e000002001000"); // PCM, mono, 8 kHz, 16 bits
    const QByteArray data(1600, '\0');
    const QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + "LIST" + le32(200u << 20) + "INFO" +
                            info + "data" + le32(uint32_t(data.size())) + data;
    ASSERT_TRUE(kt::WriteFileBytes(Q("hostile.wav"), "RIFF" + le32(uint32_t(body.size())) + body));

    auto residentPeakKiB = [] {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        return long(ru.ru_maxrss);
    };
    const long before = residentPeakKiB();
    const Handle h = Open(Path("hostile.wav"));
    if (h)
        kt::PullAll(h, 1);
    EXPECT_LT(residentPeakKiB() - before, 32 * 1024) << "KiB more at the peak";
}

TEST_F(FileStreams, OnlyTheFormatsItPlaysAreRead)
{
    // FFmpeg knows Sun's AU format; this program neither plays nor records it.
    ASSERT_TRUE(kt::RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", QString::fromStdString(wav_), "-f", "au",
                                         Q("tone.au")}));
    EXPECT_EQ(Open(Path("tone.au")), 0u);
    EXPECT_EQ(LastError(), AUDIO_ERROR_FILEFORM);
    // A video container's playing time is read; other files give none.
    ASSERT_TRUE(kt::RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "color=c=black:s=64x64:d=2.5:r=10", "-c:v", "mpeg4", Q("clip.mp4")}));
    EXPECT_NEAR(double(ProbeContainerDurationMs(Path("clip.mp4"))), 2500.0, 100.0);
    EXPECT_EQ(ProbeContainerDurationMs(Path("tone.au")), 0);
}

TEST_F(FileStreams, InfoAskedWhileAnotherThreadFreesTheStreamIsWholeOrStale)
{
    // A playback that ends frees its stream on its own thread while the
    // program may be asking for the stream's info: every answer is the
    // file's, or the handle is stale; none is that of a half-closed stream.
    for (int round = 0; round < 40; ++round) {
        const Handle h = StreamCreateFile(wav_, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        ASSERT_NE(h, 0u);
        std::atomic<int> whole{0};
        std::atomic<int> wrong{0};
        std::thread asker([&] {
            ChannelInfo info;
            while (ChannelGetInfo(h, &info)) {
                if (info.filename == wav_ && info.origres == 16)
                    ++whole;
                else
                    ++wrong;
            }
        });
        ASSERT_TRUE(kt::WaitUntil([&] { return whole.load() + wrong.load() > 0; }));
        EXPECT_TRUE(StreamFree(h));
        asker.join();
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
    }
}

} // namespace
