// The archive index: its file, the list, deleting entries with their files,
// and the browser view following the newest file.
#include "core/base/paths.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "recorder/archive/archive_index.h"
#include "tests/recorder/support/recorder_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <random>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

// Checks the archive index through its global list: saving and loading the XML file, recovering
// from a damaged one, deleting entries together with their files, keeping a list view in step, and
// converting dates. The fixture supplies a save folder and a root folder, in which the tests
// create real files. Loading appends to ArchiveList, so tests clear the list before they load
// again. A test that registers a FakeView must unregister it before returning, because the view is
// a local variable.
class ArchiveIndexTest : public RecorderFixture {
protected:
    QString MakeFile(const QString& relative)
    {
        const QString path = saveFolder + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(WriteFileBytes(path, "audio"));
        return path;
    }
    static TArchiveItem Item(double dt, int len, const QString& fn) { return TArchiveItem {dt, len, fn, false, false}; }
    // Gives bare file names in name order; callers put FolderPart in front, which already ends in
    // a separator.
    static QStringList DamagedIndexFiles()
    {
        return QDir(FolderPart(ArchiveFileName()))
            .entryList({QStringLiteral("KelvoroArchive.xml.damaged-*")}, QDir::Files, QDir::Name);
    }
};

// A view of 10 visible rows starting at `top`.
class FakeView : public TArchiveListView {
public:
    int RowCount() const override { return rows; }
    void SetRowCount(int count, bool repaint) override
    {
        rows = count;
        repaints += repaint ? 1 : 0;
    }
    // Rows top to top + 9 are visible.
    bool IsRowVisible(int row) const override { return row >= top && row < top + 10; }
    // Makes the row the last visible one: row 50 gives top 41, which shows rows 41 to 50. Rows
    // below 9 keep top at 0.
    void ScrollToRow(int row) override { top = std::max(0, row - 9); }
    void RefreshRow(int row) override { redrawn.push_back(row); }
    int rows = 0;
    int top = 0;
    int repaints = 0;
    std::vector<int> redrawn;
};

} // namespace

TEST_F(ArchiveIndexTest, FileIsWrittenExactlyAndReadsBackEveryName)
{
    // The second name holds every character that needs escaping inside an attribute, apart from
    // the ampersand, which is in the first.
    ArchiveList = {Item(45356.2968865741, 3600, "/rec/a&b.mp3"), Item(45357.5, 0, "/rec/x\"y'z<1>\t\r\n.mp3")};
    SaveArchive();
    // Tab, CR and LF must be written as character references: an XML reader turns raw ones in an
    // attribute into spaces, and the name would not read back the same. The file starts with a
    // UTF-8 byte order mark and its lines end in CR LF.
    const QByteArray expected
        = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
          "<TracksList xmlns=\"tracks\">\r\n"
          "<Version version=\"1\"/>\r\n"
          "<Item DateTime = \"45356.2968865741\" Len = \"3600\" FN = \"/rec/a&amp;b.mp3\" />\r\n"
          "<Item DateTime = \"45357.5\" Len = \"0\" FN = \"/rec/x&quot;y&#39;z&lt;1&gt;&#09;&#13;&#10;.mp3\" />\r\n"
          "</TracksList>\r\n";
    EXPECT_EQ(ReadFileBytes(ArchiveFileName()), expected);
    EXPECT_EQ(ReadFileBytes(ArchiveFileName() + ".bak"), expected);

    // The copy is what the loaded entries are compared with, as the list itself is emptied next.
    const auto saved = ArchiveList;
    ArchiveList.clear();
    ASSERT_TRUE(LoadArchive());
    ASSERT_EQ(ArchiveList.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ArchiveList.at(i).Filename, saved.at(i).Filename);
        EXPECT_DOUBLE_EQ(ArchiveList.at(i).DT, saved.at(i).DT);
        EXPECT_EQ(ArchiveList.at(i).Length, saved.at(i).Length);
    }
}

