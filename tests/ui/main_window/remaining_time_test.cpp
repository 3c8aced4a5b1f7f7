// The rate the main window's remaining recording time is counted at.
#include "ui/main_window/remaining_time.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

const QString kFlacStereo = QStringLiteral(
    "flac.exe -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format --sign=signed --endian=little -o ::s -");
const QString kFlacMono = QStringLiteral("flac --channels=1 -o ::s -");
const QString kMp3 = QStringLiteral("lame.exe -r -s %SR -b 128 -a -m s - ::s");
const QString kOggWithoutRate = QStringLiteral("oggenc -q 5 -o ::s -");

TEST(RemainingTimeEstimate, TakesTheNamedBitRateElseWhatTheFilesReallyTake)
{
    struct Step {
        const char* what;
        QString command;
        int rate;
        const char* file; // observed; null: nothing observed
        qint64 fileBytes, seconds;
        double bytesPerSecond;
    };
    const Step steps[] = {
        {"a named bit rate: 128 bytes a second per kbit/s", kMp3, 48000, nullptr, 0, 0, 128 * 128.0},
        {"(the file starts)", kMp3, 48000, "a.mp3", 0, 0, 128 * 128.0},
        {"a named bit rate stays, whatever the file holds", kMp3, 48000, "a.mp3", 9000000, 60, 128 * 128.0},
        {"FLAC not yet measured: its raw samples", kFlacStereo, 48000, nullptr, 0, 0, 48000 * 2 * 2.0},
        {"a file too short to tell", kFlacStereo, 48000, "b.flac", 3000000, kMinMeasuredSeconds - 1,
         48000 * 2 * 2.0},
        {"what the file being recorded takes", kFlacStereo, 48000, "b.flac", 6000000, 60, 100000.0},
        {"it follows the recording", kFlacStereo, 48000, "b.flac", 13200000, 120, 110000.0},
        {"an empty file measures nothing", kFlacStereo, 48000, "b.flac", 0, 180, 110000.0},
        {"at a switch the new file beside the old file's seconds measures nothing", kFlacStereo, 48000, "c.flac",
         4096, 3600, 110000.0},
        {"nor does it once older: it was never seen young", kFlacStereo, 48000, "c.flac", 8192, 3601, 110000.0},
        {"the measurement stays after the recording", kFlacStereo, 48000, nullptr, 0, 0, 110000.0},
        {"another sample rate is another format", kFlacStereo, 44100, nullptr, 0, 0, 44100 * 2 * 2.0},
        {"mono FLAC: one channel of raw samples", kFlacMono, 44100, nullptr, 0, 0, 44100 * 2.0},
        {"a lossy command without a rate keeps its described one until measured", kOggWithoutRate, 48000,
         "d.ogg", 0, 1, 60 * 128.0},
        {"then it is measured", kOggWithoutRate, 48000, "d.ogg", 1200000, 60, 20000.0},
    };
    RemainingTimeEstimate estimate;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        estimate.SetFormat(s.command, s.rate);
        if (s.file)
            estimate.Observe(QString::fromLatin1(s.file), s.fileBytes, s.seconds);
        EXPECT_DOUBLE_EQ(estimate.ByteRate(), s.bytesPerSecond);
    }
    // A change of the command forgets the measurement even at the same rate.
    estimate.SetFormat(kFlacStereo, 48000);
    estimate.Observe(QStringLiteral("e.flac"), 0, 0);
    estimate.Observe(QStringLiteral("e.flac"), 6000000, 60);
    ASSERT_TRUE(estimate.Measured());
    estimate.SetFormat(kFlacMono, 48000);
    EXPECT_FALSE(estimate.Measured());
    EXPECT_DOUBLE_EQ(estimate.ByteRate(), 48000 * 2.0);
}

} // namespace
