#pragma once
// Small helpers shared by the test programs.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace kelvoro::test {

// Reads a whole file; an empty array when it cannot be read.
QByteArray ReadFileBytes(const QString& path);

// Writes bytes to a file, creating or replacing it; false on failure.
bool WriteFileBytes(const QString& path, const QByteArray& data);

// The text of a UTF-16LE file's bytes after its byte-order mark (the form
// of the program log); empty when there is not even a mark.
QString Utf16Text(const QByteArray& bytes);
// The lines of such a file, each ended by CR LF (a last line without one is
// left out); none when the file cannot be read.
QStringList ReadUtf16Lines(const QString& path);

// Bytes from a seeded generator: the same damaged input on every run.
inline QByteArray RandomBytes(qsizetype size, unsigned seed)
{
    QByteArray bytes(size, '\0');
    std::mt19937 rng(seed);
    for (char& ch : bytes)
        ch = char(rng());
    return bytes;
}

// The text with its lines ended by CR LF, as the program's own files are.
inline QByteArray Crlf(QByteArray text)
{
    text.replace("\n", "\r\n");
    return text;
}

// Processes Qt events (and so the main-thread call queue) until pred() holds
// or the time-out passes; returns pred()'s last value.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True while the process runs; an ended process that was not yet reaped
// (a zombie) counts as ended.
bool ProcessRunning(long pid);

// The threads of this process whose name (as the system keeps it, at most
// 15 bytes) starts with the given text.
int CountThreadsNamed(const QByteArray& start);

// A listening local stream socket at a path, or in the abstract namespace
// when the address starts with '@'. Closed, and its file removed, by Stop or
// the destructor.
class LocalListener {
public:
    explicit LocalListener(const std::string& address, int backlog = 64);
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    bool Listening() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Stop();

private:
    int fd_ = -1;
    std::string path_;
};

// Sets (or, with no value, removes) an environment variable for the life of
// the object and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace kelvoro::test
