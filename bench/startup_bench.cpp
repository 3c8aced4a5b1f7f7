// The real Kelvoro program as a station starts it: from process start to its
// window (the first line of the program log, written as the window finishes
// its set-up right after it is first shown), to the first recorded byte on
// disk, and its resident memory while it records idly after a minute.
//
// It runs Kelvoro (offscreen) in a program folder of its own, recording the
// PulseAudio null sink's loopback of scripts/test-services (started here when
// needed) into MP3 on an all-week schedule; nothing plays into the sink.
//
// Usage: startup_bench [runs=3] [idle-seconds=60]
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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::bench;

namespace {

qint64 RecordedBytes(const QString& prog)
{
    qint64 total = 0;
    // Files being recorded carry a hidden name until they are finished.
    QDirIterator it(prog + QStringLiteral("/rec"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

long RssKiB(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 60;
    if (Run({(kelvoro::test::SourceDir() + QStringLiteral("/scripts/test-services")).toStdString(), "start"}) != 0
        || Run({"pactl", "set-default-sink", "kelvoro_null"}) != 0) {
        std::printf("startup_bench: the PulseAudio null sink of scripts/test-services is not available\n");
        return 1;
    }
    QTemporaryDir base(kelvoro::test::BuildDir() + QStringLiteral("/startup-bench-XXXXXX"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    std::vector<double> toWindow, toByte;
    long idleRss = -1;
    for (int run = 0; run < runs; ++run) {
        const QString prog = base.filePath(QStringLiteral("prog%1").arg(run));
        const QString exe = MakeProgramFolder(prog, false);
        os::SpawnOptions o;
        o.out = os::StdStream::Null;
        o.err = os::StdStream::Null;
        os::ChildProcess kelvoro;
        QElapsedTimer clock;
        clock.start();
        if (os::Spawn({exe.toStdString()}, o, kelvoro) != 0) {
            std::printf("startup_bench: cannot start %s\n", qPrintable(exe));
            return 1;
        }
        double window = -1, byte = -1;
        while (clock.elapsed() < 30000 && (window < 0 || byte < 0)) {
            if (window < 0 && LogHas(prog, QStringLiteral("Kelvoro started")))
                window = clock.nsecsElapsed() / 1e6;
            if (byte < 0 && RecordedBytes(prog) > 0)
                byte = clock.nsecsElapsed() / 1e6;
            QThread::usleep(2000);
        }
        toWindow.push_back(window);
        toByte.push_back(byte);
        if (run == runs - 1) {
            // Idle: recording silence, nothing touched, for the given time.
            QThread::sleep(unsigned(idleSeconds));
            idleRss = RssKiB(kelvoro.Pid());
        }
        kelvoro.Signal(SIGTERM);
        kelvoro.Wait(30000);
        std::printf("run %d: window %.0f ms, first recorded byte %.0f ms\n", run + 1, window, byte);
    }
    std::printf("start to window (median of %d): %.0f ms\n", runs, Median(toWindow));
    std::printf("start to first recorded byte (median of %d): %.0f ms\n", runs, Median(toByte));
    std::printf("resident memory after %d s recording idly: %.1f MiB\n", idleSeconds, idleRss / 1024.0);
    return 0;
}
