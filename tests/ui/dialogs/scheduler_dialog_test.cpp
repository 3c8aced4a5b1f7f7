// The scheduler window on the offscreen platform: the grid's mapping onto
// the 168-hour schedule for both first days of the week, marking by space,
// double click and pop-up menu, the active-cell hint, and the check boxes of
// screen-reader mode.
#include "ui/dialogs/scheduler_dialog.h"

#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "tests/support/test_support.h"
#include "tests/ui/dialogs/support/dialog_fixture.h"
#include "ui/dialogs/scheduler_grid.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QTableView>
#include <QTimer>

using namespace kelvoro;
using namespace kelvoro::test;

namespace {

// Gives each test a shown window with Monday as the first column. The marks live in
// Settings->FSchedule, one character for each of the 168 hours, '1' for marked, and the helpers
// address them by grid column 1 to 7 and row 1 to 24.
class Scheduler : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        savedMondayFirst = MondayFirst;
        // Set before the window is built, so that its headers and cells start out with Monday
        // first.
        MondayFirst = true;
        frm = std::make_unique<TSchedulerFrm>();
        frm->show();
    }
    void TearDown() override
    {
        // The window goes first, while the settings and the week order it was built with still
        // stand.
        frm.reset();
        MondayFirst = savedMondayFirst;
        DialogFixture::TearDown();
    }
    // The model counts from 0 and has no header cells, hence the 1 taken off both numbers.
    QModelIndex Cell(int column, int row) { return frm->Model->index(row - 1, column - 1); }
    // ScheduleCellIndex counts from 1 and the string from 0. With Monday first, column 1, row 1 is
    // position 2 and so character 1.
    QChar Mark(int column, int row) { return Settings->FSchedule.at(ScheduleCellIndex(column, row) - 1); }
    void SelectRect(int c1, int r1, int c2, int r2)
    {
        frm->StringGrid1->selectionModel()->select(
            QItemSelection(Cell(c1, r1), Cell(c2, r2)), QItemSelectionModel::ClearAndSelect);
        // NoUpdate moves the current cell without touching the selection just made; otherwise the
        // rectangle could shrink to one cell.
        frm->StringGrid1->selectionModel()->setCurrentIndex(Cell(c1, r1), QItemSelectionModel::NoUpdate);
    }
    QPoint GlobalCenter(int column, int row)
    {
        return frm->StringGrid1->viewport()->mapToGlobal(frm->StringGrid1->visualRect(Cell(column, row)).center());
    }
    void Key(int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(frm->StringGrid1, &press);
    }
    int Marked() { return int(Settings->FSchedule.count(QLatin1Char('1'))); }

    std::unique_ptr<TSchedulerFrm> frm;
    bool savedMondayFirst = false;
};

// The stored order does not depend on the first day shown: the seven days of an hour lie together,
// Sunday first. Monday 01:00 is 1 * 7 + 2 = 9, and Saturday 23:00 is 23 * 7 + 7 = 168.
TEST(ScheduleGrid, ColumnsFollowTheFirstDayOfTheWeek)
{
    // No fixture here restores the global, so the test saves it and puts it back itself.
    const bool saved = MondayFirst;
    const struct {
        bool mondayFirst;
        int column, row, position, qtDay;
    } cases[] = {
        {true, 1, 1, 2, Qt::Monday},
        {true, 7, 1, 1, Qt::Sunday},
        {true, 6, 24, 168, Qt::Saturday},
        {false, 1, 1, 1, Qt::Sunday},
        {false, 7, 24, 168, Qt::Saturday},
        {false, 2, 2, 9, Qt::Monday},
    };
    for (const auto& c : cases) {
        MondayFirst = c.mondayFirst;
        EXPECT_EQ(ScheduleCellIndex(c.column, c.row), c.position) << c.mondayFirst << " " << c.column << " " << c.row;
        EXPECT_EQ(ScheduleDayName(c.column), QLocale().dayName(c.qtDay, QLocale::ShortFormat));
    }
    MondayFirst = saved;
    EXPECT_EQ(ScheduleHourText(0), QStringLiteral("00:00 - 01:00"));
    EXPECT_EQ(ScheduleHourText(23), QStringLiteral("23:00 - 00:00"));
}

