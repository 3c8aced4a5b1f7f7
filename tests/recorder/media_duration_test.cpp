// The media-duration probe over real files made at test time.
#include "recorder/media_duration.h"
#include "tests/support/test_support.h"
#include "tests/support/wav_writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

namespace {

// True only if the program started, ended within a minute and returned 0. The tool must be
// installed, since the tests assert on this result.
bool RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A mono 16-bit WAV of silence with a click every second.
bool WriteWav(const QString& path, int rate, int64_t frames)
{
    // Each frame is one 16-bit sample, so two bytes.
    QByteArray data(static_cast<int>(frames * 2), '\0');
    // Samples are little-endian, so the odd byte is the high one: 0x40 there makes 0x4000, half of
    // full scale. Stepping by the rate puts one click at the start of each second.
    for (int64_t f = 0; f < frames; f += rate)
        data[static_cast<int>(f * 2 + 1)] = 0x40;
    return kelvoro::test::WriteFileBytes(path, kelvoro::test::WavHeader(rate, 1, 16, false, uint32_t(data.size())) + data);
}

class MediaDuration : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(MediaDuration, Mp3OfThreeMinutesTwentyAndAHalfSeconds)
{
    const int rate = 44100; // MPEG-1 layer III: 1152 frames of 26 ms
    const QString wav = dir.filePath("long.wav");
    ASSERT_TRUE(WriteWav(wav, rate, static_cast<int64_t>(rate * 200.5)));
    const QString mp3 = dir.filePath("long.mp3");
    ASSERT_TRUE(RunTool("lame", {"--quiet", "-b", "64", wav, mp3}));
    // An MP3 holds whole frames, so its length may be off by about one: 1152 / 44100 s is 26.1 ms,
    // hence 27. The WAV has no such steps and must match exactly.
    EXPECT_NEAR(kelvoro::GetMediaDurationMs(mp3), 200500, 27);
    EXPECT_EQ(kelvoro::GetMediaDurationMs(wav), 200500);
}

TEST_F(MediaDuration, EntriesThatAreNoFilesTakeTheirWrittenDuration)
{
    // The number after " #" is in seconds and the result in milliseconds. Where no duration can be
    // found the answer is 0, be it a plain stream address, a missing file or one that holds no
    // audio.
    EXPECT_EQ(kelvoro::GetMediaDurationMs("http://radio.example.org:8000/live #90"), 90000);
    EXPECT_EQ(kelvoro::GetMediaDurationMs("http://radio.example.org:8000/live"), 0);
    EXPECT_EQ(kelvoro::GetMediaDurationMs(dir.filePath("missing.mp3")), 0);
    ASSERT_TRUE(kelvoro::test::WriteFileBytes(dir.filePath("text.ogg"), "not audio at all"));
    EXPECT_EQ(kelvoro::GetMediaDurationMs(dir.filePath("text.ogg")), 0);
}

TEST_F(MediaDuration, VideoFilesAreMeasuredFromTheirContainer)
{
    const QString clip = dir.filePath("clip.mp4");
    // The clip has a picture but no sound track, so its two seconds cannot come from audio. The
    // tolerance of 100 ms is one picture at 10 per second.
    ASSERT_TRUE(RunTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=10",
                               "-c:v", "mpeg4", clip}));
    EXPECT_NEAR(kelvoro::GetMediaDurationMs(clip), 2000, 100);
    // The extension alone is not enough: content that is no container gives 0.
    ASSERT_TRUE(kelvoro::test::WriteFileBytes(dir.filePath("broken.mp4"), QByteArray(5000, 'x')));
    EXPECT_EQ(kelvoro::GetMediaDurationMs(dir.filePath("broken.mp4")), 0);
}

} // namespace
