/*
 * Appends each log line to the list widget with repainting held off, selects it and drops the
 * oldest rows once the list grows past its limit.
 */
#include "core/gui/log_list_view.h"

#include <QBrush>
#include <QListWidget>

namespace kelvoro {

TLogListView::TLogListView(QListWidget* list, QObject* parent) : TLogView(parent), FList(list) {}

void TLogListView::AppendLogLine(const QString& line, bool error)
{
    FList->setUpdatesEnabled(false);
    auto* item = new QListWidgetItem(line, FList);
    if (error)
        item->setForeground(QBrush(QColor(255, 0, 0)));
    FList->setCurrentItem(item);
    FList->scrollToItem(item, QAbstractItemView::PositionAtBottom);
    if (FList->count() > MaxListLines) {
        // takeItem gives up ownership, hence the delete. The 501st line leaves 490.
        for (int i = 0; i < LinesDroppedAtOnce; ++i)
            delete FList->takeItem(0);
    }
    FList->setUpdatesEnabled(true);
}

} // namespace kelvoro
