// The real Kelvoro program meeting faults while it records, and the audio
// each one costs, measured from the archive index (each file's start) and
// the decoded files (each file's length) once the program has closed:
// - killed (SIGKILL) at random moments, ten times, and restarted by its
//   watchdog with the guard's own timings (KELVORO_GUARD_TIMINGS in this
//   program's environment is passed on): the audio missing at each kill,
//   median and worst;
// - its encoder program killed: the audio missing until the new file;
// - its save folder made unwritable (immutable) across a one-minute split,
//   then writable again: the audio missing, and the part of
//   it after the folder could be written again;
// - its sound server (a PulseAudio of this benchmark) killed and started
//   again: the time from the server's return to the new file.
//
// Each program runs offscreen in a program folder of its own (its own data
// folder, and a user data folder of its own), recording a PulseAudio null
// sink's loopback (of scripts/test-services, started here when needed) into
// MP3 on an all-week schedule; nothing plays into the sink.
//
// Usage: restart_bench [kills=10]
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
#include <random>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::bench;

namespace {

constexpr int kRate = kRecordRate;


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

// One file of the archive index with its decoded length.
struct Piece {
    QString file;
    double start = 0;   // seconds since the epoch
    double seconds = 0; // decoded
};

// The archive index of prog, read once the program has closed, each file
// decoded.
std::vector<Piece> Pieces(const QString& prog)
{
    InitProgramFolder(prog);
    InitDataFolder();
    ArchiveList.clear();
    LoadArchive();
    std::vector<Piece> pieces;
    for (const TArchiveItem& item : ArchiveList)
        pieces.push_back({item.Filename, double(DaysToDateTime(item.DT).toMSecsSinceEpoch()) / 1000.0,
                          DecodedSeconds(item.Filename, prog)});
    ArchiveList.clear();
    return pieces;
}

// The audio missing between each file and the next.
std::vector<double> Gaps(const std::vector<Piece>& pieces)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < pieces.size(); ++i)
        gaps.push_back(pieces[i].start - (pieces[i - 1].start + pieces[i - 1].seconds));
    return gaps;
}

os::ChildProcess StartProgram(const QString& exe)
{
    os::SpawnOptions o;
    o.out = os::StdStream::Null;
    o.err = os::StdStream::Null;
    o.in = os::StdStream::Null;
    os::ChildProcess child;
    if (os::Spawn({exe.toStdString()}, o, child) != 0)
        std::printf("restart_bench: cannot start %s\n", qPrintable(exe));
    return child;
}

