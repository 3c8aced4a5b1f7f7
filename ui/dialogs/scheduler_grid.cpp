/*
 * Backs the week grid with free functions that turn a column and row into a schedule position and
 * read or write the one character there. The model wraps those functions for Qt views and the
 * delegate draws the result, so cell state lives in Settings->FSchedule alone. A write through
 * SetMark signals the view itself; a change made directly to the schedule needs Refresh to show.
 */
#include "ui/dialogs/scheduler_grid.h"

#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"

#include <QLocale>
#include <QPainter>
#include <QStyle>

namespace kelvoro {

int ScheduleCellIndex(int column, int row)
{
    return GetScheduleIndex(column, row, true);
}

QString ScheduleDayName(int column)
{
    // Schedule weekdays run from Sunday (1); the locale's from Monday (1).
    const int day = ScheduleCellIndex(column, 1);
    // In row 1 the position doubles as the weekday number. Sunday (1) becomes 7, Monday (2)
    // becomes 1, Saturday (7) becomes 6.
    return QLocale().dayName(day == 1 ? 7 : day - 1, QLocale::ShortFormat);
}

QString ScheduleHourText(int hour)
{
    return QString::asprintf("%.2d:00 - %.2d:00", hour, (hour + 1) % 24);
}

QChar ScheduleMark(int position)
{
    // Missing settings, a position out of range and a schedule cut short all read as unmarked.
    if (!Settings || position < 1 || position > Settings->FSchedule.size())
        return QLatin1Char('0');
    return Settings->FSchedule.at(position - 1);
}

void SetScheduleMark(int position, QChar value)
{
    // The limit is the full length, not the current one, because a short text is padded below
    // before the write.
    if (!Settings || position < 1 || position > kScheduleLength)
        return;
    QString& s = Settings->FSchedule;
    if (s.size() < kScheduleLength)
        s += QString(kScheduleLength - s.size(), QLatin1Char('0'));
    s[position - 1] = value;
}

void TScheduleModel::SetMark(const QModelIndex& index, QChar value)
{
    if (!index.isValid())
        return;
    SetScheduleMark(PositionOf(index), value);
    emit dataChanged(index, index);
}

void TScheduleModel::Refresh()
{
    // The model holds no copy, so announcing every cell is enough to make views read the schedule
    // again. Headers need their own signals.
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

int TScheduleModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 24;
}

int TScheduleModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 7;
}

QVariant TScheduleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // No text in the cells; a screen reader hears the day, the hour and the mark.
    if (role == Qt::AccessibleTextRole)
        return ScheduleDayName(index.column() + 1) + QLatin1Char(' ') + ScheduleHourText(index.row())
            + (IsMarked(index) ? QStringLiteral(", recorded") : QString());
    return {};
}

QVariant TScheduleModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole)
        return orientation == Qt::Horizontal ? ScheduleDayName(section + 1) : ScheduleHourText(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TScheduleCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // With a proxy model in between the cast gives null and the cell is painted white.
    const auto* model = qobject_cast<const TScheduleModel*>(index.model());
    const bool marked = model && model->IsMarked(index);
    painter->fillRect(option.rect, marked ? QColor(170, 255, 157) : QColor(Qt::white));
    if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
        painter->save();
        QPen pen(QColor(40, 40, 40));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // An outline drawn by drawRect is one pixel wider than its rectangle, so -2 leaves the
        // same one-pixel margin on all sides.
        painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
        painter->restore();
    }
}

} // namespace kelvoro