TEST_F(ArchiveIndexTest, ReadingTakesEitherSeparatorAndMarksWhatItCannotRead)
{
    ArchiveList = {Item(1, 1, "/kept/by/load")}; // loading appends, never clears
    ASSERT_TRUE(WriteFileBytes(ArchiveFileName(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TracksList xmlns=\"tracks\">\n"
        "<Version version=\"7\"/>\n"
        "<Item DateTime = \"45356,25\" Len = \"60\" FN = \"/r/comma.mp3\" />\n"
        "<item DateTime = \"1\" Len = \"1\" FN = \"/r/lowercase-is-not-an-item\" />\n"
        "<Other><Item DateTime=\"45000.5\" Len=\"x\" FN=\"/r/nested.mp3\"/></Other>\n"
        "<Item/>\n"
        "<Item DateTime = \"1e300\" Len = \"1\" FN = \"/r/huge\" />\n"
        "<Item DateTime = \"10000000000\" Len = \"1\" FN = \"/r/far\" />\n"
        "<Item DateTime = \"nan\" Len = \"1\" FN = \"/r/nan\" />\n"
        "<Item DateTime = \"-inf\" Len = \"1\" FN = \"/r/inf\" />\n"
        "<Item DateTime = \"2958465.5\" Len = \"1\" FN = \"/r/9999\" />\n"
        "</TracksList>\n"));
    ASSERT_TRUE(LoadArchive());
    // One entry was there before and eight are read: comma, nested, the empty Item, four
    // impossible dates and the one in year 9999. The lowercase element is skipped, while an Item
    // inside another element counts.
    ASSERT_EQ(ArchiveList.size(), 9);
    // Numbers that are no date of the years 1 to 9999 are unknown dates.
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(ArchiveList.at(i).DT, -1) << ArchiveList.at(i).Filename.toStdString();
    // Day 2958465 is 31 December 9999, the last day accepted, and .5 is noon.
    EXPECT_DOUBLE_EQ(ArchiveList.at(8).DT, 2958465.5);
    EXPECT_EQ(ArchiveList.at(0).Filename, "/kept/by/load");
    EXPECT_DOUBLE_EQ(ArchiveList.at(1).DT, 45356.25);
    EXPECT_EQ(ArchiveList.at(1).Length, 60);
    EXPECT_DOUBLE_EQ(ArchiveList.at(2).DT, 45000.5);
    // A length that is no number becomes -1, as does a missing one; the entry itself is kept.
    EXPECT_EQ(ArchiveList.at(2).Length, -1);
    EXPECT_EQ(ArchiveList.at(3).DT, -1);
    EXPECT_EQ(ArchiveList.at(3).Length, -1);
    EXPECT_EQ(ArchiveList.at(3).Filename, "");
}

TEST_F(ArchiveIndexTest, MissingOrDamagedIndex)
{
    EXPECT_FALSE(LoadArchive()); // no file: an empty archive
    EXPECT_TRUE(ArchiveList.isEmpty());

    ArchiveList = {Item(45000, 5, "/r/a.mp3")};
    SaveArchive();
    ArchiveList.clear();
    // Only the main file is emptied; the backup written by SaveArchive is still whole.
    ASSERT_TRUE(WriteFileBytes(ArchiveFileName(), "")); // emptied: restored from .bak
    ASSERT_TRUE(LoadArchive());
    ASSERT_EQ(ArchiveList.size(), 1);
    EXPECT_EQ(ArchiveList.at(0).Filename, "/r/a.mp3");

    // Not XML to the end, without a backup: what was read stays, the damaged
    // file is kept aside, and the user is told.
    ArchiveList.clear();
    // Without the backup, loading has to make do with what it can read from the damaged file.
    ASSERT_TRUE(QFile::remove(ArchiveFileName() + ".bak"));
    // One complete entry, then one that breaks off inside its FN attribute.
    const QByteArray cut = "<TracksList><Item FN=\"/r/b.mp3\"/><Item FN=";
    ASSERT_TRUE(WriteFileBytes(ArchiveFileName(), cut));
    // Drops notices left by the earlier loads, so that the count below covers only the next one.
    TakeStartupNotices();
    // The result is false although an entry was added: false does not mean that the list is
    // unchanged.
    EXPECT_FALSE(LoadArchive());
    ASSERT_EQ(ArchiveList.size(), 1);
    EXPECT_EQ(ArchiveList.at(0).Filename, "/r/b.mp3");
    ASSERT_EQ(DamagedIndexFiles().size(), 1);
    EXPECT_EQ(ReadFileBytes(FolderPart(ArchiveFileName()) + DamagedIndexFiles().first()), cut);
    const QStringList notices = TakeStartupNotices();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains("has no backup")) << notices.first().toStdString();

    // The notice counts what it kept in words that fit the number.
    const struct {
        QByteArray text;
        const char* end;
    } counts[] = {
        {cut, "The 1 entry before the fault is used."},
        {"<TracksList><Item FN=\"/r/a.mp3\"/><Item FN=\"/r/b.mp3\"/><Item FN=", "The 2 entries before the fault are used."},
        {"<TracksList><Item FN=", "No entry before the fault is used."},
    };
    for (const auto& c : counts) {
        ArchiveList.clear();
        ASSERT_TRUE(WriteFileBytes(ArchiveFileName(), c.text));
        LoadArchive();
        const QStringList told = TakeStartupNotices();
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().endsWith(QString::fromUtf8(c.end))) << told.first().toStdString();
    }
}

