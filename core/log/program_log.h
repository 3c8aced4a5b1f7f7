#pragma once
// TKVLog: the program's event log. Every line goes to the main window's log
// list (newest at the bottom, at most 500 lines; see TLogListView) and to Log.txt through TLog
// (UTF-16 LE with a byte-order mark, moved to Log_prv.txt above 30 MiB).
#include "core/log/file_logger.h"

#include <QObject>
#include <QString>

#include <memory>

namespace kelvoro {

// Where the log's lines are shown (the main window's list). Main thread.
class TLogView : public QObject {
public:
    using QObject::QObject;
    // Adds one stamped line; error marks the lines shown in red.
    virtual void AppendLogLine(const QString& line, bool error) = 0;
};

class TKVLog {
public:
    static constexpr int FileCapMiB = 30;

    // view may be null (then lines only go to the file). Not owned.
    TKVLog(TLogView* view, const QString& logFileName);
    // Frees the file logger, which may wait up to 10 s for queued lines.
    ~TKVLog();
    TKVLog(const TKVLog&) = delete;
    TKVLog& operator=(const TKVLog&) = delete;

    // Main thread only.
    void Add(const QString& s);
    template <class... Args>
    void AddFmt(const char* format, Args... args)
    {
        Add(QString::asprintf(format, args...));
    }

    // The list line for a moment: "[yyyy-mm-dd hh:nn:ss] text".
    static QString ListLine(const QString& s);
    // True for lines the list shows in red: they contain "error" in any case.
    static bool IsErrorLine(const QString& line);

    TLog& FileLog() { return *FLog; }

private:
    TLogView* FView;
    std::unique_ptr<TLog> FLog;
};

// The program's one event log; null outside the data module's lifetime.
// Main thread only.
extern TKVLog* Log;

// Adds a line to the program log from any thread: directly on the main
// thread, queued from others. Without a program log (before it exists, or
// once the main thread has stopped taking calls) the line goes to stderr.
// Code below the program log writes through its logging category instead
// (core/log/log_categories.h), which the program routes here.
void LogFromAnyThread(const QString& s);
// As LogFromAnyThread, but instead of writing to stderr itself it returns
// false when the line cannot be handed on now (no program log on the main
// thread, or the main thread no longer takes calls).
bool TryLogFromAnyThread(const QString& s);

} // namespace kelvoro
