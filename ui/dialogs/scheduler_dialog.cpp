/*
 * Edits the weekly recording schedule, one mark for each hour of seven days, as a table or, in
 * screen reader mode, as 168 check boxes. Both views write straight to the schedule in the
 * settings, so there is no OK or Cancel step here. Mouse and space bar reach the table through
 * eventFilter, menu commands through CheckOrUncheck and CheckAll; after a change made past the
 * model, Model->Refresh or SyncCheckboxes brings the view up to date. One window is created on
 * demand, hidden when closed and shown again later.
 */
#include "ui/dialogs/scheduler_dialog.h"

#include "core/gui/translation.h"
#include "core/gui/window_utils.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "ui/dialogs/scheduler_grid.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvoro {

namespace {

// A QPointer, because the parent owns the window: when the parent is destroyed this turns null,
// and the next ShowSchedulerDialog makes a new one.
QPointer<TSchedulerFrm> g_schedulerFrm;

constexpr int kPositions = 200; // check-box slots by schedule position (1..168 used)

} // namespace

TSchedulerFrm::TSchedulerFrm(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("SchedulerFrm"));
    setWindowTitle(QStringLiteral("Scheduler"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
        | Qt::WindowCloseButtonHint);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
    Label7 = new QLabel(QStringLiteral("Hours to record (hours marked green will be recorded):"), this);
    Label7->setObjectName(QStringLiteral("Label7"));
    QFont bold = Label7->font();
    bold.setBold(true);
    Label7->setFont(bold);
    lbldchint = new QLabel(QStringLiteral("Use the space bar, double click, or right button to mark the hours"), this);
    lbldchint->setObjectName(QStringLiteral("lbldchint"));
    lbldchint->setWordWrap(true);

    Model = new TScheduleModel(this);
    StringGrid1 = new QTableView(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setModel(Model);
    StringGrid1->setItemDelegate(new TScheduleCellDelegate(StringGrid1));
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    StringGrid1->setAccessibleName(QStringLiteral("Hours to record"));
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->horizontalHeader()->setDefaultSectionSize(45);
    StringGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setDefaultSectionSize(18);
    StringGrid1->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StringGrid1->setCornerButtonEnabled(false);
    // The fixed row and column: black text on light grey, whatever the style.
    const QString headerStyle = QStringLiteral(
        "QHeaderView::section { background-color: rgb(230,230,230); color: black; padding-left: 3px; "
        "border: 0px; border-right: 1px solid rgb(200,200,200); border-bottom: 1px solid rgb(200,200,200); }");
    StringGrid1->horizontalHeader()->setStyleSheet(headerStyle);
    StringGrid1->verticalHeader()->setStyleSheet(headerStyle);
    // Two filters are needed: mouse events go to the viewport, key presses to the table itself.
    StringGrid1->viewport()->installEventFilter(this);
    StringGrid1->installEventFilter(this);

    lbActiveCell = new QLabel(this);
    lbActiveCell->setObjectName(QStringLiteral("lbActiveCell"));
    lbActiveCell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Timer3 = new QTimer(this);
    Timer3->setObjectName(QStringLiteral("Timer3"));
    Timer3->setInterval(1000);
    Timer3->setSingleShot(true);
    connect(Timer3, &QTimer::timeout, lbActiveCell, &QWidget::hide);

    pmHours = new QMenu(this);
    pmHours->setObjectName(QStringLiteral("pmHours"));
    Check1 = pmHours->addAction(QStringLiteral("Check"));
    Check1->setObjectName(QStringLiteral("Check1"));
    Uncheck1 = pmHours->addAction(QStringLiteral("Uncheck"));
    Uncheck1->setObjectName(QStringLiteral("Uncheck1"));
    pmHours->addSeparator();
    Selectall1 = pmHours->addAction(QStringLiteral("Check all"));
    Selectall1->setObjectName(QStringLiteral("Selectall1"));
    // PopupPoint is read when the action is triggered, not when it is connected, so it holds the
    // point of the latest menu.
    connect(Check1, &QAction::triggered, this, [this] { CheckOrUncheck(QLatin1Char('1'), PopupPoint); });
    connect(Uncheck1, &QAction::triggered, this, [this] { CheckOrUncheck(QLatin1Char('0'), PopupPoint); });
    connect(Selectall1, &QAction::triggered, this, [this] { CheckAll(); });
    connect(StringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Kept now because the mouse moves on to the menu entry before the action fires;
        // CheckOrUncheck needs the place where the menu was asked for.
        PopupPoint = QCursor::pos();
        pmHours->popup(StringGrid1->viewport()->mapToGlobal(pos));
    });

    pmHoursAcc = new QMenu(this);
    pmHoursAcc->setObjectName(QStringLiteral("pmHoursAcc"));
    CheckAll1 = pmHoursAcc->addAction(QStringLiteral("Check All"));
    CheckAll1->setObjectName(QStringLiteral("CheckAll1"));
    // CheckAll refreshes the table's model, which the check boxes are not bound to, so they are
    // synced separately.
    connect(CheckAll1, &QAction::triggered, this, [this] {
        CheckAll();
        SyncCheckboxes();
    });

    // Must come after setModel, which gives the view a new selection model. ShowActiveCell counts
    // from 1, the model from 0: the first cell, (0, 0), is passed as (1, 1).
    connect(
        StringGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
            if (current.isValid())
                ShowActiveCell(current.column() + 1, current.row() + 1);
        });

    // Everything of the table view sits on this one page, so that CreateAccessibleCheckboxes can
    // hide it in one call.
    FGridPage = new QWidget(this);
    auto* top = new QHBoxLayout;
    top->addWidget(image, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(Label7);
    texts->addWidget(lbldchint);
    top->addLayout(texts, 1);
    auto* page = new QVBoxLayout(FGridPage);
    page->setContentsMargins(8, 8, 8, 8);
    page->addLayout(top);
    page->addWidget(StringGrid1, 1);
    page->addWidget(lbActiveCell);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FGridPage);
    lbActiveCell->hide();
    resize(453, 541);
}

