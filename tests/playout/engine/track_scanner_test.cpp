// The track scanner and the automatic gain against the same figures
// computed independently by ffmpeg (silencedetect, volumedetect) on the same
// generated files, and the gain control's rules on small blocks.
#include "playout/engine/auto_amp.h"
#include "playout/engine/track_scanner.h"
#include "tests/platform/audio/support/audio_test_support.h"
#include "tests/playout/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace kelvoro;
using namespace kelvoro::enginetest;

namespace {

// ffmpeg's report on a file through one filter.
QString FfmpegReport(const QString& path, const QStringList& filter, const QStringList& pre = {})
{
    // Runs ffmpeg to completion, waiting up to 30 seconds, and returns its log as text. The tests
    // then pick single figures out of that text with Field or with their own patterns.
    QProcess p;
    // The order of arguments matters: options in pre come before -i and so apply to reading the
    // input, while the filter comes after it. The null format discards the audio, leaving just the
    // log.
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostats")} + pre +
                                          QStringList{QStringLiteral("-i"), path} + filter +
                                          QStringList{QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    // ffmpeg writes its log, including what the filters print, to standard error rather than
    // standard output.
    return QString::fromUtf8(p.readAllStandardError());
}

// Takes the first "name: number" in the report, so "max_volume: -6.0 dB" gives -6.0. Without a
// match the test is marked failed and the result is 0, because execution continues past
// EXPECT_TRUE.
double Field(const QString& report, const QString& name)
{
    const QRegularExpressionMatch m =
        QRegularExpression(name + QStringLiteral(":\\s*(-?[0-9.]+)")).match(report);
    EXPECT_TRUE(m.hasMatch()) << name.toStdString() << " in " << report.toStdString();
    return m.captured(1).toDouble();
}

class Scanner : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelvoro::test::EnsureNoSoundDevice();
        // 1 s of silence, 2 s of a 440 Hz tone at half scale, 1.5 s of silence.
        std::vector<float> v = Level(44100, 1, 1000, 0.0f);
        // Sine takes its length in frames, Level in milliseconds: 88200 frames at 44100 Hz are the
        // 2 s.
        const std::vector<float> tone = kelvoro::test::Sine(44100, 1, 88200, 440, 0.5f);
        v.insert(v.end(), tone.begin(), tone.end());
        const std::vector<float> tail = Level(44100, 1, 1500, 0.0f);
        v.insert(v.end(), tail.begin(), tail.end());
        path = dir.filePath(QStringLiteral("track.wav"));
        ASSERT_TRUE(kelvoro::test::WriteWavFloat(path, 44100, 1, v));
    }
    QTemporaryDir dir;
    QString path;
};

TEST_F(Scanner, SilenceAndMixPointsMatchFfmpegSilencedetect)
{
    // ffmpeg at the scanner's start threshold (-35 dB) and at the mix
    // threshold (-12 dB, a quarter of full scale).
    const QString quiet = FfmpegReport(path, {QStringLiteral("-af"), QStringLiteral("silencedetect=n=-35dB:d=0.01")});
    // The 10 ms minimum keeps the tone itself from counting as silence: a 440 Hz wave at half
    // scale stays below 0.25 around each zero crossing for only about 0.4 ms.
    const QString loud = FfmpegReport(path, {QStringLiteral("-af"), QStringLiteral("silencedetect=n=0.25:d=0.01")});
    // The first silence_end closes the leading second of silence, so this is about 1.0.
    const double soundStarts = Field(quiet, QStringLiteral("silence_end"));
    // The leading silence is reported as well, so the loop keeps the last match, about 3.0, where
    // the tone stops.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("silence_start:\\s*([0-9.]+)")).globalMatch(quiet);
    double lastSilenceStart = -1;
    while (it.hasNext())
        lastSilenceStart = it.next().captured(1).toDouble();
    QRegularExpressionMatchIterator it2 = QRegularExpression(QStringLiteral("silence_start:\\s*([0-9.]+)")).globalMatch(loud);
    double lastLoud = -1;
    while (it2.hasNext())
        lastLoud = it2.next().captured(1).toDouble();
    // Guards the comparisons below: -1 means nothing matched, and 0 would mean that just the
    // leading silence was found.
    ASSERT_GT(lastSilenceStart, 0);
    ASSERT_GT(lastLoud, 0);

    // The first argument is the -35 dB given to ffmpeg, as a linear factor: 10^(-35/20) = 0.01778.
    TTrackScanner scanner(0.0177827941, 0.0070794578438, 0, 0.25, false, 0, 0.25);
    const TTrackScanData d = scanner.Scan(path, stSilence | stMix | stMixStart);
    EXPECT_NEAR(d.length_sec, 4.5, 1e-6);
    EXPECT_EQ(d.PrescannedLength, d.length_bytes) << "a small file is opened with a full prescan";
    // The start lies 25 ms before the sound, the trailing silence from the
    // last sound to the end.
    EXPECT_NEAR(d.start_sec + 0.025, soundStarts, 0.01);
    // The end and the mix point are measured back from the end of the file: 4.5 - 3.0 = 1.5 s, or
    // 1500 in the milliseconds of DetectedMixPoint. The mix start counts from the beginning, about
    // 1000.
    EXPECT_NEAR(d.end_sec, d.length_sec - lastSilenceStart, 0.01);
    EXPECT_NEAR(d.DetectedMixPoint / 1000.0, d.length_sec - lastLoud, 0.01);
    EXPECT_NEAR(d.DetectedMixStartPoint / 1000.0, soundStarts, 0.01);
}

