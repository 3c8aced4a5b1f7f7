// The archive browser on the offscreen platform: its rows drawn from the
// archive list (and kept in step by it), pre-listening on the "no sound"
// device, the position bar, deleting with and without the files, and
// opening a file's folder.
#include "ui/dialogs/archive_browser.h"

#include "core/base/message_box.h"
#include "core/settings/logger_ini.h"
#include "platform/audio/audio.h"
#include "recorder/archive/archive_index.h"
#include "recorder/data_module.h"
#include "recorder/recording/rec_state.h"
#include "recorder/recording/recorder.h"
#include "tests/support/test_support.h"
#include "tests/support/url_catcher.h"
#include "tests/ui/dialogs/support/dialog_fixture.h"
#include "ui/dialogs/position_bar.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTreeView>

#include <thread>
#include <utility>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

// Each test gets a fresh form on top of the folders, settings and recorded message boxes of
// DialogFixture. The tests change the global ArchiveList and look at the form's model to see
// whether it followed.
class ArchiveBrowser : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        frm = std::make_unique<TArchiveFrm>();
        frm->resize(700, 400);
    }
    void TearDown() override
    {
        // The form goes first, while the list, the recorder and the settings it may read still
        // exist. The recorder is then handed zero channels before it is destroyed, because the
        // mixer belongs to the fixture and is freed here.
        frm.reset();
        if (dm)
            dm->GetRecorder().UseChannelsForTesting(0, 0, 2, 48000);
        dm.reset();
        audio::StreamFree(mixer);
        DialogFixture::TearDown();
    }
    // Entries for the files name0..name<n-1> (WAV files of a second each in
    // the save folder, each with a CUE sheet beside it).
    void AddEntries(int n)
    {
        // Numbering restarts at name0 on each call, so a second call writes the same file names
        // again. The start hour is i % 24, which keeps QTime valid for any count.
        for (int i = 0; i < n; ++i) {
            TArchiveItem item;
            item.DT = DateTimeToDays(QDateTime(QDate(2026, 3, 1), QTime(i % 24, 0)));
            // The listed length is an hour although the file lasts one second. That lets a test
            // tell a length taken from the list from one read out of the file.
            item.Length = 3600;
            item.Filename = WriteWav(QStringLiteral("save/day/name%1.wav").arg(i), 1.0);
            QFile cue(QFileInfo(item.Filename).path() + QStringLiteral("/name%1.cue").arg(i));
            EXPECT_TRUE(cue.open(QIODevice::WriteOnly));
            AddArchiveItem(item, false);
        }
    }
    QString Cell(int row, int column) { return frm->Model->index(row, column).data().toString(); }
    // Replaces the selection with whole rows and leaves the current index alone. The rows are
    // added in the order given, which need not be ascending.
    void Select(std::initializer_list<int> rows)
    {
        auto* sel = frm->lvHistory->selectionModel();
        sel->clearSelection();
        for (int r : rows)
            sel->select(frm->Model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QStringList Names()
    {
        QStringList names;
        for (const TArchiveItem& item : ArchiveList)
            names << QFileInfo(item.Filename).completeBaseName();
        return names;
    }
    // A row without a font of its own yields a default QFont, which is not bold, so unmarked rows
    // read as false.
    bool Bold(int row) { return frm->Model->index(row, 0).data(Qt::FontRole).value<QFont>().bold(); }
    void Mouse(QWidget* w, QEvent::Type type, int x)
    {
        const QPointF p(x, w->height() / 2);
        // The buttons argument is the state after the event, as Qt defines it: the left button is
        // held after a press and no longer after a release.
        QMouseEvent e(type, p, w->mapToGlobal(p), Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    std::unique_ptr<TArchiveFrm> frm;
    audio::Handle mixer = 0;
    std::unique_ptr<TdmMain> dm; // the recorder whose file is pending, when a test needs one
};

TEST(ArchiveDurationText, HoursOnlyWhenThereAreAny)
{
    // Milliseconds are cut off, not rounded: 999 stays at 00:00 and 3599999 at 59:59. Hours are
    // not wrapped into days, so 100 hours and one second gives 100:00:01.
    const struct {
        int64_t ms;
        const char* text;
    } cases[] = {{0, "00:00"}, {999, "00:00"}, {65000, "01:05"}, {3599999, "59:59"}, {3600000, "1:00:00"},
        {3725000, "1:02:05"}, {int64_t(100) * 3600000 + 1000, "100:00:01"}};
    for (const auto& c : cases)
        EXPECT_EQ(DurationText(c.ms), QLatin1String(c.text)) << c.ms;
}

TEST_F(ArchiveBrowser, RowsShowTheListAndFollowItsChanges)
{
    TArchiveItem done;
    done.DT = DateTimeToDays(QDateTime(QDate(2026, 3, 1), QTime(13, 5)));
    done.Length = -3725; // a length stored negative is shown as its size
    done.Filename = saveFolder + QStringLiteral("/2026/a.mp3");
    AddArchiveItem(done, false);
    frm->Init();
    ASSERT_EQ(frm->Model->rowCount(), 1);
    const QLocale locale;
    EXPECT_EQ(Cell(0, TArchiveListModel::colDate), locale.toString(QDate(2026, 3, 1), QLocale::ShortFormat));
    EXPECT_EQ(Cell(0, TArchiveListModel::colTime), locale.toString(QTime(13, 5), QLocale::ShortFormat));
    EXPECT_EQ(Cell(0, TArchiveListModel::colLength), QStringLiteral("1:02:05"));
    EXPECT_EQ(Cell(0, TArchiveListModel::colFile), QStringLiteral("a.mp3"));
    EXPECT_EQ(Cell(0, TArchiveListModel::colPath), saveFolder + QStringLiteral("/2026/"));

    // The file being recorded counts up from what the mixer has given it.
    mixer = audio::StreamCreatePush(48000, 2, audio::STREAM_DECODE | audio::SAMPLE_FLOAT);
    dm = std::make_unique<TdmMain>(SystemClock(), TdmMain::TTimerDrive::Manual);
    dm->GetRecorder().UseChannelsForTesting(mixer, 0, 2, 48000);
    // Two float channels take 8 bytes per frame, so a second is 48000 * 8 = 384000 bytes and 65
    // seconds are 24960000. The pending row must show 01:05 from this count, although its stored
    // length is 0.
    dm->GetRecorder().State().RecordedBytes = int64_t(48000) * 8 * 65;
    TArchiveItem pending = done;
    pending.Filename = saveFolder + QStringLiteral("/2026/b.mp3");
    pending.Length = 0;
    pending.Pending = true;
    AddArchiveItem(pending, false);
    ASSERT_EQ(frm->Model->rowCount(), 2);
    EXPECT_EQ(Cell(1, TArchiveListModel::colLength), QStringLiteral("01:05"));
    // QIcon has no comparison operator, so the cache keys are compared to show that a pending row
    // has a different icon from a finished one.
    EXPECT_NE(frm->Model->index(1, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
        frm->Model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey());

    // The finished file replaces its pending entry; a removal shortens the view.
    pending.Pending = false;
    pending.Length = 70;
    // With true the entry takes the place of the pending one, so the count stays at 2. With false,
    // as above, it is appended.
    AddArchiveItem(pending, true);
    EXPECT_EQ(frm->Model->rowCount(), 2);
    EXPECT_EQ(Cell(1, TArchiveListModel::colLength), QStringLiteral("01:10"));
    // A file cut short learns its length after it was finished: its row is
    // drawn again.
    std::vector<std::pair<int, int>> redrawn;
    // The lambda writes to a local vector, so it is disconnected as soon as the one change has
    // been observed. The later deletion then cannot add to the list either.
    const auto watch = QObject::connect(
        frm->Model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first, const QModelIndex& last) {
            redrawn.push_back({first.row(), last.row()});
        });
    EXPECT_TRUE(SetArchiveItemLength(1, 42));
    QObject::disconnect(watch);
    // Exactly one signal covering row 1 alone is expected; redrawing the whole view would fail
    // here.
    EXPECT_EQ(redrawn, (std::vector<std::pair<int, int>> {{1, 1}}));
    EXPECT_EQ(Cell(1, TArchiveListModel::colLength), QStringLiteral("00:42"));
    DeleteArchiveItem(0, true);
    EXPECT_EQ(frm->Model->rowCount(), 1);
    EXPECT_EQ(Cell(0, TArchiveListModel::colFile), QStringLiteral("b.mp3"));
    // Rows past the list (a count that lags behind) stay empty.
    ArchiveList.clear();
    EXPECT_FALSE(frm->Model->index(0, 0).data().isValid());

    // In screen-reader mode the first column reads date and time together.
    Settings->ScreenReaderMode = true;
    AddArchiveItem(done, false);
    EXPECT_EQ(Cell(0, TArchiveListModel::colDate),
        locale.toString(QDate(2026, 3, 1), QLocale::ShortFormat) + QLatin1Char(' ')
            + locale.toString(QTime(13, 5), QLocale::ShortFormat));
}

TEST_F(ArchiveBrowser, DeletesTheSelectedRowsButNeverTheRecordingInProgress)
{
    // Ten entries with indexes 1, 4 and 9 selected leave eight, because the pending one at 9 is
    // skipped. Removing index 1 moves the old index 4 to 3, so the list of names below also shows
    // that the right entries went.
    AddEntries(10);
    ArchiveList.last().Pending = true;
    frm->Init();
    // Rows 2 and 5 (counted from 1) and the pending last one.
    Select({1, 4, 9});
    // False means the files go too, together with the CUE sheet of the same base name.
    frm->DeleteSelected(false);
    ASSERT_EQ(Boxes().size(), 1);
    EXPECT_EQ(Boxes()[0].text, QStringLiteral("Are you sure?"));
    EXPECT_EQ(Boxes()[0].caption, QStringLiteral("Delete"));
    EXPECT_EQ(Boxes()[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(Names(), QStringList({"name0", "name2", "name3", "name5", "name6", "name7", "name8", "name9"}));
    EXPECT_EQ(frm->Model->rowCount(), 8);
    for (int i : {1, 4}) {
        EXPECT_FALSE(QFileInfo::exists(saveFolder + QStringLiteral("/day/name%1.wav").arg(i)));
        EXPECT_FALSE(QFileInfo::exists(saveFolder + QStringLiteral("/day/name%1.cue").arg(i)));
    }
    EXPECT_TRUE(QFileInfo::exists(saveFolder + QStringLiteral("/day/name9.wav")));
    // The row after the first deleted one is now the focused, only selected row.
    const QModelIndexList selected = frm->lvHistory->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // name2 was at index 2 and moved up to 1 when name1 went, so the new selection has the index
    // of the first deleted row.
    EXPECT_EQ(selected[0].row(), 1);
    EXPECT_EQ(frm->lvHistory->currentIndex().row(), 1);
    EXPECT_EQ(Cell(1, TArchiveListModel::colFile), QStringLiteral("name2.wav"));

    // "No" keeps everything.
    SetAnswer(IDNO);
    Select({0});
    frm->DeleteSelected(false);
    EXPECT_EQ(ArchiveList.size(), 8);
}

TEST_F(ArchiveBrowser, DeleteFromListKeepsTheFilesAndTheFoldersAboveTheSaveFolder)
{
    AddEntries(3);
    frm->Init();
    Select({0, 1, 2});
    // Triggering the menu action tests its connection as well as the deletion behind it.
    frm->Deletefromlistbutkeepthefile1->trigger();
    EXPECT_TRUE(ArchiveList.isEmpty());
    EXPECT_EQ(frm->Model->rowCount(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(QFileInfo::exists(saveFolder + QStringLiteral("/day/name%1.wav").arg(i)));
        EXPECT_TRUE(QFileInfo::exists(saveFolder + QStringLiteral("/day/name%1.cue").arg(i)));
    }

    // Deleting the files empties their folder, which goes; the save folder stays.
    ASSERT_TRUE(QDir(saveFolder + QStringLiteral("/day")).removeRecursively());
    AddEntries(2);
    // There is no second Init: the model has picked up the two new entries by itself.
    Select({0, 1});
    frm->Delete1->trigger();
    EXPECT_TRUE(ArchiveList.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(saveFolder + QStringLiteral("/day")));
    EXPECT_TRUE(QFileInfo::exists(saveFolder));
}

TEST_F(ArchiveBrowser, AnEmptyArchiveAsksAndDoesNothing)
{
    frm->Init();
    EXPECT_EQ(frm->Model->rowCount(), 0);
    frm->DeleteSelected(false);
    // The question comes even with nothing selected. The count is still 1 at the end, so opening a
    // folder and playing without a selection both stay silent.
    EXPECT_EQ(Boxes().size(), 1);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    frm->OpenContainingFolder1->trigger();
    frm->PlaySelected();
    // The catcher is a local, so the handler is removed before it goes out of scope. Without the
    // handler, opening a folder would start the desktop's file manager.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_EQ(frm->PlayChan(), 0u);
    EXPECT_EQ(Boxes().size(), 1);
}

TEST_F(ArchiveBrowser, OpensTheFolderOfTheFirstSelectedFile)
{
    AddEntries(2);
    frm->Init();
    Select({1, 0});
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    frm->OpenContainingFolder1->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Two rows are selected but one folder is opened. Both files lie in the same folder, so the
    // address does not depend on which row counts as first.
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(saveFolder + QStringLiteral("/day")));
}

TEST_F(ArchiveBrowser, PlaysOneFileAtATimeAndMarksOnlyItsRow)
{
    AddEntries(2);
    frm->Init();
    Select({0});
    frm->btPlay->click();
    const audio::Handle first = frm->PlayChan();
    // If playback did not start, the text of the first message box is printed as the reason;
    // value(0) gives an empty one when there was no box.
    ASSERT_NE(first, 0u) << Boxes().value(0).text.toStdString();
    EXPECT_EQ(audio::ChannelIsActive(first), audio::ACTIVE_PLAYING);
    EXPECT_TRUE(Bold(0));

    Select({1});
    frm->Play1->trigger();
    ASSERT_NE(frm->PlayChan(), 0u);
    // Starting the second file replaces the handle, so the old one is kept in a variable to see
    // what became of its channel.
    EXPECT_NE(frm->PlayChan(), first);
    EXPECT_EQ(audio::ChannelIsActive(first), audio::ACTIVE_STOPPED); // freed
    EXPECT_FALSE(Bold(0));
    EXPECT_TRUE(Bold(1));

    // The time label shows the position and the length while it plays.
    ASSERT_TRUE(WaitUntil([&] {
        frm->PlayerTimerTimer();
        return frm->lbTime->text().endsWith(QStringLiteral("/00:01"));
    }));

    // Pause keeps the position on show; pressing again resumes.
    frm->btPause->click();
    EXPECT_EQ(audio::ChannelIsActive(frm->PlayChan()), audio::ACTIVE_PAUSED);
    frm->PlayerTimerTimer();
    const QString paused = frm->lbTime->text();
    EXPECT_NE(paused, QStringLiteral("00:00/00:00"));
    frm->btPause->click();
    EXPECT_EQ(audio::ChannelIsActive(frm->PlayChan()), audio::ACTIVE_PLAYING);

    frm->btStop->click();
    EXPECT_EQ(frm->PlayChan(), 0u);
    EXPECT_FALSE(Bold(1));
    // The handler runs once more after the stop, to show that a late tick resets the label and the
    // bar and does not bring back old values.
    frm->PlayerTimerTimer();
    EXPECT_EQ(frm->lbTime->text(), QStringLiteral("00:00/00:00"));
    EXPECT_EQ(frm->TBar1->value(), 0);
    EXPECT_TRUE(Boxes().isEmpty());
}

TEST_F(ArchiveBrowser, AFileThatIsGoneSaysSoAndLeavesNoRowMarked)
{
    AddEntries(2);
    frm->Init();
    Select({0});
    // Row 0 is started first so that the failure has something to clean up: a failed start must
    // also end the earlier playback and remove its mark.
    frm->PlaySelected();
    ASSERT_NE(frm->PlayChan(), 0u);
    QFile::remove(ArchiveList[1].Filename);
    Select({1});
    frm->PlaySelected();
    EXPECT_EQ(frm->PlayChan(), 0u);
    EXPECT_FALSE(Bold(0));
    EXPECT_FALSE(Bold(1));
    ASSERT_EQ(Boxes().size(), 1);
    EXPECT_EQ(Boxes()[0].caption, QStringLiteral("Playback Error"));
    EXPECT_EQ(Boxes()[0].flags, MB_ICONERROR);
    // The \1 refers back to the first number, so the code after the colon and the one in the inner
    // brackets must be equal, whatever the number is. The raw string keeps the backslashes
    // readable.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Unable to play! Error code: (\d+) \(.+ \(\1\)\)$)"))
                    .match(Boxes()[0].text)
                    .hasMatch())
        << Boxes()[0].text.toStdString();

    // An output device that cannot be opened is said so; nothing plays elsewhere.
    Settings->PlayDev = 99;
    Select({0});
    frm->PlaySelected();
    EXPECT_EQ(frm->PlayChan(), 0u);
    ASSERT_EQ(Boxes().size(), 2);
    EXPECT_TRUE(Boxes()[1].text.startsWith(QStringLiteral("Unable to play! Error code: ")))
        << Boxes()[1].text.toStdString();
    // The space after the 0 matters: it rejects the code 0 itself and not a longer number that
    // begins with that digit.
    EXPECT_FALSE(Boxes()[1].text.startsWith(QStringLiteral("Unable to play! Error code: 0 ")));
}

TEST_F(ArchiveBrowser, ThePositionBarJumpsOnPressAndSeeksOnRelease)
{
    TArchiveItem item;
    // At 20 seconds the middle of the file is 10 seconds in, far beyond what can play during the
    // test, so a jump cannot be mistaken for normal progress.
    item.Filename = WriteWav(QStringLiteral("save/long.wav"), 20.0);
    item.Length = 20;
    AddArchiveItem(item, false);
    frm->Init();
    frm->show();
    Select({0});
    frm->PlaySelected();
    ASSERT_NE(frm->PlayChan(), 0u);
    // The bar runs from 0 to 1000 over its width less 10 pixels. At a width of 210, for example, x
    // is 100 and the value is 500.
    const int middle = (frm->TBar1->width() - 10) / 2;
    Mouse(frm->TBar1, QEvent::MouseButtonPress, middle);
    // The flag is false from press to release. It tells the timer not to move the thumb while the
    // user holds it.
    EXPECT_FALSE(frm->UpdateTrackBar());
    EXPECT_NEAR(frm->TBar1->value(), 500, 5);
    // While the button is down the timer leaves the thumb where it is and
    // the playback has not moved yet.
    frm->PlayerTimerTimer();
    EXPECT_NEAR(frm->TBar1->value(), 500, 5);
    const double before = audio::ChannelBytes2Seconds(frm->PlayChan(), audio::ChannelGetPosition(frm->PlayChan()));
    EXPECT_LT(before, 5.0);
    Mouse(frm->TBar1, QEvent::MouseButtonRelease, middle);
    EXPECT_TRUE(frm->UpdateTrackBar());
    const double after = audio::ChannelBytes2Seconds(frm->PlayChan(), audio::ChannelGetPosition(frm->PlayChan()));
    // The thumb's value is a share of 1000, so 500 gives 500 / 1000 * 20 = 10 seconds. The
    // position is read right after the release, which is why a tenth of a second is enough slack.
    EXPECT_NEAR(after, frm->TBar1->value() / 1000.0 * 20.0, 0.1);
    frm->PlayerTimerTimer();
    // Now the timer writes the bar again from the playback position, which goes on moving, so the
    // tolerance is wider than before.
    EXPECT_NEAR(frm->TBar1->value(), 500, 10);

    // A bar squeezed to nothing points at the start instead of dividing by zero.
    frm->TBar1->setFixedWidth(8);
    // The handler is called directly with x = 4, so the result does not depend on how an event
    // reaches so narrow a bar.
    frm->TBar1MouseDown(4);
    EXPECT_EQ(frm->TBar1->value(), 0);
    frm->StopPlayback();
}

TEST_F(ArchiveBrowser, ClosingStopsThePlaybackAndOnlyHides)
{
    AddEntries(1);
    ShowArchiveBrowser(nullptr);
    // This is the shared window made by ShowArchiveBrowser, not the fixture's frm, so both exist
    // at once in this test.
    TArchiveFrm* shown = ArchiveFrm();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    // Unlike Select, this also makes the row current, as a mouse click would. Return then has a
    // row to play.
    shown->lvHistory->selectionModel()->setCurrentIndex(
        shown->Model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(shown->lvHistory, &enter);
    ASSERT_NE(shown->PlayChan(), 0u);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(shown->lvHistory, &escape);
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(shown->PlayChan(), 0u);
    // Left where no screen is (a monitor gone meanwhile), it comes back on
    // the next open.
    shown->move(QGuiApplication::primaryScreen()->geometry().bottomRight() + QPoint(3000, 3000));
    ShowArchiveBrowser(nullptr);
    // The same object comes back, so closing did not destroy it.
    EXPECT_EQ(ArchiveFrm(), shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().intersects(shown->frameGeometry()));
    // Closing merely hides the shared window, so the test has to delete it.
    delete shown;
}

} // namespace
