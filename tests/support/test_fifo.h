#pragma once
// TestFifo: a FIFO in place of a file, for the tests of code that must
// refuse one at once instead of waiting for a writer. FinishBefore runs the
// calls under test on threads of their own and waits for them with a
// generous deadline; a call still blocked on the FIFO then is set free (its
// other end opened and closed), so that a test fails instead of hanging.
// Header-only, for the test programs of several folders.
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro::test {

class TestFifo {
public:
    explicit TestFifo(const QString& path) : path_(path)
    {
        made_ = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    ~TestFifo() { QFile::remove(path_); }
    TestFifo(const TestFifo&) = delete;
    TestFifo& operator=(const TestFifo&) = delete;

    bool Made() const { return made_; }
    const QString& Path() const { return path_; }

    // Runs every call at once, each on its own thread; true when all of them
    // returned before the deadline. Calls still running then are set free
    // and waited for; a call that cannot be set free (one that reads a FIFO
    // it holds open for writing too never sees its end) ends the test
    // program with a message, as a hang would end it much later.
    bool FinishBefore(const std::vector<std::function<void()>>& calls,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        std::atomic<size_t> done{0};
        std::vector<std::thread> threads;
        for (const auto& call : calls)
            threads.emplace_back([&call, &done] {
                call();
                ++done;
            });
        const bool inTime = WaitDone(done, calls.size(), deadline);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done < calls.size()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                std::fprintf(stderr, "%s: a call is still blocked on the FIFO; ending the test program\n",
                             QFile::encodeName(path_).constData());
                std::abort();
            }
            Release();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (std::thread& t : threads)
            t.join();
        return inTime;
    }

private:
    static bool WaitDone(const std::atomic<size_t>& done, size_t count, std::chrono::milliseconds deadline)
    {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (done < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done == count;
    }

    // Opens both ends without waiting, puts some zero bytes in, and closes
    // them: an open blocked for the other end returns, and a read gets the
    // bytes or the end of the data. (Our own reader is open while we write,
    // so the write never raises SIGPIPE.)
    void Release()
    {
        const QByteArray path = QFile::encodeName(path_);
        const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            static const char zeros[4096] = {};
            [[maybe_unused]] const ssize_t n = ::write(writer, zeros, sizeof zeros);
            ::close(writer);
        }
        if (reader >= 0)
            ::close(reader);
    }

    QString path_;
    bool made_ = false;
};

} // namespace kelvoro::test
