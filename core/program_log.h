#pragma once
// TKVLog: the program's event log. Every line goes to the main window's log
// list (newest at the bottom, at most 500 lines) and to Log.txt through TLog
// (UTF-16 LE with a byte-order mark, moved to Log_prv.txt above 30 MiB).
#include "core/file_logger.h"

#include <QString>

#include <memory>

class QListWidget;

namespace kelvoro {

class TKVLog {
public:
    static constexpr int MaxListLines = 500;
    static constexpr int LinesDroppedAtOnce = 11;
    static constexpr int FileCapMiB = 30;

    // control may be null (then lines only go to the file). Not owned.
    TKVLog(QListWidget* control, const QString& logFileName);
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
    void AddToList(const QString& line);

    QListWidget* FControl;
    std::unique_ptr<TLog> FLog;
};

// The program's one event log; null outside the data module's lifetime.
// Main thread only.
extern TKVLog* Log;

// Adds a line to the program log from any thread: directly on the main
// thread, queued from others. Without a program log the line goes to stderr.
void LogFromAnyThread(const QString& s);

} // namespace kelvoro
