#pragma once
// ShownLogLines: the lines the main window's log list shows, each without
// its time stamp, for the tests that check what the user sees.
#include "ui/main_window/main_form.h"

#include <QListWidget>
#include <QStringList>

namespace kelvoro::test {

inline QStringList ShownLogLines(const TMainForm& form)
{
    QStringList lines;
    for (int i = 0; i < form.lvLog->count(); ++i)
        lines << form.lvLog->item(i)->text().section(QLatin1Char(']'), 1).trimmed();
    return lines;
}

} // namespace kelvoro::test
