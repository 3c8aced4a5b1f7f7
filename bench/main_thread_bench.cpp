// The main (window) thread of the real Kelvoro program: its CPU time and how
// often it wakes, idle (Auto on, nothing scheduled) and while recording the
// PulseAudio null sink's loopback of scripts/test-services into MP3, once
// with nothing playing into the sink (a resting level meter) and once with
// ffmpeg playing pink noise into it (a meter that moves on every tick). The
// program runs offscreen with its window shown, in a program folder of its
// own. Only the main thread is counted: the capture,
// encoder and other threads are left out (the other benchmarks cover them).
// Beside them, the floor: what a bare Qt program's main thread costs here
// for a meter-sized paint on every 80 ms tick, and for a timer alone that
// wakes it once a second (qt_tick_floor, built beside this benchmark).
//
// Usage: main_thread_bench [seconds=60]
#include "bench/support/real_program.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/process.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace kelvoro;
using namespace kelvoro::bench;

namespace {

struct TThreadUsage {
    double cpuSeconds = -1;
    long switches = -1;  // voluntary context switches: the thread's wake-ups
};

// The main thread of pid is the task with the same id.
TThreadUsage MainThreadUsage(pid_t pid)
{
    TThreadUsage u;
    // The scheduler's own count of time on a CPU, in nanoseconds; the tick
    // counts of stat (10 ms steps) are too coarse for a thread this quiet.
    QFile sched(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (sched.open(QIODevice::ReadOnly))
        u.cpuSeconds = double(sched.readAll().split(' ').value(0).toLongLong()) / 1e9;
    QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("voluntary_ctxt_switches:"))
                u.switches = l.mid(24).trimmed().toLong();
    }
    return u;
}

// Prints the main thread's CPU time and wake-ups over `seconds`, from two
// seconds on (past the start-up work); false when they cannot be read.
bool PrintMainThreadUsage(const char* what, pid_t pid, int seconds)
{
    QThread::sleep(2);
    const TThreadUsage a = MainThreadUsage(pid);
    QThread::sleep(unsigned(seconds));
    const TThreadUsage b = MainThreadUsage(pid);
    std::printf("%s: main thread %.3f CPU-s per minute, %.1f wake-ups per second\n", what,
                (b.cpuSeconds - a.cpuSeconds) * 60.0 / seconds, double(b.switches - a.switches) / seconds);
    return a.cpuSeconds >= 0 && b.cpuSeconds >= 0;
}

bool Recording(const QString& prog)
{
    QDirIterator it(prog + QStringLiteral("/rec"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().size() > 0)
            return true;
    }
    return false;
}

// Runs the program in prog for the given time once it is up; false when it
// did not come up.
bool Measure(const char* what, const QString& prog, bool record, int seconds, bool noise = false)
{
    // The noise player, stopped whichever way this returns.
    struct TPlayer {
        os::ChildProcess process;
        bool running = false;
        ~TPlayer()
        {
            if (running) {
                process.Signal(SIGTERM);
                process.Wait(10000);
            }
        }
    } player;
    if (noise) {
        os::SpawnOptions po;
        po.out = os::StdStream::Null;
        po.err = os::StdStream::Null;
        player.running = os::Spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                    "anoisesrc=color=pink:sample_rate=48000:amplitude=0.2", "-ac", "2", "-f", "pulse",
                                    "-device", "kelvoro_null", "main_thread_bench"},
                                   po, player.process)
                         == 0;
        if (!player.running) {
            std::printf("main_thread_bench: cannot start ffmpeg\n");
            return false;
        }
    }
    const QString exe = MakeProgramFolder(prog, false);
    if (!record) {
        InitProgramFolder(prog);
        InitRecorderSettings();
        Settings->FSchedule = QString(kScheduleLength, QLatin1Char('0'));
        Settings->Save(true);
        FreeRecorderSettings();
    }
    os::SpawnOptions o;
    o.out = os::StdStream::Null;
    o.err = os::StdStream::Null;
    os::ChildProcess kelvoro;
    if (os::Spawn({exe.toStdString()}, o, kelvoro) != 0) {
        std::printf("main_thread_bench: cannot start %s\n", qPrintable(exe));
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    bool up = false;
    while (clock.elapsed() < 30000 && !up) {
        up = LogHas(prog, QStringLiteral("Kelvoro started")) && (!record || Recording(prog));
        QThread::msleep(20);
    }
    if (up) {
        PrintMainThreadUsage(what, kelvoro.Pid(), seconds);
    } else {
        std::printf("%s: the program did not come up\n", what);
    }
    kelvoro.Signal(SIGTERM);
    kelvoro.Wait(30000);
    return up;
}

// The bare Qt program ticking every intervalMs, painting or not.
bool MeasureFloor(const char* what, int intervalMs, bool paint, int seconds)
{
    const QString exe = kelvoro::test::BuildDir() + QStringLiteral("/bench/qt_tick_floor");
    os::SpawnOptions o;
    o.out = os::StdStream::Null;
    o.err = os::StdStream::Null;
    os::ChildProcess floor;
    if (os::Spawn({exe.toStdString(), std::to_string(intervalMs), paint ? "1" : "0"}, o, floor) != 0) {
        std::printf("main_thread_bench: cannot start %s\n", qPrintable(exe));
        return false;
    }
    const bool read = PrintMainThreadUsage((std::string("floor, ") + what).c_str(), floor.Pid(), seconds);
    floor.Signal(SIGTERM);
    floor.Wait(10000);
    return read;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    if (Run({(kelvoro::test::SourceDir() + QStringLiteral("/scripts/test-services")).toStdString(), "start"}) != 0
        || Run({"pactl", "set-default-sink", "kelvoro_null"}) != 0) {
        std::printf("main_thread_bench: the PulseAudio null sink of scripts/test-services is not available\n");
        return 1;
    }
    QTemporaryDir base(kelvoro::test::BuildDir() + QStringLiteral("/main-thread-bench-XXXXXX"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    const bool idle = Measure("idle (Auto on, nothing scheduled)", base.filePath(QStringLiteral("idle")), false, seconds);
    const bool rec = Measure("recording (MP3), silence", base.filePath(QStringLiteral("rec")), true, seconds);
    const bool moving =
        Measure("recording (MP3), pink noise", base.filePath(QStringLiteral("noise")), true, seconds, true);
    const bool paintFloor =
        MeasureFloor("a bare Qt window painting two meter columns every 80 ms", 80, true, seconds);
    const bool wakeFloor = MeasureFloor("a bare Qt program woken once a second", 1000, false, seconds);
    return idle && rec && moving && paintFloor && wakeFloor ? 0 : 1;
}
