// Foundation figures: the file logger's throughput with four threads logging
// at once, and the round trip of a waiting call from a worker to the main
// thread. Prints its figures; asserts nothing.
#include "core/log/file_logger.h"
#include "core/threads/main_thread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace kelvoro;
using Clock = std::chrono::steady_clock;

// Times two pieces of shared plumbing from the caller's side and from start to finish. Worker
// threads take their own clock readings, and the main thread prints a result only after joining
// them, so plain variables can carry the figures across. The logger run comes first and needs no
// event loop; the queue run follows and finishes by quitting the application's loop.
static void LoggerThroughput()
{
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 50000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Log.txt"));
    const auto t0 = Clock::now();
    Clock::duration callerTime{};
    {
        // Lives in its own block so that the wait in its destructor falls inside the total time,
        // but outside the callers' time.
        TLog log(path, 0, TLogEncoding::Utf16LE);
        std::vector<std::thread> threads;
        std::atomic<long long> callerNs{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const auto c0 = Clock::now();
                for (int i = 0; i < kLinesPerThread; ++i)
                    log.Log(QStringLiteral("thread %1 line %2: recording started, encoder running").arg(t).arg(i), true);
                // Adds up the time of all threads, not the wall time: four threads of 0.5 s each
                // give 2 s, or 10 us for each of the 200,000 lines.
                callerNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - c0).count();
            });
        }
        for (auto& th : threads)
            th.join();
        callerTime = std::chrono::nanoseconds(callerNs.load());
    }  // the destructor waits until everything is on disk
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const int lines = kThreads * kLinesPerThread;
    std::printf("logger: %d lines from %d threads on disk in %.3f s = %.0f lines/s (%.1f MB written)\n", lines,
                kThreads, seconds, lines / seconds, QFileInfo(path).size() / 1e6);
    std::printf("logger: caller cost %.2f us per line (queue + time stamp)\n",
                std::chrono::duration<double, std::micro>(callerTime).count() / lines);
}

static void MainThreadRoundTrip(QCoreApplication& app)
{
    constexpr int kCalls = 20000;
    double perCallUs = 0;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        const auto t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            RunInMainThread([] {});
        perCallUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalls;
        done = true;
    });
    // The main thread has to serve the queue here; a bare join would leave the worker waiting on
    // its first call for ever.
    WaitOnMainThread([&] { return done.load(); }, std::chrono::seconds(60));
    waiter.join();
    std::printf("main-thread queue: %.2f us round trip each while the main thread waits for the worker\n", perCallUs);

    // The event loop's turn last: its end releases the queue.
    std::thread worker([&] {
        const auto t0 = Clock::now();
        int n = 0;
        for (int i = 0; i < kCalls; ++i)
            RunInMainThread([&] { ++n; });
        perCallUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalls;
        // Queued without waiting, after the last waiting call has returned, so the loop cannot
        // quit while a measured call is still pending.
        QueueToMainThread([&] { app.quit(); });
    });
    app.exec();
    // The join makes the worker's write to perCallUs visible before it is printed.
    worker.join();
    std::printf("main-thread queue: %d waiting calls from a worker, %.2f us round trip each (event loop drain)\n",
                kCalls, perCallUs);

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    LoggerThroughput();
    MainThreadRoundTrip(app);
    return 0;
}
