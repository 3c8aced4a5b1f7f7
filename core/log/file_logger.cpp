/*
 * Turns queued lines into batches appended to the log file by one background thread. Log stamps a
 * line on the calling thread and puts it in the writer's queue; Execute wakes, takes the whole
 * queue, encodes it, appends it and then checks the size cap. The queue, the wake flag and the
 * error handler are shared between threads under one mutex, while file access and the failure flag
 * belong to the writer thread alone. On shutdown the loop ends only when the queue is found empty
 * after termination was requested.
 */
#include "core/log/file_logger.h"

#include "core/log/log_categories.h"
#include "core/threads/threads.h"
#include "platform/os/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro {

namespace {

// Encodes text for the file. Lone surrogates (invalid UTF-16 from a caller)
// become U+FFFD, so the file stays valid in either encoding.
QByteArray Encode(const QString& text, TLogEncoding encoding)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair is copied whole and i moves past its second half. D83D DE00 stays as it is,
        // while D83D followed by "a" becomes FFFD and "a".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean.append(c);
            clean.append(text.at(++i));
        } else if (c.isSurrogate()) {
            clean.append(QChar(0xFFFD));
        } else {
            clean.append(c);
        }
    }
    if (encoding == TLogEncoding::Utf8)
        return clean.toUtf8();
    // Low byte first whatever the machine's byte order: U+20AC is written as AC 20.
    QByteArray out;
    out.resize(clean.size() * 2);
    char* p = out.data();
    for (QChar c : clean) {
        const char16_t u = c.unicode();
        *p++ = static_cast<char>(u & 0xFF);
        *p++ = static_cast<char>(u >> 8);
    }
    return out;
}

QByteArray ByteOrderMark(TLogEncoding encoding)
{
    return encoding == TLogEncoding::Utf8 ? QByteArray("\xEF\xBB\xBF", 3) : QByteArray("\xFF\xFE", 2);
}

} // namespace

class TLog::TLogWriter : public TVXThread {
public:
    TLogWriter(const QString& fileName, int maxSizeMiB, TLogEncoding encoding)
        : TVXThread(true), FFN(fileName), FMaxSize(maxSizeMiB), FEncoding(encoding)
    {
    }

    ~TLogWriter() override
    {
        // The thread must have ended before the queue, mutex and condition variable it uses are
        // destroyed.
        Terminate();
        WaitFor();
    }

    void Queue(QString line)
    {
        {
            std::lock_guard<std::mutex> g(L);
            Q.push_back(std::move(line));
            // The flag keeps a wake-up that comes while the writer is busy and nobody waits on E;
            // without it that line would lie until the next one.
            ESet = true;
        }
        E.notify_one();
    }

    void SetErrorHandler(std::function<void(const QString&)> handler)
    {
        std::lock_guard<std::mutex> g(L);
        FOnError = std::move(handler);
    }

protected:
    void TerminatedSet() override
    {
        {
            std::lock_guard<std::mutex> g(L);
            ESet = true;
        }
        E.notify_one();
    }

    void Execute() override
    {
        NameThreadForDebugging("LogWriter");
        for (;;) {
            {
                std::unique_lock<std::mutex> g(L);
                if (!Terminated())
                    E.wait(g, [this] { return ESet; });
                // Cleared before the queue is taken: a line arriving in between sets it again and
                // costs at most one empty pass. Clearing it afterwards could lose a wake-up.
                ESet = false;
            }
            QString batch = TakeBatch();
            if (!batch.isEmpty())
                WriteBatch(batch);
            if (FMaxSize > 0)
                ApplySizeCap();
            // Lets lines gather, so a busy program causes about ten file openings a second at
            // most. Termination does not cut the pause short.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> g(L);
            if (Terminated() && Q.empty())
                break;
        }
    }

private:
    QString TakeBatch()
    {
        // Only the swap happens under the lock: callers never wait while the
        // batch is put together.
        std::deque<QString> lines;
        {
            std::lock_guard<std::mutex> g(L);
            lines.swap(Q);
        }
        // The 2 is for the line end: "ab" and "c" reserve 4 + 3 = 7 characters.
        qsizetype size = 0;
        for (const QString& line : lines)
            size += line.size() + 2;
        QString batch;
        batch.reserve(size);
        for (const QString& line : lines) {
            batch += line;
            batch += QLatin1String("\r\n");
        }
        return batch;
    }

