// The real Kelvoro program killed while it records, and restarted by its
// watchdog (Kelvoro_guard): the time from the kill to the first byte of the
// new recording on disk, and the audio missing from the archive across the
// restart.
//
// It runs Kelvoro (offscreen) in a program folder of its own (its own data
// folder, and a user data folder of its own), recording the PulseAudio null
// sink's loopback of scripts/test-services (started here when needed) into
// MP3 on an all-week schedule with the watchdog on; nothing plays into the
// sink. The guard's waits are its defaults unless KELVORO_GUARD_TIMINGS is
// set in this program's environment (it is passed on); they are printed.
//
// The missing audio is read from the archive index once the restarted
// program has closed: the start of the new file minus the end of the killed
// file's audio (its start plus its decoded length). The part of it before
// the kill (audio that never reached the encoder) and after it (until the new
// file starts) are printed apart.
//
// Usage: restart_bench [runs=3]
#include "bench/support/real_program.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "guard/guard_context.h"
#include "platform/os/process.h"
#include "recorder/archive/archive_index.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::bench;

namespace {

constexpr int kRate = kRecordRate;


// The recordings (their own names, not the hidden second names) and sizes.
std::vector<std::pair<QString, qint64>> Recordings(const QString& prog)
{
    std::vector<std::pair<QString, qint64>> files;
    QDirIterator it(prog + QStringLiteral("/rec"), {QStringLiteral("*.mp3")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.emplace_back(it.filePath(), it.fileInfo().size());
    }
    return files;
}

// The running processes of an executable of this benchmark.
std::vector<pid_t> ProcessesOf(const QString& exe)
{
    const std::string path = QFileInfo(exe).canonicalFilePath().toStdString();
    std::vector<pid_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (ok && pid > 1 && os::ProcessExecutable(pid) == path)
            pids.push_back(pid);
    }
    return pids;
}

// Ends the running copies of an executable of this benchmark.
void EndAll(const QString& exe, int sig)
{
    for (pid_t pid : ProcessesOf(exe)) {
        os::ForeignProcess p;
        if (p.Open(pid, QFileInfo(exe).canonicalFilePath().toStdString()) == 0 && p.Signal(sig) == 0)
            p.WaitExit(30000);
    }
}

// The decoded length of a recording in seconds; negative when it cannot be
// decoded.
double DecodedSeconds(const QString& file, const QString& scratch)
{
    const QString raw = scratch + QStringLiteral("/decoded.raw");
    if (Run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", file.toStdString(), "-f", "s16le", "-ac", "2", "-ar",
             std::to_string(kRate), raw.toStdString()})
        != 0)
        return -1;
    const qint64 bytes = QFileInfo(raw).size();
    QFile::remove(raw);
    return double(bytes) / (4.0 * kRate);
}

struct Figures {
    double killToByte = -1; // seconds
    double missing = 0;     // seconds of audio missing from the archive
    double beforeKill = 0;  // of it: from the end of the killed file's audio to the kill
    double afterKill = 0;   // of it: from the kill to the start of the new file
};

