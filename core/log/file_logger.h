#pragma once
// TLog: appends text lines to one log file without making the caller wait for
// the disk. Callers queue lines; the "LogWriter" thread writes what is queued
// in one batch, opening and closing the file for each batch (so others may read
// or move it in between), keeps the file under a size cap by moving it to the
// "_prv" name, and survives file errors.
#include <QString>

#include <functional>

namespace kelvoro {

enum class TLogEncoding { Utf8, Utf16LE };

class TLog {
public:
    // maxSizeMiB <= 0: no cap. Starts the writer; nothing is opened yet.
    TLog(const QString& fileName, int maxSizeMiB, TLogEncoding encoding);
    // Asks the writer to finish what is queued and gives it at most 10 s; a
    // writer that needs longer finishes in the background and is freed then.
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // Queues s (with "[yyyy-mm-dd hh:nn:ss] " in front when appendDateTime).
    // Any thread; returns at once. Raises "Log writer not initialized." once
    // the logger is being destroyed.
    void Log(const QString& s, bool appendDateTime);

    const QString& FN() const { return FFN; }

    // Called on the writer thread when writing starts failing (once per run of
    // failures: again only after a batch has been written successfully).
    // Set it before the first line is logged.
    void SetWriteErrorHandler(std::function<void(const QString& message)> handler);

    // How long the destructor waits for the writer; for tests.
    static constexpr int WriterShutdownWaitMs = 10000;

    // The "_prv" name of a file: Log.txt → Log_prv.txt, "log" → "log_prv".
    static QString PreviousGenerationName(const QString& fileName);
    // The file line's time stamp for a moment: "yyyy-mm-dd hh:nn:ss".
    static QString FileTimeStamp();

    class TLogWriter;

private:
    TLogWriter* LW;
    QString FFN;
};

} // namespace kelvoro