    void WriteBatch(const QString& batch)
    {
        const QByteArray bytes = Encode(batch, FEncoding);
        QString failure;
        QDir().mkpath(QFileInfo(FFN).absolutePath());
        const QByteArray path = QFile::encodeName(FFN);
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            struct stat st {};
            // Size before the append, or -1 when unknown. Zero means a new or empty file, which
            // gets the byte-order mark; with -1 neither the mark nor the roll-back below is
            // attempted.
            const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
            QByteArray out;
            if (before == 0)
                out = ByteOrderMark(FEncoding);
            out += bytes;
            if (!os::WriteAll(fd, out.constData(), static_cast<size_t>(out.size()))) {
                // errno is read before ftruncate and close, which may change it.
                failure = QString::fromLocal8Bit(std::strerror(errno));
                // A batch cut short (disk full) would leave half a line and, in
                // UTF-16, shift every later character by a byte: take it back.
                if (before >= 0) {
                    [[maybe_unused]] const int rc = ::ftruncate(fd, before);
                }
            }
            ::close(fd);
        }
        ReportWriteResult(failure);
    }

    void ReportWriteResult(const QString& failure)
    {
        if (failure.isEmpty()) {
            FErrorReported = false;
            return;
        }
        if (FErrorReported)
            return;  // reported once per run of failures
        FErrorReported = true;
        const QString message = QStringLiteral("Error writing the log file %1: %2. Lines are lost until it can be written again.")
                                    .arg(FFN, failure);
        // Called from a copy, outside the lock, so a handler that logs a line does not deadlock on
        // L. What it throws is dropped, as it would otherwise end the writer thread.
        std::function<void(const QString&)> handler;
        {
            std::lock_guard<std::mutex> g(L);
            handler = FOnError;
        }
        qCWarning(lcLog).noquote() << message;
        if (handler) {
            try {
                handler(message);
            } catch (...) {
            }
        }
    }

    void ApplySizeCap()
    {
        struct stat st {};
        const QByteArray path = QFile::encodeName(FFN);
        const long long size = ::stat(path.constData(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
        // Checked after writing, so the file can pass the cap by one batch. With a cap of 30,
        // 31457280 bytes still stay and one more moves the file, replacing the previous
        // generation; the next batch creates a new file. A missing file counts as 0.
        if (size <= static_cast<long long>(FMaxSize) * 1048576LL)
            return;
        const QByteArray previous = QFile::encodeName(TLog::PreviousGenerationName(FFN));
        ::unlink(previous.constData());
        ::rename(path.constData(), previous.constData());
    }

    std::deque<QString> Q;
    std::mutex L;
    std::condition_variable E;
    bool ESet = false;
    const QString FFN;
    const int FMaxSize;
    const TLogEncoding FEncoding;
    std::function<void(const QString&)> FOnError;
    bool FErrorReported = false;
};

TLog::TLog(const QString& fileName, int maxSizeMiB, TLogEncoding encoding)
    : LW(new TLogWriter(fileName, maxSizeMiB, encoding)), FFN(fileName)
{
    // Started only once the writer is fully built, since Execute uses its members.
    LW->Start();
}

TLog::~TLog()
{
    TLogWriter* writer = LW;
    // Cleared before the wait, so a late Log call raises instead of queueing.
    LW = nullptr;
    FreeThreadInBackground(writer, WriterShutdownWaitMs);
}

void TLog::Log(const QString& s, bool appendDateTime)
{
    if (!LW)
        throw std::runtime_error("Log writer not initialized.");
    if (appendDateTime)
        LW->Queue(QStringLiteral("[%1] %2").arg(FileTimeStamp(), s));
    else
        LW->Queue(s);
}

void TLog::SetWriteErrorHandler(std::function<void(const QString&)> handler)
{
    if (LW)
        LW->SetErrorHandler(std::move(handler));
}

QString TLog::PreviousGenerationName(const QString& fileName)
{
    const int slash = std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name is no extension: "/a.b/log" has its dot at 2 and last slash at 4,
    // giving "/a.b/log_prv". Without either, both are -1 and the suffix also goes at the end.
    if (dot <= slash)
        return fileName + QLatin1String("_prv");
    return fileName.left(dot) + QLatin1String("_prv") + fileName.mid(dot);
}

QString TLog::FileTimeStamp()
{
    // Formatted once per second per thread: busy loggers stamp many lines in
    // the same second.
    thread_local time_t cachedSecond = -1;
    thread_local QString cached;
    const time_t now = ::time(nullptr);
    if (now != cachedSecond) {
        struct tm local {};
        localtime_r(&now, &local);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cached = QString::fromLatin1(text);
        cachedSecond = now;
    }
    return cached;
}

} // namespace kelvoro
