#pragma once
// TScheduleModel and TScheduleCellDelegate: the week grid of the scheduler
// window, 7 day columns by 24 hour rows over the settings' Schedule (168
// characters, "1" = the hour is recorded). Columns follow the user's first
// day of the week; every cell maps to its schedule position through
// GetScheduleIndex with the grid flag. The model keeps nothing itself: it
// reads and writes Settings->FSchedule. Main thread only.
#include <QAbstractTableModel>
#include <QStyledItemDelegate>

namespace kelvoro {

// The schedule position (1..168) of grid column 1..7 and row 1..24.
int ScheduleCellIndex(int column, int row);
// The short day name of the locale for grid column 1..7.
QString ScheduleDayName(int column);
// "%.2d:00 - %.2d:00" for hour 0..23 (the last reads "23:00 - 00:00").
QString ScheduleHourText(int hour);

// The schedule character at a position (1-based); '0' past a short text.
QChar ScheduleMark(int position);
// Sets the character at a position (1..168), padding a short text with '0'.
void SetScheduleMark(int position, QChar value);

class TScheduleModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Model cell (row r, column c) is grid cell (c + 1, r + 1).
    static int PositionOf(const QModelIndex& index) { return ScheduleCellIndex(index.column() + 1, index.row() + 1); }
    bool IsMarked(const QModelIndex& index) const { return ScheduleMark(PositionOf(index)) == QLatin1Char('1'); }
    void SetMark(const QModelIndex& index, QChar value);
    // Repaints the cells and the headers (day names follow the locale).
    void Refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

// Paints a cell light green when its hour is marked, else white; a selected
// or focused cell gets a focus frame.
class TScheduleCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kelvoro
