// The rate the main window's remaining recording time is counted at.
#include "ui/main_window/remaining_time.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace kelvoro;

namespace {

// Two channels of 16 bits make four raw bytes per sample, so 48000 Hz gives 192000 bytes a second
// before anything is measured.
const QString kFlacStereo = QStringLiteral(
    "flac.exe -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format --sign=signed --endian=little -o ::s -");
// Names neither sample size nor rate: the tests expect two bytes per sample and the rate handed to
// SetFormat.
const QString kFlacMono = QStringLiteral("flac --channels=1 -o ::s -");
// The 128 after -b is the named bit rate, which outranks any measurement: 128 * 128 = 16384 bytes
// a second.
const QString kMp3 = QStringLiteral("lame.exe -r -s %SR -b 128 -a -m s - ::s");
const QString kOggWithoutRate = QStringLiteral("oggenc -q 5 -o ::s -");

// All steps run on one estimator, so their order matters: each starts from what the earlier ones
// left behind. The 110000 measured on b.flac, for example, has to survive an empty reading, a
// switch to c.flac and the end of the recording, and goes only when the sample rate changes.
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
    // A measurement is the whole file's bytes over its whole length, not the growth since the last
    // look: 13200000 / 120 = 110000, where the growth alone would give 7200000 / 60 = 120000. A
    // file counts only if it was first seen while still short. b.flac was, at one second under
    // kMinMeasuredSeconds; c.flac first appears at 3600 seconds and so stays ignored.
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
        // Repeated before each observation even when nothing changed, so setting the same format
        // again must keep the measurement.
        estimate.SetFormat(s.command, s.rate);
        // A null name means nothing is being recorded at this step; the rate is still checked.
        if (s.file)
            estimate.Observe(QString::fromLatin1(s.file), s.fileBytes, s.seconds);
        EXPECT_DOUBLE_EQ(estimate.ByteRate(), s.bytesPerSecond);
    }
    // A change of the command forgets the measurement even at the same rate.
    estimate.SetFormat(kFlacStereo, 48000);
    // This first look at zero seconds is needed: without it the file would first be seen at 60
    // seconds and be ignored, as c.flac was above.
    estimate.Observe(QStringLiteral("e.flac"), 0, 0);
    estimate.Observe(QStringLiteral("e.flac"), 6000000, 60);
    ASSERT_TRUE(estimate.Measured());
    // The sample rate stays at 48000, so the command alone has to trigger the reset. The estimate
    // falls back to raw mono samples, 48000 * 2 = 96000.
    estimate.SetFormat(kFlacMono, 48000);
    EXPECT_FALSE(estimate.Measured());
    EXPECT_DOUBLE_EQ(estimate.ByteRate(), 48000 * 2.0);
}