TEST_F(ArchiveIndexTest, DamagedIndexWithAWholeBackupIsReadFromItAndKeptAside)
{
    ArchiveList = {Item(45000, 5, "/r/a.mp3"), Item(45001, 7, "/r/b.mp3")};
    SaveArchive();
    const QByteArray good = ReadFileBytes(ArchiveFileName());
    const QByteArray random = test::RandomBytes(4096, 5);
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"truncated", good.left(good.size() - 30)},
        {"random", random},
        {"deeply nested", "<TracksList>" + QByteArray("<a>").repeated(100000)},
    };
    for (const auto& c : cases) {
        // Removes the copies kept by the previous case, so that exactly one is expected after this
        // load.
        for (const QString& f : DamagedIndexFiles())
            QFile::remove(FolderPart(ArchiveFileName()) + f);
        TakeStartupNotices();
        ArchiveList.clear();
        // Overwrites the index only; its backup stays whole from the last SaveArchive.
        ASSERT_TRUE(WriteFileBytes(ArchiveFileName(), c.text));
        EXPECT_TRUE(LoadArchive()) << c.name;
        ASSERT_EQ(ArchiveList.size(), 2) << c.name;
        EXPECT_EQ(ArchiveList.at(1).Filename, "/r/b.mp3") << c.name;
        ASSERT_EQ(DamagedIndexFiles().size(), 1) << c.name;
        EXPECT_EQ(ReadFileBytes(FolderPart(ArchiveFileName()) + DamagedIndexFiles().first()), c.text) << c.name;
        const QStringList notices = TakeStartupNotices();
        ASSERT_EQ(notices.size(), 1) << c.name;
        EXPECT_TRUE(notices.first().startsWith("Error: the archive index ")) << notices.first().toStdString();
        EXPECT_TRUE(notices.first().endsWith("The index was read from the backup " + ArchiveFileName() + ".bak (2 entries)."))
            << notices.first().toStdString();
        // The next save writes every entry, to the file and its backup.
        SaveArchive();
        // Byte equality shows that nothing was lost on the way, and it also leaves a good backup
        // for the next case.
        EXPECT_EQ(ReadFileBytes(ArchiveFileName() + ".bak"), good) << c.name;
    }
}

TEST_F(ArchiveIndexTest, DeletingRemovesFileCueSheetAndEmptyFoldersUpToTheSaveFolder)
{
    const QString a = MakeFile("2024/03/a.mp3");
    // The cue sheet shares the audio file's folder and base name; it is not in the list, yet it
    // must go with the audio file.
    ASSERT_TRUE(WriteFileBytes(saveFolder + "/2024/03/a.cue", "cue"));
    const QString other = MakeFile("2024/04/b.mp3");
    ArchiveList = {Item(45000, 1, a), Item(45001, 1, other)};
    // The second argument says whether to keep the file on disk; false deletes it.
    DeleteArchiveItem(0, false);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(saveFolder + "/2024/03/a.cue"));
    EXPECT_FALSE(QFileInfo::exists(saveFolder + "/2024/03"));
    EXPECT_TRUE(QFileInfo::exists(saveFolder + "/2024")); // not empty: b's folder is in it
    ASSERT_EQ(ArchiveList.size(), 1);

    // The remaining entry has moved up to index 0. Removing its file empties 2024/04 and then
    // 2024, so the clean-up has to climb two levels and stop at the save folder.
    DeleteArchiveItem(0, false);
    EXPECT_FALSE(QFileInfo::exists(saveFolder + "/2024"));
    EXPECT_TRUE(QFileInfo::exists(saveFolder)) << "the save folder itself stays";
    EXPECT_TRUE(ArchiveList.isEmpty());

    // A file outside the save folder: its emptied folder is left alone.
    const QString outside = root.filePath("elsewhere/c.mp3");
    QDir().mkpath(root.filePath("elsewhere"));
    ASSERT_TRUE(WriteFileBytes(outside, "x"));
    ArchiveList = {Item(45000, 1, outside)};
    DeleteArchiveItem(0, false);
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(root.filePath("elsewhere")));
}

TEST_F(ArchiveIndexTest, SharedFilesAndKeptFilesStayOnDisk)
{
    const QString f = MakeFile("shared.mp3");
    QString upper = f;
    upper.replace("shared.mp3", "SHARED.MP3");
    ArchiveList = {Item(45000, 1, f), Item(45001, 1, upper)};
    // The second argument is the entry to leave out of the search. Entry 0 is skipped, and entry 1
    // matches because case is ignored.
    EXPECT_TRUE(IsArchiveFileShared(f, 0));
    // No entry has index -1, so the whole list is searched.
    EXPECT_FALSE(IsArchiveFileShared(saveFolder + "/other.mp3", -1));
    DeleteArchiveItem(1, false); // the other entry names it (case aside): only the entry goes
    EXPECT_TRUE(QFileInfo::exists(f));
    ASSERT_EQ(ArchiveList.size(), 1);
    DeleteArchiveItem(0, true); // kept on request
    EXPECT_TRUE(QFileInfo::exists(f));
    EXPECT_TRUE(ArchiveList.isEmpty());
    // An entry whose file is already gone just goes.
    ArchiveList = {Item(45000, 1, saveFolder + "/gone.mp3")};
    DeleteArchiveItem(0, false);
    EXPECT_TRUE(ArchiveList.isEmpty());
}