TEST_F(Scanner, GivenPositionsMissingFilesAndLevel)
{
    {
        TTrackScanner scanner(0.0177827941, 0.0070794578438, 0, 0, false, 0, 0);
        scanner.StartSec = 0.5;
        scanner.EndSec = 4.0;  // from the beginning
        const TTrackScanData d = scanner.Scan(path, stSilence);
        EXPECT_EQ(d.start_bytes, -1);
        EXPECT_EQ(d.start_sec, 0.5);
        EXPECT_EQ(d.end_bytes, -1);
        // 4.5 - 4.0 = 0.5.
        EXPECT_NEAR(d.end_sec, 0.5, 1e-9) << "a given end turns into seconds before the end";
    }
    {
        TTrackScanner scanner(0.0177827941, 0.0070794578438, 0, 0, false, 0, 0);
        // A file that can't be opened still yields a result: zero length and start, with -1 for
        // the mix point and the prescanned length.
        const TTrackScanData d = scanner.Scan(dir.filePath(QStringLiteral("none.wav")), stSilence | stMix);
        EXPECT_EQ(d.length_bytes, 0);
        EXPECT_EQ(d.start_sec, 0);
        EXPECT_EQ(d.DetectedMixPoint, -1);
        EXPECT_EQ(d.PrescannedLength, -1);
    }
    {
        // At -6 dB the half-scale tone compares as a quarter: below a 0.3
        // mix-start threshold, so the whole file counts as its quiet start.
        TTrackScanner scanner(0.0177827941, 0.0070794578438, 0, 0, false, 0, 0.3);
        scanner.SetLevel(-6);
        // The file lasts 4500 ms, so 4400 leaves 100 ms of slack at the end.
        EXPECT_GE(scanner.Scan(path, stMixStart).DetectedMixStartPoint, 4400);
        // Without the level change, 0.5 exceeds 0.3 and the mix start falls where the tone begins.
        TTrackScanner plain(0.0177827941, 0.0070794578438, 0, 0, false, 0, 0.3);
        EXPECT_NEAR(plain.Scan(path, stMixStart).DetectedMixStartPoint, 1000, 10);
    }
}