TEST_F(Scheduler, HeadersShowTheDaysAndHours)
{
    const QAbstractItemModel* m = frm->StringGrid1->model();
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QLocale().dayName(Qt::Monday, QLocale::ShortFormat));
    EXPECT_EQ(m->headerData(6, Qt::Horizontal).toString(), QLocale().dayName(Qt::Sunday, QLocale::ShortFormat));
    EXPECT_EQ(m->headerData(23, Qt::Vertical).toString(), QStringLiteral("23:00 - 00:00"));
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Scheduler"));
}

// The top left cell alone decides the value for the whole rectangle; the cells are not flipped one
// by one. With one of the nine marked, flipping each would leave eight marks in both rounds, not 0
// and then 9.
TEST_F(Scheduler, SpaceSetsTheSelectionToTheOppositeOfItsTopLeftCell)
{
    Settings->FSchedule[ScheduleCellIndex(2, 3) - 1] = QLatin1Char('1');
    SelectRect(2, 3, 4, 5);
    Key(Qt::Key_Space);
    EXPECT_EQ(Marked(), 0);
    Settings->FSchedule[ScheduleCellIndex(3, 4) - 1] = QLatin1Char('1');
    Key(Qt::Key_Space);
    EXPECT_EQ(Marked(), 9);
    for (int c = 2; c <= 4; ++c)
        for (int r = 3; r <= 5; ++r)
            EXPECT_EQ(Mark(c, r), QLatin1Char('1'));
}