TEST_F(ArchiveIndexTest, ViewFollowsTheNewestFileOnlyWhenScrolledToTheEnd)
{
    FakeView view;
    SetArchiveListView(&view);
    for (int i = 0; i < 50; ++i)
        ArchiveList.append(Item(45000 + i, 1, QString("/r/%1.mp3").arg(i)));
    // The entries were appended to the list directly, which does not tell the view, so its row
    // count is set by hand.
    view.rows = 50;
    view.top = 40; // showing the last ten
    // Row 49, the last one, was visible, so the view scrolls to the new row 50 and top becomes 41.
    AddArchiveItem(Item(45100, 0, "/r/new.mp3"), false);
    EXPECT_EQ(view.rows, 51);
    EXPECT_TRUE(view.IsRowVisible(50));
    view.top = 0; // scrolled back
    // Only rows 0 to 9 are visible now, so the row count grows but the position must not move.
    AddArchiveItem(Item(45101, 0, "/r/newer.mp3"), false);
    EXPECT_EQ(view.rows, 52);
    EXPECT_EQ(view.top, 0);
    // Replacing the last entry of the same file does not add a row.
    AddArchiveItem(Item(45101, 30, "/r/newer.mp3"), true);
    EXPECT_EQ(view.rows, 52);
    // The row count alone would not show it, but the entry was replaced: its length went from 0 to
    // 30.
    EXPECT_EQ(ArchiveList.last().Length, 30);
    AddArchiveItem(Item(45101, 30, "/r/NEWER.mp3"), true); // case counts: a new entry
    EXPECT_EQ(view.rows, 53);
    // Deleting must lower the view's row count as well; true leaves the disk alone.
    DeleteArchiveItem(0, true);
    EXPECT_EQ(view.rows, 52);
    // The view is a local variable, so the archive must let go of it before it is destroyed.
    SetArchiveListView(nullptr);
}

TEST_F(ArchiveIndexTest, ALengthFoundLaterRedrawsItsRow)
{
    FakeView view;
    SetArchiveListView(&view);
    ArchiveList = {Item(45000, 3600, "/r/a.mp3"), Item(45001, 3600, "/r/b.mp3")};
    view.rows = 2;
    // True means that the length changed; only then is the row redrawn.
    EXPECT_TRUE(SetArchiveItemLength(0, 1234));
    EXPECT_EQ(ArchiveList.at(0).Length, 1234);
    EXPECT_EQ(view.redrawn, std::vector<int> {0});
    // The same length again, or an entry that is not there: nothing changes.
    EXPECT_FALSE(SetArchiveItemLength(0, 1234));
    // With two entries, index 2 is just past the end.
    EXPECT_FALSE(SetArchiveItemLength(2, 10));
    EXPECT_FALSE(SetArchiveItemLength(-1, 10));
    EXPECT_EQ(view.redrawn, std::vector<int> {0});
    EXPECT_EQ(ArchiveList.at(1).Length, 3600);
    SetArchiveListView(nullptr);
}

TEST(ArchiveDates, DaysSinceDayZeroAndDaysBetween)
{
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9));
    const double days = DateTimeToDays(t);
    // The whole part counts days from 30 December 1899 and the fraction is the time of day:
    // 07:08:09 is 25689 seconds, about 0.29733 of a day. The tolerance of 1e-9 day is less than a
    // tenth of a millisecond.
    EXPECT_NEAR(days, 45356 + (7 * 3600 + 8 * 60 + 9) / 86400.0, 1e-9);
    EXPECT_EQ(DaysToDateTime(days), t);
    EXPECT_EQ(DaysBetween(days, days - 31), 31);
    // Part days are cut off, not rounded: 30.9 days count as 30.
    EXPECT_EQ(DaysBetween(days, days - 30.9), 30);
    // The order of the two dates does not matter; the result is not negative.
    EXPECT_EQ(DaysBetween(days - 2.5, days), 2);

    // Values no date can have: no date, and the most days an int holds.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double v : {1e300, 1e10, -1e10, nan, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(DaysToDateTime(v).isValid());
        // An impossible date counts as the farthest away, even when it is negative or not a
        // number, instead of overflowing the int.
        EXPECT_EQ(DaysBetween(v, days), std::numeric_limits<int>::max());
    }
    EXPECT_EQ(DaysToDateTime(2958465.5), QDateTime(QDate(9999, 12, 31), QTime(12, 0)));
}