void TSchedulerFrm::Translate()
{
    if (!LangFileName.isEmpty())
        TranslateComponent(this, LangFileName, QStringLiteral("Scheduler"));
    // The check boxes' menu entry takes its text from the table's menu, so both read the same
    // after translation.
    if (CheckAll1)
        CheckAll1->setText(Selectall1->text());
}

void TSchedulerFrm::showEvent(QShowEvent* event)
{
    // The window is reused, so the schedule may have changed since it was last shown. The font is
    // set before anything is measured, as the header and column widths depend on it.
    Model->Refresh();
    SetDefaultFormFont(this);
    // The hour texts in full: their width plus a margin, or what the style's
    // header needs around them when that is more.
    QHeaderView* hours = StringGrid1->verticalHeader();
    // Lifts the fixed width left by an earlier show before the header is measured and fixed anew.
    hours->setFixedWidth(0);
    hours->setMinimumWidth(0);
    hours->setMaximumWidth(QWIDGETSIZE_MAX);
    hours->setFixedWidth(std::max(
        QFontMetrics(hours->font()).horizontalAdvance(ScheduleHourText(0)) + ScaleDPI(10), hours->sizeHint().width()));
    SizeColumns();
    if (Settings && Settings->ScreenReaderMode)
        CreateAccessibleCheckboxes();
    QWidget::showEvent(event);
}

void TSchedulerFrm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    SizeColumns();
}

void TSchedulerFrm::SizeColumns()
{
    // The seven days share what the hour header and a small reserve leave. With 400 pixels free
    // each column gets 57 and one pixel stays over; with 50 free the division gives 7, so the
    // minimum of 10 applies.
    const int free = StringGrid1->width() - StringGrid1->verticalHeader()->width() - ScaleDPI(6);
    const int w = std::max(free / 7, 10);
    for (int c = 0; c < 7; ++c)
        StringGrid1->setColumnWidth(c, w);
}

