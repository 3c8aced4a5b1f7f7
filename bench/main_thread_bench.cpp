// The main (window) thread of the real Kelvoro program: its CPU time and how
// often it wakes, idle (Auto on, nothing scheduled) and while recording the
// PulseAudio null sink's loopback of scripts/test-services into MP3 (nothing
// plays into the sink). The program runs offscreen with its window shown, in
// a program folder of its own. Only the main thread is counted: the capture,
// encoder and other threads are left out (the other benchmarks cover them).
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
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // Fields after the command (which may hold spaces): utime and stime
        // are the 14th and 15th fields of the whole line.
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 12)
            u.cpuSeconds = double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("voluntary_ctxt_switches:"))
                u.switches = l.mid(24).trimmed().toLong();
    }
    return u;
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
bool Measure(const char* what, const QString& prog, bool record, int seconds)
{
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
        QThread::sleep(2);  // past the start-up work
        const TThreadUsage a = MainThreadUsage(kelvoro.Pid());
        QThread::sleep(unsigned(seconds));
        const TThreadUsage b = MainThreadUsage(kelvoro.Pid());
        std::printf("%s: main thread %.3f CPU-s per minute, %.1f wake-ups per second\n", what,
                    (b.cpuSeconds - a.cpuSeconds) * 60.0 / seconds, double(b.switches - a.switches) / seconds);
    } else {
        std::printf("%s: the program did not come up\n", what);
    }
    kelvoro.Signal(SIGTERM);
    kelvoro.Wait(30000);
    return up;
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
    const bool rec = Measure("recording (MP3)", base.filePath(QStringLiteral("rec")), true, seconds);
    return idle && rec ? 0 : 1;
}