// One run; false (with the reason printed) when it could not be measured.
bool MeasureOnce(const QString& prog, Figures& out)
{
    const QString exe = MakeProgramFolder(prog, true);
    const QString guardExe = prog + QStringLiteral("/Kelvoro_guard");
    os::SpawnOptions o;
    o.out = os::StdStream::Null;
    o.err = os::StdStream::Null;
    o.in = os::StdStream::Null;
    os::ChildProcess kelvoro;
    if (os::Spawn({exe.toStdString()}, o, kelvoro) != 0) {
        std::printf("restart_bench: cannot start %s\n", qPrintable(exe));
        return false;
    }
    // Recording, its first bytes on disk, and its guard running.
    const bool recording = WaitFor(
        [&] {
            const auto files = Recordings(prog);
            return LogHas(prog, QStringLiteral("Recording started")) && files.size() == 1 && files[0].second > 0
                && ProcessesOf(guardExe).size() == 1;
        },
        30000);
    if (!recording) {
        std::printf("restart_bench: Kelvoro did not record with its guard running\n");
        kelvoro.Signal(SIGTERM);
        kelvoro.Wait(30000);
        EndAll(guardExe, SIGKILL);
        return false;
    }
    // A few seconds of audio in the first file.
    QThread::sleep(3);
    const QString killed = Recordings(prog).front().first;

    QElapsedTimer sinceKill;
    const double killDays = DateTimeToDays(QDateTime::currentDateTime());
    kelvoro.Signal(SIGKILL);
    sinceKill.start();
    kelvoro.Wait(10000);
    const bool restarted = WaitFor(
        [&] {
            for (const auto& [name, size] : Recordings(prog))
                if (name != killed && size > 0)
                    return true;
            return false;
        },
        120000);
    out.killToByte = sinceKill.nsecsElapsed() / 1e9;
    if (!restarted) {
        std::printf("restart_bench: no new recording within 120 s of the kill\n");
        EndAll(exe, SIGTERM);
        EndAll(guardExe, SIGKILL);
        return false;
    }

    // The restarted program closes normally (it saves the archive index and
    // ends its guard).
    QThread::sleep(1);
    EndAll(exe, SIGTERM);
    WaitFor([&] { return ProcessesOf(guardExe).empty(); }, 30000);
    EndAll(guardExe, SIGKILL);

    InitProgramFolder(prog);
    InitDataFolder();
    ArchiveList.clear();
    if (!LoadArchive() || ArchiveList.size() != 2) {
        std::printf("restart_bench: the archive index does not hold the two files (%d entries)\n",
                    int(ArchiveList.size()));
        return false;
    }
    const TArchiveItem first = ArchiveList[0];
    const TArchiveItem second = ArchiveList[1];
    ArchiveList.clear();
    if (QFileInfo(first.Filename).canonicalFilePath() != QFileInfo(killed).canonicalFilePath()) {
        std::printf("restart_bench: the first archive entry is %s, not the killed file\n", qPrintable(first.Filename));
        return false;
    }
    const double firstSeconds = DecodedSeconds(first.Filename, prog);
    if (firstSeconds < 0) {
        std::printf("restart_bench: cannot decode %s\n", qPrintable(first.Filename));
        return false;
    }
    const double firstEnd = first.DT * 86400.0 + firstSeconds;
    out.missing = second.DT * 86400.0 - firstEnd;
    out.beforeKill = killDays * 86400.0 - firstEnd;
    out.afterKill = (second.DT - killDays) * 86400.0;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    if (Run({(kelvoro::test::SourceDir() + QStringLiteral("/scripts/test-services")).toStdString(), "start"}) != 0
        || Run({"pactl", "set-default-sink", "kelvoro_null"}) != 0) {
        std::printf("restart_bench: the PulseAudio null sink of scripts/test-services is not available\n");
        return 1;
    }
    QTemporaryDir base(kelvoro::test::BuildDir() + QStringLiteral("/restart-bench-XXXXXX"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", QFile::encodeName(base.filePath(QStringLiteral("data"))));
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    const guard::GuardTimings t = guard::GuardTimings::FromEnvironment();
    std::printf("guard timings (ms)%s: poll=%d reply=%d ready=%d settle=%d oldexit=%d\n",
                qEnvironmentVariableIsSet("KELVORO_GUARD_TIMINGS") ? " from KELVORO_GUARD_TIMINGS" : ", defaults",
                t.pollIntervalMs, t.replyTimeoutMs, t.readyWaitMs, t.settleMs, t.oldExitWaitMs);

    std::vector<double> toByte, missing;
    for (int run = 0; run < runs; ++run) {
        Figures f;
        if (!MeasureOnce(base.filePath(QStringLiteral("prog%1").arg(run)), f))
            return 1;
        toByte.push_back(f.killToByte);
        missing.push_back(f.missing);
        std::printf("run %d: kill to first new recorded byte %.2f s; audio missing from the archive %.2f s "
                    "(%.2f s before the kill, %.2f s after it)\n",
                    run + 1, f.killToByte, f.missing, f.beforeKill, f.afterKill);
    }
    std::printf("kill to first new recorded byte (median of %d): %.2f s\n", runs, Median(toByte));
    std::printf("audio missing from the archive across the restart (median of %d): %.2f s\n", runs, Median(missing));
    return 0;
}