TEST_F(Scheduler, DoubleClickTogglesADataCell)
{
    const QPoint p = frm->StringGrid1->visualRect(Cell(1, 1)).center();
    for (const QChar expected : {QLatin1Char('1'), QLatin1Char('0')}) {
        QMouseEvent dbl(QEvent::MouseButtonDblClick, p, frm->StringGrid1->viewport()->mapToGlobal(p), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        // An item view gets its mouse events through the viewport, and the point is in the
        // viewport's coordinates.
        QApplication::sendEvent(frm->StringGrid1->viewport(), &dbl);
        EXPECT_EQ(Settings->FSchedule.at(1), expected); // Monday 00:00
    }
}

TEST_F(Scheduler, ThePopupMarksTheCellItWasOpenedOverOrTheWholeSelection)
{
    // One other cell selected: the cell under the pointer is marked.
    SelectRect(1, 1, 1, 1);
    // A single selected cell does not count as a selection to fill, so the pointer's cell (5, 10)
    // wins over (1, 1).
    frm->CheckOrUncheck(QLatin1Char('1'), GlobalCenter(5, 10));
    EXPECT_EQ(Mark(5, 10), QLatin1Char('1'));
    EXPECT_EQ(Mark(1, 1), QLatin1Char('0'));
    EXPECT_EQ(Marked(), 1);
    // Over a header or outside the grid nothing changes.
    const QHeaderView* hours = frm->StringGrid1->verticalHeader();
    frm->CheckOrUncheck(QLatin1Char('1'), hours->mapToGlobal(QPoint(5, 5)));
    frm->CheckOrUncheck(QLatin1Char('1'), frm->mapToGlobal(QPoint(-50, -50)));
    EXPECT_EQ(Marked(), 1);
    // Several cells selected: they all get the value, wherever the pointer is.
    Settings->FSchedule.fill(QLatin1Char('1'));
    SelectRect(1, 1, 2, 2);
    // The pointer is over a cell outside the selection, which must stay marked: only the 2 by 2
    // block is cleared, leaving 164.
    frm->CheckOrUncheck(QLatin1Char('0'), GlobalCenter(7, 24));
    EXPECT_EQ(Marked(), 168 - 4);
    EXPECT_EQ(Mark(7, 24), QLatin1Char('1'));
    // The menu's items carry the values.
    SelectRect(1, 1, 2, 2);
    frm->Check1->trigger();
    EXPECT_EQ(Marked(), 168);
}

TEST_F(Scheduler, CheckAllMarksTheWeekWithoutSavingTheSettings)
{
    // Starts from a text of two characters to show that the command writes all 168, whatever the
    // length before.
    Settings->FSchedule = QStringLiteral("01");
    frm->Selectall1->trigger();
    EXPECT_EQ(Settings->FSchedule, QString(168, QLatin1Char('1')));
    EXPECT_FALSE(QFileInfo::exists(TLoggerIni::FileName()));
    // A short stored text is padded before a position past its end is written.
    Settings->FSchedule = QStringLiteral("1");
    // Two marks remain, the stored first one and position 168, so the padding between them counts
    // as unmarked.
    SetScheduleMark(168, QLatin1Char('1'));
    EXPECT_EQ(Settings->FSchedule.size(), 168);
    EXPECT_EQ(Marked(), 2);
}

TEST_F(Scheduler, TheActiveCellHintStaysUntilASecondAfterTheLastSelection)
{
    frm->StringGrid1->setCurrentIndex(Cell(1, 24));
    EXPECT_TRUE(frm->lbActiveCell->isVisible());
    EXPECT_EQ(frm->lbActiveCell->text(), ScheduleDayName(1) + QStringLiteral(" 23:00 - 00:00"));
    EXPECT_TRUE(frm->Timer3->isActive());
    EXPECT_EQ(frm->Timer3->interval(), 1000);
    // Stopped by hand so that the next check can only pass if the new selection starts the timer
    // again.
    frm->Timer3->stop();
    frm->StringGrid1->setCurrentIndex(Cell(2, 1));
    EXPECT_TRUE(frm->Timer3->isActive()); // started again by the new selection
    // Nearly the full 1000 ms must be left, which shows that the wait begins anew.
    EXPECT_GT(frm->Timer3->remainingTime(), 900);
    EXPECT_TRUE(WaitUntil([&] { return !frm->lbActiveCell->isVisible(); }, std::chrono::seconds(3)));
}

TEST_F(Scheduler, EscapeHidesTheWindow)
{
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(frm->StringGrid1, &esc);
    EXPECT_FALSE(frm->isVisible());
    // This window is separate from the fixture's frm. The second call must reuse it, and the test
    // deletes it itself.
    ShowSchedulerDialog(nullptr);
    TSchedulerFrm* shown = SchedulerFrm();
    ASSERT_NE(shown, nullptr);
    ShowSchedulerDialog(nullptr);
    EXPECT_EQ(SchedulerFrm(), shown);
    delete shown;
}

TEST_F(Scheduler, ScreenReaderModeUsesCheckBoxesBuiltOnce)
{
    // The mode and the first mark are set while no window exists, so the new one is built with
    // both.
    frm.reset();
    Settings->ScreenReaderMode = true;
    Settings->FSchedule[ScheduleCellIndex(1, 1) - 1] = QLatin1Char('1');
    frm = std::make_unique<TSchedulerFrm>();
    frm->show();
    EXPECT_FALSE(frm->StringGrid1->isVisible());
    EXPECT_EQ(frm->findChildren<QCheckBox*>().size(), 168);
    // CheckBoxAt takes a schedule position, not a column and row: 2 is Monday 00:00, and 162 is 23
    // * 7 + 1, Sunday 23:00.
    QCheckBox* monday0 = frm->CheckBoxAt(2);
    ASSERT_NE(monday0, nullptr);
    EXPECT_EQ(monday0->text(), ScheduleDayName(1) + QStringLiteral(" 00:00-01:00"));
    EXPECT_TRUE(monday0->isChecked());
    QCheckBox* sunday23 = frm->CheckBoxAt(162);
    ASSERT_NE(sunday23, nullptr);
    EXPECT_EQ(sunday23->text(), QLocale().dayName(Qt::Sunday, QLocale::ShortFormat) + QStringLiteral(" 23:00-00:00"));
    sunday23->click();
    EXPECT_EQ(Settings->FSchedule.at(161), QLatin1Char('1'));
    monday0->click();
    EXPECT_EQ(Settings->FSchedule.at(1), QLatin1Char('0'));

    frm->hide();
    // Changes the schedule behind the hidden window's back. Showing it again must refresh the
    // existing boxes, here position 6 for character 5, and not add another 168.
    Settings->FSchedule[5] = QLatin1Char('1');
    frm->show();
    EXPECT_EQ(frm->findChildren<QCheckBox*>().size(), 168);
    EXPECT_TRUE(frm->CheckBoxAt(6)->isChecked());

    frm->CheckAll1->trigger();
    EXPECT_EQ(Marked(), 168);
    // The pointer taken before hiding is still good because the boxes are kept; this one was
    // unchecked by the click above.
    EXPECT_TRUE(monday0->isChecked());
    EXPECT_EQ(frm->CheckAll1->text(), frm->Selectall1->text());
}

} // namespace