void TSchedulerFrm::ShowActiveCell(int column, int row)
{
    lbActiveCell->setText(QStringLiteral("%1 %2").arg(ScheduleDayName(column), ScheduleHourText(row - 1)));
    lbActiveCell->show();
    // Restarting a running timer begins its second again, so the label stays while the user moves
    // from cell to cell and hides one second after the last move.
    Timer3->start();
}

// Writes the marks past the model and refreshes once at the end, instead of once for each cell.
void TSchedulerFrm::SetSelection(QChar Value)
{
    const QModelIndexList cells = StringGrid1->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : cells)
        SetScheduleMark(TScheduleModel::PositionOf(index), Value);
    Model->Refresh();
}

QModelIndex TSchedulerFrm::DataCellAt(const QPoint& globalPos) const
{
    const QPoint p = StringGrid1->viewport()->mapFromGlobal(globalPos);
    // Outside the viewport, over a header for instance, there is no cell, and the invalid index
    // makes the caller do nothing.
    if (!StringGrid1->viewport()->rect().contains(p))
        return {};
    return StringGrid1->indexAt(p);
}

void TSchedulerFrm::CheckOrUncheck(QChar Value, const QPoint& popupPoint)
{
    // With several cells selected the menu acts on all of them, wherever it was opened. If one
    // cell is selected and the menu opens over another, the other one is changed, since
    // eventFilter keeps a right press from moving the selection.
    if (StringGrid1->selectionModel()->selectedIndexes().size() > 1) {
        SetSelection(Value);
        return;
    }
    // A single selected cell: the menu acts on the cell it was opened over.
    const QModelIndex cell = DataCellAt(popupPoint);
    if (cell.isValid())
        Model->SetMark(cell, Value);
}

void TSchedulerFrm::CheckAll()
{
    // Replaces the whole string, so every position is marked whatever its former content or
    // length.
    if (Settings)
        Settings->FSchedule = QString(kScheduleLength, QLatin1Char('1'));
    Model->Refresh();
}

void TSchedulerFrm::ToggleCellAt(const QPoint& viewportPos)
{
    const QModelIndex cell = StringGrid1->indexAt(viewportPos);
    // A double click below or beside the cells gives an invalid index and changes nothing.
    if (cell.isValid())
        Model->SetMark(cell, Model->IsMarked(cell) ? QLatin1Char('0') : QLatin1Char('1'));
}

