#pragma once
// TestFifo: a FIFO in place of a file, for the tests of code that must
// refuse one at once instead of waiting for a writer. FinishBefore runs the
// calls under test on threads of their own and waits for them with a
// generous deadline; a call still blocked on the FIFO then is set free (its
// other end opened and closed), so that a test fails instead of hanging.
// FinishesBesideFifo does the same for work that must run on the calling
// thread. Header-only, for the test programs of several folders.
#include <QFile>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

// Opens both ends of the FIFO without waiting, puts some zero bytes in, and
// closes them: an open blocked for the other end returns, and a read gets
// the bytes or the end of the data. (Our own reader is open while we write,
// so the write never raises SIGPIPE.)
inline void ReleaseFifo(const QString& fifo)
{
    const QByteArray path = QFile::encodeName(fifo);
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

// Runs work on the calling thread (code that must run on the main thread)
// beside a FIFO it may open, and tells whether it finished in time. Work
// still waiting when the time is up is set free, as often as needed, so a
// failing test ends instead of hanging.
inline bool FinishesBesideFifo(const QString& fifo, const std::function<void()>& work,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool late = false;
    std::thread releaser([&] {
        std::unique_lock l(lock);
        if (changed.wait_for(l, timeout, [&] { return done; }))
            return;
        late = true;
        while (!done) {
            l.unlock();
            ReleaseFifo(fifo);
            l.lock();
            changed.wait_for(l, std::chrono::milliseconds(100), [&] { return done; });
        }
    });
    struct Finish {
        std::mutex& lock;
        std::condition_variable& changed;
        bool& done;
        std::thread& releaser;
        ~Finish()
        {
            {
                std::lock_guard l(lock);
                done = true;
            }
            changed.notify_all();
            releaser.join();
        }
    };
    {
        Finish finish {lock, changed, done, releaser};
        work();
    }
    return !late;
}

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

    void Release() { ReleaseFifo(path_); }

    QString path_;
    bool made_ = false;
};

} // namespace kelvoro::test
