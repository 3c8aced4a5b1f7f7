#pragma once
// FinishesBesideFifo: runs work on the calling thread that may open a FIFO
// (a named pipe that no one writes to) and tells whether it finished in
// time. Work still waiting when the time is up is let go by a writer that
// opens the FIFO and closes it again, as often as needed, so a failing test
// ends instead of hanging.
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace kelvoro::test {

inline bool FinishesBesideFifo(const QString& fifo, const std::function<void()>& work,
    std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const QByteArray path = QFile::encodeName(fifo);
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
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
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

} // namespace kelvoro::test