// Returning true swallows the event, so the table's own handling does not run as well; everything
// else is passed on.
bool TSchedulerFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == StringGrid1->viewport()) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            const auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton) {
                ToggleCellAt(me->position().toPoint());
                return true;
            }
        }
        // The right button opens the menu over a cell without selecting it.
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
            return true;
    }
    if (watched == StringGrid1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            const QModelIndexList cells = StringGrid1->selectionModel()->selectedIndexes();
            if (!cells.isEmpty()) {
                // The selection's order is not by position, so the topmost row, then the leftmost
                // column, is searched for. That cell decides for all: with rows 2 to 4 and columns
                // 1 to 3 selected, a marked (2, 1) clears all nine cells and an unmarked one marks
                // all nine, so a mixed selection ends up uniform.
                QModelIndex topLeft = cells.first();
                for (const QModelIndex& i : cells)
                    if (i.row() < topLeft.row() || (i.row() == topLeft.row() && i.column() < topLeft.column()))
                        topLeft = i;
                SetSelection(Model->IsMarked(topLeft) ? QLatin1Char('0') : QLatin1Char('1'));
            }
            // Space is swallowed even with nothing selected.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A plain QWidget does not close on Escape as a dialog does. Closing just hides the window here,
// as it has no delete-on-close attribute.
void TSchedulerFrm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Builds the boxes once, on the first show in screen reader mode; later shows find FCbAcc filled
// and just sync it. The list is indexed by schedule position, so slots without an hour stay null.
void TSchedulerFrm::CreateAccessibleCheckboxes()
{
    if (!FCbAcc.isEmpty()) {
        SyncCheckboxes();
        return;
    }
    FGridPage->hide();
    CheckAll1->setText(Selectall1->text());
    FCbAcc = QVector<QCheckBox*>(kPositions, nullptr);
    const QFontMetrics fm(font());
    // A deliberately wide sample text gives all boxes one width, so the columns line up whatever
    // the day names.
    const int w = fm.horizontalAdvance(QStringLiteral("WWW WW:00-WW:00"));
    QCheckBox* last = nullptr;
    for (int i = 1; i <= 7; ++i) {
        const QString day = ScheduleDayName(i);
        for (int j = 0; j < 24; ++j) {
            // The modulo wraps the last hour: for j = 23 the text ends in 23:00-00:00.
            auto* box
                = new QCheckBox(day + QLatin1Char(' ') + QString::asprintf("%.2d:00-%.2d:00", j, (j + 1) % 24), this);
            const int position = ScheduleCellIndex(i, j + 1);
            box->setProperty("Tag", position);
            box->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(box, &QWidget::customContextMenuRequested, this,
                [this, box](const QPoint& pos) { pmHoursAcc->popup(box->mapToGlobal(pos)); });
            // The position is captured by value, as the loop variable is gone when the box is
            // toggled. Each toggle goes to the schedule at once.
            connect(box, &QCheckBox::toggled, this,
                [position](bool checked) { SetScheduleMark(position, checked ? QLatin1Char('1') : QLatin1Char('0')); });
            const int h = box->sizeHint().height();
            // One column for each day, one row for each hour. Unscaled, with w = 150 and h = 20,
            // the box for i = 2, j = 3 is at x = 8 + 181 = 189 and y = 45 + 24 * 3 = 117; it is
            // 173 wide, which leaves 8 pixels to the next column.
            box->setGeometry(
                ScaleDPI(8) + (i - 1) * (ScaleDPI(31) + w), ScaleDPI(45) + (ScaleDPI(4) + h) * j, ScaleDPI(23) + w, h);
            // Children added while the parent is already being shown stay hidden unless shown
            // explicitly.
            box->show();
            FCbAcc[position] = box;
            last = box;
        }
    }
    setMinimumSize(0, 0);
    // last is the box of day 7, hour 23, the rightmost and lowest one, so its corner gives the
    // size that holds them all.
    resize(last->geometry().right() + 1, last->geometry().bottom() + 1 + ScaleDPI(8));
    KeepFormInWorkArea(this);
    SyncCheckboxes();
}

void TSchedulerFrm::SyncCheckboxes()
{
    // setChecked emits toggled when the state changes, and the handler then writes back the mark
    // just read, so syncing leaves the schedule as it was.
    for (int position = 1; position < FCbAcc.size(); ++position)
        if (QCheckBox* box = FCbAcc.at(position))
            box->setChecked(ScheduleMark(position) == QLatin1Char('1'));
}

void ShowSchedulerDialog(QWidget* parent)
{
    // Centred over the parent on creation only; a window that is reused keeps the place the user
    // gave it, apart from the work area correction below.
    if (!g_schedulerFrm) {
        g_schedulerFrm = new TSchedulerFrm(parent);
        g_schedulerFrm->Translate();
        if (parent)
            g_schedulerFrm->move(parent->geometry().center() - g_schedulerFrm->rect().center());
    }
    // Over a main window near the screen's edge it would open partly off it.
    KeepFormInWorkArea(g_schedulerFrm);
    g_schedulerFrm->show();
    g_schedulerFrm->raise();
    g_schedulerFrm->activateWindow();
}

// Null until the dialog is first shown and after its parent has destroyed it; a closed window is
// still returned.
TSchedulerFrm* SchedulerFrm()
{
    return g_schedulerFrm.data();
}

} // namespace kelvoro
