/*
 * Shows log lines in a list widget and passes them to a file logger. The list gets a time-stamped
 * line, red for errors, while the file logger gets the bare text. Lines from other threads, and
 * the file writer's own error messages, are queued to the main thread.
 */
#include "core/program_log.h"

#include "core/main_thread.h"

#include <QBrush>
#include <QDateTime>
#include <QListWidget>
#include <QPointer>

namespace kelvoro {

TKVLog* Log = nullptr;

TKVLog::TKVLog(QListWidget* control, const QString& logFileName)
    : FControl(control), FLog(std::make_unique<TLog>(logFileName, FileCapMiB, TLogEncoding::Utf16LE))
{
    // A failing log file is shown in the window once, so somebody notices
    // before the lines are needed; the writer goes on trying.
    QPointer<QListWidget> list(control);
    FLog->SetWriteErrorHandler([list](const QString& message) {
        QueueToMainThread([list, message] {
            // The message goes straight into the list and not through Add, which would hand it
            // back to the file log that just failed. The QPointer is null if the widget was
            // deleted before this queued call runs.
            if (list) {
                auto* item = new QListWidgetItem(ListLine(message), list);
                item->setForeground(QBrush(QColor(255, 0, 0)));
                list->scrollToItem(item);
            }
        });
    });
}

TKVLog::~TKVLog()
{
    if (Log == this)
        Log = nullptr;
}

QString TKVLog::ListLine(const QString& s)
{
    return QStringLiteral("[%1] %2").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), s);
}

bool TKVLog::IsErrorLine(const QString& line)
{
    return line.contains(QLatin1String("error"), Qt::CaseInsensitive);
}

void TKVLog::AddToList(const QString& line)
{
    FControl->setUpdatesEnabled(false);
    try {
        auto* item = new QListWidgetItem(line, FControl);
        if (IsErrorLine(line))
            item->setForeground(QBrush(QColor(255, 0, 0)));
        FControl->setCurrentItem(item);
        FControl->scrollToItem(item, QAbstractItemView::PositionAtBottom);
        // Trimming starts at 501 lines and leaves 490, so it does not run for every new line.
        // takeItem gives up ownership, hence the delete.
        if (FControl->count() > MaxListLines) {
            for (int i = 0; i < LinesDroppedAtOnce; ++i)
                delete FControl->takeItem(0);
        }
    } catch (...) {
        FControl->setUpdatesEnabled(true);
        throw;
    }
    FControl->setUpdatesEnabled(true);
    FControl->update();
}

void TKVLog::Add(const QString& s)
{
    if (FControl)
        AddToList(ListLine(s));
    FLog->Log(s, true);
}

void LogFromAnyThread(const QString& s)
{
    // Log is tested when the lambda runs, not when it is queued, so a line still waiting when the
    // log is destroyed goes to qWarning.
    auto add = [s] {
        if (Log)
            Log->Add(s);
        else
            qWarning("%s", qPrintable(s));
    };
    if (IsMainThread())
        add();
    else
        QueueToMainThread(add);
}

} // namespace kelvoro
