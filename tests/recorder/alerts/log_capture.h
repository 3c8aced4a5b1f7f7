#pragma once
// LogCapture: makes a program log for one test and keeps the texts of its lines.
#include "core/log/program_log.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace kelvoro::test {

class LogCapture : public TLogView {
public:
    LogCapture()
    {
        log_ = std::make_unique<TKVLog>(this, dir_.filePath(QStringLiteral("Log.txt")));
        Log = log_.get();
    }
    ~LogCapture() override
    {
        if (Log == log_.get())
            Log = nullptr;
    }

    void AppendLogLine(const QString& line, bool) override
    {
        // "[time] text": keep the text.
        const qsizetype end = line.indexOf(QLatin1String("] "));
        lines << (end < 0 ? line : line.mid(end + 2));
    }

    // The lines that begin with prefix.
    QStringList Starting(const QString& prefix) const
    {
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }

    QStringList lines;

private:
    QTemporaryDir dir_;
    std::unique_ptr<TKVLog> log_;
};

} // namespace kelvoro::test