// A variable-rate format's rate is taken over the archive's recent files of
// that format, so one quiet minute (a tiny file) does not make the estimate
// jump; the file being recorded serves only when there are none.
TEST(RemainingTimeEstimate, AVariableRateIsTakenOverTheArchivesRecentFilesOfTheFormat)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Sets the size without writing any content, since the estimator needs no more than a length.
    // Calling it again with the same name gives the existing file a new size, which the
    // late-growing case below relies on.
    auto file = [&](const QString& name, qint64 bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(bytes));
        return path;
    };
    // Leaves the entry's date unset, so the lists in this test rely on their order, oldest first,
    // to say what is recent.
    auto item = [](const QString& path, int seconds, bool pending = false) {
        TArchiveItem i;
        i.Filename = path;
        i.Length = seconds;
        i.Pending = pending;
        return i;
    };
    // An hour of loud minutes (100000 bytes a second), then a quiet one.
    QList<TArchiveItem> loudHour;
    // Sixty files of 60 seconds fill the hour exactly. With the quiet minute added after them, the
    // first loud one drops out of the 3600 seconds that count.
    for (int i = 0; i < 60; ++i)
        loudHour << item(file(QStringLiteral("loud%1.flac").arg(i), 6000000), 60);
    const TArchiveItem quiet = item(file("quiet.flac", 600000), 60);
    // A tiny file that would pull the average down if the limit of one hour were not kept.
    const TArchiveItem older = item(file("older.flac", 60000), 60); // beyond the hour
    struct Case {
        const char* what;
        QList<TArchiveItem> archive;
        double bytesPerSecond;
    };
    // In the second case 59 loud minutes and the quiet one give 354600000 / 3600 = 98500 bytes a
    // second, barely below the loud 100000. In the third, just loud.FLAC counts, which also shows
    // that the extension is matched without regard to case; the entry of 29 seconds is too short
    // and gone.flac was never created.
    const Case cases[] = {
        {"no archive: the file being recorded", {}, 10000.0},
        {"the hour before the quiet minute", QList<TArchiveItem>{older} + loudHour + QList<TArchiveItem>{quiet},
         (59 * 6000000.0 + 600000.0) / 3600},
        {"files of other formats, short, missing, empty or still recorded do not count",
         QList<TArchiveItem>{item(file("loud.FLAC", 6000000), 60)}
             + QList<TArchiveItem>{item(file("other.mp3", 100), 60), item(file("short.flac", 100), 29),
                                   item(dir.filePath("gone.flac"), 60), item(file("empty.flac", 0), 60),
                                   item(file("pending.flac", 100), 0, true)},
         100000.0},
        {"only files that do not count: the file being recorded",
         {item(file("other2.mp3", 100), 60), item(file("short2.flac", 100), 5)}, 10000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemainingTimeEstimate estimate;
        estimate.SetFormat(kFlacStereo, 48000);
        estimate.ObserveArchive(c.archive);
        // Observed after the archive, so the cases also show that a later reading of the current
        // file does not replace the archive's rate. On its own it would give 600000 / 60 = 10000.
        estimate.Observe(QStringLiteral("now.flac"), 0, 0);
        estimate.Observe(QStringLiteral("now.flac"), 600000, 60); // a quiet minute
        EXPECT_DOUBLE_EQ(estimate.ByteRate(), c.bytesPerSecond);
    }

    // A named bit rate needs no archive.
    RemainingTimeEstimate named;
    named.SetFormat(kMp3, 48000);
    // If this file were counted, the rate would drop to under two bytes a second.
    named.ObserveArchive({item(file("x.mp3", 100), 60)});
    EXPECT_DOUBLE_EQ(named.ByteRate(), 128 * 128.0);

    // A file that grows after its entry was finished (its encoder still
    // writing) is read again a while later, and another format forgets it.
    RemainingTimeEstimate estimate;
    estimate.SetFormat(kFlacStereo, 48000);
    // The entry's 60 seconds stay the same throughout; just the size on disk changes, from 50000
    // to 100000 bytes a second. The new rate can therefore come only from reading the file again.
    const QList<TArchiveItem> one{item(file("late.flac", 3000000), 60)};
    estimate.ObserveArchive(one);
    EXPECT_DOUBLE_EQ(estimate.ByteRate(), 50000.0);
    file("late.flac", 6000000);
    // Counts from 1 because the call above already read the file. These kArchiveMeasureEvery - 1
    // calls must keep the old value, and the one after the loop is the first to read again.
    for (int i = 1; i < kArchiveMeasureEvery; ++i)
        estimate.ObserveArchive(one);
    EXPECT_DOUBLE_EQ(estimate.ByteRate(), 50000.0) << "not read at every tick";
    estimate.ObserveArchive(one);
    EXPECT_DOUBLE_EQ(estimate.ByteRate(), 100000.0);
    estimate.SetFormat(kFlacMono, 48000);
    EXPECT_DOUBLE_EQ(estimate.ByteRate(), 48000 * 2.0);
}

} // namespace
