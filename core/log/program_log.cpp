#include "core/log/program_log.h"

#include "core/log/log_categories.h"
#include "core/threads/clock.h"
#include "core/threads/main_thread.h"

#include <QDateTime>
#include <QPointer>

namespace kelvoro {

TKVLog* Log = nullptr;

TKVLog::TKVLog(TLogView* view, const QString& logFileName)
    : FView(view), FLog(std::make_unique<TLog>(logFileName, FileCapMiB, TLogEncoding::Utf16LE))
{
    // A failing log file is shown in the window once, so somebody notices
    // before the lines are needed; the writer goes on trying.
    QPointer<TLogView> shown(view);
    FLog->SetWriteErrorHandler([shown](const QString& message) {
        QueueToMainThread([shown, message] {
            if (shown)
                shown->AppendLogLine(ListLine(message), true);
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
    return QStringLiteral("[%1] %2").arg(SystemClock().Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), s);
}

bool TKVLog::IsErrorLine(const QString& line)
{
    return line.contains(QLatin1String("error"), Qt::CaseInsensitive);
}

void TKVLog::Add(const QString& s)
{
    if (FView) {
        const QString line = ListLine(s);
        FView->AppendLogLine(line, IsErrorLine(line));
    }
    FLog->Log(s, true);
}

namespace {

// Lines without a program log to take them (kelvoro.log is never routed back
// into the program log).
void ToStandardError(const QString& s) { qCWarning(lcLog).noquote() << s; }

} // namespace

bool TryLogFromAnyThread(const QString& s)
{
    if (IsMainThread()) {
        if (!Log)
            return false;
        Log->Add(s);
        return true;
    }
    return QueueToMainThread([s] {
        if (Log)
            Log->Add(s);
        else
            ToStandardError(s);
    });
}

void LogFromAnyThread(const QString& s)
{
    if (!TryLogFromAnyThread(s))
        ToStandardError(s);
}

} // namespace kelvoro