TEST(AutoGain, PrescanGainMatchesFfmpegVolumedetect)
{
    kelvoro::test::EnsureNoSoundDevice();
    QTemporaryDir dir;
    // 35 s at 8 kHz (the 2 MiB window holds them): loud outside seconds
    // 20..30, half scale inside.
    auto make = [&](const QString& name, int16_t inside, int seconds) {
        std::vector<int16_t> s(static_cast<size_t>(8000 * seconds));
        for (size_t n = 0; n < s.size(); ++n) {
            const double t = static_cast<double>(n) / 8000;
            const int16_t peak = t >= 20 && t < 30 ? inside : 29491;
            // At 250 Hz and 8000 samples a second a cycle has 32 samples, so the crest falls
            // exactly on a sample and the peak is really reached.
            s[n] = static_cast<int16_t>(peak * std::sin(2 * std::numbers::pi * 250 * t));
        }
        const QString p = dir.filePath(name);
        EXPECT_TRUE(kelvoro::test::WriteWav16(p.toStdString(), 8000, 1, s));
        return p;
    };
    const QString half = make(QStringLiteral("half.wav"), 16384, 35);
    // Seeking to 20 s and reading 10 s limits the measurement to the inner part; the louder rest
    // would otherwise set the maximum.
    const QString report = FfmpegReport(half, {QStringLiteral("-af"), QStringLiteral("volumedetect")},
                                        {QStringLiteral("-ss"), QStringLiteral("20"), QStringLiteral("-t"), QStringLiteral("10")});
    // A maximum of -6.0 dB gives 10^(6/20) = 1.995. The tolerance of 0.02 also covers the rounding
    // in ffmpeg's printed figure.
    const double expected = std::pow(10.0, -Field(report, QStringLiteral("max_volume")) / 20);
    EXPECT_NEAR(PrescanPeakGain(half), expected, 0.02);
    EXPECT_NEAR(PrescanPeakGain(half), 2.0, 0.02);
    EXPECT_FLOAT_EQ(PrescanPeakGain(make(QStringLiteral("silent.wav"), 0, 35)), 1.0f);
    // A peak of 1638 is about 0.05 of full scale and would need a gain near 20; the result stops
    // at 14.
    EXPECT_FLOAT_EQ(PrescanPeakGain(make(QStringLiteral("quiet.wav"), 1638, 35)), 14.0f);
    // This file ends before second 20, and the gain stays at 1.
    EXPECT_FLOAT_EQ(PrescanPeakGain(make(QStringLiteral("short.wav"), 16384, 15)), 1.0f);
    EXPECT_FLOAT_EQ(PrescanPeakGain(dir.filePath(QStringLiteral("none.wav"))), 1.0f);
}

TEST(AutoGain, GainFallsAboveTargetAndRisesAfterTheDelay)
{
    // The output uses the gain from before the sample's own adjustment. In the first case 0.8 goes
    // out unchanged, then the gain drops by 0.01 x 2 x 0.8 / 0.5 = 0.032. In the raising cases two
    // floats make 8 bytes, which reaches a delay of 8 and passes one of 6; the gain grows by 0.1 x
    // 0.5 / 0.25 = 0.2, after the last sample is out.
    struct Case {
        const char* what;
        float multiplier;
        float target;
        float rate;
        int delayB;
        std::vector<float> in;
        float wantMultiplier;
        float wantLastOut;
    } cases[] = {
        {"above target: falls by rate x 2 x |out| / target", 1.0f, 0.5f, 0.01f, 1000, {0.8f}, 0.968f, 0.8f},
        {"output clamped to full scale", 2.0f, 0.5f, 0.0f, 1000, {0.9f}, 2.0f, 1.0f},
        {"a gain below 0 is held at 0", 0.2f, 0.1f, 1.0f, 1000, {0.9f, 0.9f}, 0.0f, 0.0f},
        {"below target for delay_b bytes: one raise by rate x target / high", 1.0f, 0.5f, 0.1f, 8, {0.25f, 0.25f}, 1.2f, 0.25f},
        {"a delay that is not a whole number of floats still raises", 1.0f, 0.5f, 0.1f, 6, {0.25f, 0.25f}, 1.2f, 0.25f},
    };
    for (Case& c : cases) {
        // A fresh state for each case, so no gain or delay progress carries over.
        AUTOAMPSTUFF s;
        s.multiplier = c.multiplier;
        s.target_lev = c.target;
        s.rate = c.rate;
        s.delay_b = c.delayB;
        std::vector<float> buf = c.in;
        // The block is changed in place and its length counts samples, whereas delay_b counts
        // bytes.
        AutoAmpProcess(s, buf.data(), static_cast<int64_t>(buf.size()));
        EXPECT_NEAR(s.multiplier, c.wantMultiplier, 1e-5) << c.what;
        EXPECT_NEAR(buf.back(), c.wantLastOut, 1e-5) << c.what;
    }
}

} // namespace