int CountLog(const QString& prog, const QString& text)
{
    QFile f(prog + QStringLiteral("/Log.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = f.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2).count(text);
}

// Ten kills at random moments of a program under its watchdog (with the
// guard's timings); the audio missing at each.
bool MeasureKills(const QString& prog, int kills, std::vector<double>& missing)
{
    const QString exe = MakeProgramFolder(prog, true);
    const QString guardExe = prog + QStringLiteral("/Kelvoro_guard");
    os::ChildProcess first = StartProgram(exe);
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> moment(1500, 5000);
    for (int k = 1; k <= kills; ++k) {
        if (!WaitFor([&] { return CountLog(prog, QStringLiteral("Recording started")) >= k; }, 60000)) {
            std::printf("restart_bench: no recording %d within 60 s\n", k);
            EndAll(exe, SIGTERM);
            EndAll(guardExe, SIGKILL);
            return false;
        }
        QThread::msleep(unsigned(moment(rng)));
        EndAll(exe, SIGKILL);
    }
    first.Wait(10000);
    const bool last = WaitFor([&] { return CountLog(prog, QStringLiteral("Recording started")) > kills; }, 60000);
    QThread::sleep(2);
    EndAll(exe, SIGTERM);
    WaitFor([&] { return ProcessesOf(guardExe).empty(); }, 30000);
    EndAll(guardExe, SIGKILL);
    if (!last) {
        std::printf("restart_bench: no recording after the last kill\n");
        return false;
    }
    missing = Gaps(Pieces(prog));
    // A file that held nothing yet when its program was killed goes with its
    // entry: its gap then joins the next one.
    if (int(missing.size()) != kills)
        std::printf("restart_bench: %d gaps in the archive index for %d kills\n", int(missing.size()), kills);
    return !missing.empty();
}

// The audio missing when the encoder program of a recording is killed.
bool MeasureEncoderKill(const QString& prog, double& missing)
{
    const QString exe = MakeProgramFolder(prog, false);
    os::ChildProcess kelvoro = StartProgram(exe);
    if (!WaitFor([&] { return LogHas(prog, QStringLiteral("Recording started")); }, 30000))
        return false;
    QThread::sleep(3);
    bool killed = false;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (line.contains("(lame)") && f.size() > 1 && f[1].toInt() == kelvoro.Pid())
            killed = ::kill(entry.toInt(), SIGKILL) == 0;
    }
    const bool resumed = killed && WaitFor([&] { return LogHas(prog, QStringLiteral("Recording started (resumed)")); }, 60000);
    QThread::sleep(1);
    kelvoro.Signal(SIGTERM);
    kelvoro.Wait(30000);
    if (!resumed) {
        std::printf("restart_bench: the encoder was %s and no new file followed\n", killed ? "killed" : "not found");
        return false;
    }
    const std::vector<double> gaps = Gaps(Pieces(prog));
    if (gaps.size() != 1)
        return false;
    missing = gaps.front();
    return true;
}

// The save folder made unwritable across a split,
// then writable again: the audio missing in all, and the part of it after
// the folder was writable again.
bool MeasureFolderFault(const QString& prog, double& missing, double& afterWritable)
{
    const QString exe = MakeProgramFolder(prog, false);
    const std::string rec = (prog + QStringLiteral("/rec")).toStdString();
    QDir().mkpath(prog + QStringLiteral("/rec"));
    InitProgramFolder(prog);
    InitRecorderSettings();
    Settings->iSplitMin = 1;
    Settings->Save(true);
    FreeRecorderSettings();
    os::ChildProcess kelvoro = StartProgram(exe);
    bool ok = WaitFor([&] { return LogHas(prog, QStringLiteral("Recording started")); }, 30000);
    QThread::sleep(2);
    // Unwritable for root too: the folder made immutable (the file being
    // written goes on; no new file can be made in it).
    ok = ok && Run({"chattr", "+i", rec}) == 0
        && WaitFor([&] { return LogHas(prog, QStringLiteral("Recording waits: the save folder")); }, 90000);
    QThread::sleep(2);
    const double writable = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    Run({"chattr", "-i", rec});
    ok = ok && WaitFor([&] { return LogHas(prog, QStringLiteral("Recording started (resumed)")); }, 30000);
    QThread::sleep(1);
    kelvoro.Signal(SIGTERM);
    kelvoro.Wait(30000);
    const std::vector<Piece> pieces = ok ? Pieces(prog) : std::vector<Piece>();
    if (pieces.size() != 2) {
        std::printf("restart_bench: the folder fault was not resumed from\n");
        return false;
    }
    missing = Gaps(pieces).front();
    afterWritable = pieces[1].start - writable;
    return true;
}

// The sound server (one of this benchmark) killed while recording and
// started again: the time from its return to the new file.
bool MeasureServerRestart(const QString& prog, const QString& folder, double& afterReturn)
{
    const QString exe = MakeProgramFolder(prog, false);
    InitProgramFolder(prog);
    InitRecorderSettings();
    Settings->DevID = QStringLiteral("kv_bench.monitor");
    Settings->Save(true);
    FreeRecorderSettings();
    const QString socket = folder + QStringLiteral("/native");
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(folder + QStringLiteral("/run")));
    qputenv("PULSE_STATE_PATH", QFile::encodeName(folder + QStringLiteral("/state")));
    os::ChildProcess server;
    const auto startServer = [&] {
        os::SpawnOptions o;
        o.out = os::StdStream::Null;
        o.err = os::StdStream::Null;
        o.in = os::StdStream::Null;
        return os::Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
                          "--use-pid-file=false", "--load=module-null-sink sink_name=kv_bench rate=48000",
                          "--load=module-native-protocol-unix socket=" + socket.toStdString() + " auth-anonymous=1"},
                         o, server) == 0
            && WaitFor([&] { return Run({"pactl", "--server=unix:" + socket.toStdString(), "info"}) == 0; }, 10000);
    };
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
    bool ok = startServer();
    os::ChildProcess kelvoro = StartProgram(exe);
    ok = ok && WaitFor([&] { return LogHas(prog, QStringLiteral("Recording started")); }, 30000);
    QThread::sleep(2);
    server.Signal(SIGKILL);
    server.Wait(10000);
    ok = ok && WaitFor([&] { return LogHas(prog, QStringLiteral("Input device stalled")); }, 30000);
    QThread::sleep(1);
    ok = ok && startServer();
    const double back = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ok = ok && WaitFor([&] { return LogHas(prog, QStringLiteral("recording continues in a new file")); }, 30000);
    QThread::sleep(1);
    kelvoro.Signal(SIGTERM);
    kelvoro.Wait(30000);
    server.Signal(SIGKILL);
    server.Wait(10000);
    qunsetenv("PULSE_SERVER");
    const std::vector<Piece> pieces = ok ? Pieces(prog) : std::vector<Piece>();
    if (pieces.size() < 2) {
        std::printf("restart_bench: no new file after the sound server came back\n");
        return false;
    }
    afterReturn = pieces.back().start - back;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int kills = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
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

    std::vector<double> missing;
    if (!MeasureKills(base.filePath(QStringLiteral("kills")), kills, missing))
        return 1;
    for (size_t i = 0; i < missing.size(); ++i)
        std::printf("kill %d: %.2f s of audio missing\n", int(i + 1), missing[i]);
    std::printf("audio missing per kill over %d kills at random moments: median %.2f s, worst %.2f s\n", kills,
                Median(missing), *std::max_element(missing.begin(), missing.end()));

    double encoder = 0;
    if (MeasureEncoderKill(base.filePath(QStringLiteral("encoder")), encoder))
        std::printf("encoder killed: %.2f s of audio missing\n", encoder);
    double folder = 0, afterWritable = 0;
    if (MeasureFolderFault(base.filePath(QStringLiteral("folder")), folder, afterWritable))
        std::printf("save folder read-only across a split: %.2f s of audio missing, %.2f s of it after the folder "
                    "was writable again\n",
                    folder, afterWritable);
    double afterReturn = 0;
    QDir().mkpath(base.filePath(QStringLiteral("pulse")));
    if (MeasureServerRestart(base.filePath(QStringLiteral("server")), base.filePath(QStringLiteral("pulse")), afterReturn))
        std::printf("sound server killed and started again: the new file %.2f s after its return\n", afterReturn);
    return 0;
}
