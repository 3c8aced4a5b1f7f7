// The repair at start-up of the entries an earlier run left unfinished: each
// kind of file such a run leaves, measured and settled.
#include "recorder/archive/archive_index.h"
#include "recorder/archive/archive_repair.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <random>

#include <unistd.h>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

// Runs the repair on real files: the helpers here make FLAC files with the flac program, give them
// hidden second names, and look entries up in the global ArchiveList. Each test fills that list
// with entries of length 0, which marks them unfinished, then calls find, measure and settle in
// that order. Finding reads the list, measuring works on one found file at a time, and settling
// brings the results back into the list, the files and the hidden names. The tests then compare
// the list with what is on disk.
class ArchiveRepairTest : public RecorderFixture {
protected:
    // A FLAC file of the given seconds of silence, made by the flac program.
    QString Flac(const QString& name, double seconds)
    {
        // A frame is 4 bytes, two channels of 16 bits, so 3.0 seconds give 144000 frames or 576000
        // bytes. The cast comes before the multiplication to keep the frames whole. Zero seconds
        // give an empty input and so a FLAC file without audio.
        const QString raw = root.filePath(QStringLiteral("in.raw"));
        EXPECT_TRUE(WriteFileBytes(raw, QByteArray(qsizetype(seconds * 48000) * 4, '\0')));
        const QString out = saveFolder + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(out).path());
        QProcess p;
        p.start(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--force-raw-format"),
                                         QStringLiteral("--endian=little"), QStringLiteral("--sign=signed"),
                                         QStringLiteral("--channels=2"), QStringLiteral("--bps=16"),
                                         QStringLiteral("--sample-rate=48000"), QStringLiteral("-o"), out, raw});
        // EXPECT and not ASSERT, because ASSERT can only return from a function without a result.
        EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
        return out;
    }
    QString Path(const QString& name) const { return saveFolder + QLatin1Char('/') + name; }
    // For a/measured.flac this gives a/.measured.flac.keep, in the same folder, as a hard link
    // cannot cross file systems.
    static QString KeepLink(const QString& file) { return QFileInfo(file).path() + "/." + QFileInfo(file).fileName() + ".keep"; }
    static void Link(const QString& from, const QString& to)
    {
        // A hard link is a second name for the same data, so the data outlives the removal of
        // either name.
        ASSERT_EQ(::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    }
    // The pointer goes into ArchiveList itself and must not be used after the list is cleared or
    // loaded again.
    const TArchiveItem* Entry(const QString& file) const
    {
        for (const TArchiveItem& item : ArchiveList)
            if (item.Filename == file)
                return &item;
        return nullptr;
    }
};

TEST_F(ArchiveRepairTest, EachKindOfUnfinishedFileIsMeasuredOrRemovedAndItsHiddenNamesCleared)
{
    const QString measured = Flac("a/measured.flac", 3.0);
    Link(measured, KeepLink(measured));
    const QString empty = Path("a/empty.flac");
    ASSERT_TRUE(WriteFileBytes(empty, QByteArray()));
    const QString header = Flac("a/header.flac", 0);
    const QString missing = Path("a/missing.flac");
    // The folder of this file is never created, unlike that of the missing one. An absent folder
    // may come back with its disk, so the entry has to stay, while a file gone from an existing
    // folder loses its entry.
    const QString offline = Path("unmounted/x.flac");
    const QString junk = Path("a/junk.flac");
    QByteArray noise(100 * 1024, '\0');
    // The fixed seed gives the same noise in each run.
    std::mt19937 rng(1);
    for (char& c : noise)
        c = char(rng());
    ASSERT_TRUE(WriteFileBytes(junk, noise));
    // Removed by its encoder, held only by its hidden name.
    const QString restored = Flac("b/restored.flac", 2.0);
    Link(restored, KeepLink(restored));
    ASSERT_TRUE(QFile::remove(restored));
    // Holds 1 second but is listed with 5, so a repair that measured it again would show in the
    // length.
    const QString finished = Flac("a/finished.flac", 1.0);

    const double day = DateTimeToDays(QDateTime(QDate(2024, 3, 4), QTime(10, 0)));
    const double second = 1.0 / 86400.0;
    ArchiveList = {
        {day, 0, measured, false, false},
        {day + 10 * second, 0, empty, false, false},
        {day + 20 * second, 0, header, false, false},
        {day + 30 * second, 0, missing, false, false},
        {day + 40 * second, 0, offline, false, false},
        {day + 50 * second, 0, junk, false, false},
        {day + 60 * second, 0, restored, false, false},
        {day + 70 * second, 5, finished, false, false},
    };
    SaveArchive();

    QList<TUnfinishedFile> files = FindUnfinishedArchiveFiles();
    ASSERT_EQ(files.size(), 7); // not the finished one
    for (TUnfinishedFile& f : files)
        MeasureUnfinishedFile(f);
    // Settling needs the measured results, so it comes after the loop.
    const double end = SettleUnfinishedArchiveFiles(files);

    const struct {
        QString file;
        bool entry;  // still listed
        int length;
        bool onDisk;
    } expected[] = {
        {measured, true, 3, true},  {empty, false, 0, false}, {header, false, 0, false}, {missing, false, 0, false},
        {offline, true, 0, false},  {junk, true, 0, true},    {restored, true, 2, true}, {finished, true, 5, true},
    };
    for (const auto& e : expected) {
        const TArchiveItem* item = Entry(e.file);
        EXPECT_EQ(item != nullptr, e.entry) << e.file.toStdString();
        if (item) {
            EXPECT_EQ(item->Length, e.length) << e.file.toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(e.file), e.onDisk) << e.file.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(KeepLink(measured)));
    EXPECT_FALSE(QFileInfo::exists(KeepLink(restored)));
    // The index on disk says the same.
    ArchiveList.clear();
    ASSERT_TRUE(LoadArchive());
    // Eight entries less the empty, the header-only and the missing one. The index saved before
    // the repair held all eight, so five proves that settling wrote it again.
    ASSERT_EQ(ArchiveList.size(), 5);
    EXPECT_EQ(Entry(measured)->Length, 3);
    // The last interrupted audio ended with the restored file: its start plus 2 s.
    const QDateTime restoredStart = DaysToDateTime(day + 60 * second);
    EXPECT_NEAR(end, restoredStart.toMSecsSinceEpoch() / 1000.0 + 2, 0.01);
}

// The hidden name is written here as a file of its own and not linked, so only a comparison of the
// two files can tell that it is not a leftover to clear.
TEST_F(ArchiveRepairTest, AHiddenNameThatHoldsOtherDataIsLeftAlone)
{
    // The file was replaced since: its old hidden name is not the file.
    const QString file = Flac("c.flac", 1.0);
    ASSERT_TRUE(WriteFileBytes(KeepLink(file), "other data"));
    ArchiveList = {{DateTimeToDays(QDateTime(QDate(2024, 3, 4), QTime(9, 0))), 0, file, false, false}};
    QList<TUnfinishedFile> files = FindUnfinishedArchiveFiles();
    ASSERT_EQ(files.size(), 1);
    MeasureUnfinishedFile(files[0]);
    SettleUnfinishedArchiveFiles(files);
    EXPECT_EQ(ReadFileBytes(KeepLink(file)), "other data");
    EXPECT_EQ(ArchiveList.at(0).Length, 1);
}

} // namespace
