// The real Kelvoro program meeting faults while it records, and the audio
// each one costs, measured from the archive index (each file's start) and
// the decoded files (each file's length) once the program has closed.
//
// On a quiet machine and again under stress-ng at twice the cores (--cpu 2N
// --io N/2 --vm N/2), each time with the machine's load printed:
// - start-up: the program started in a fresh program folder, from the
//   exec to its first recorded byte, beside rotter on the same JACK server
//   one after the other, with the steps between (the source connected, the
//   encoder program started);
// - kills: the program killed (SIGKILL) at random moments while it records
//   and restarted by its watchdog with the guard's own timings
//   (KELVORO_GUARD_TIMINGS in this program's environment is passed on),
//   recording a JACK server and then a PulseAudio null sink. Per kill: the
//   audio missing, and where the time from the kill to the new file's first
//   byte went: the old process's end, the guard's wake-up (from that end to
//   its fork), the spawn (fork to exec), the program's start-up (exec to its
//   JACK ports connected), on to its encoder program's start and to the
//   encoder's first byte on disk.
// On the quiet machine only, as before:
// - its encoder program killed: the audio missing until the new file;
// - its save folder made unwritable (immutable) across a one-minute split,
//   then writable again: the audio missing, and the part of it after the
//   folder could be written again;
// - its sound server (a PulseAudio of this benchmark) killed and started
//   again: the time from the server's return to the new file.
//
// The steps come from the kernel's process events (fork, exec and exit with
// the kernel's times; they need root, and without it only the audio missing
// is measured), from a JACK client of the benchmark that sees each port
// connected, and from the new file polled every millisecond. The JACK
// server is one of this benchmark (the dummy driver); the PulseAudio null
// sink is that of scripts/test-services, started here when needed; nothing
// plays into either. Each program runs offscreen in a program folder of its
// own (its own data folder, and a user data folder of its own), on an
// all-week schedule, into MP3 through lame.
//
// Usage: restart_bench [kills=5] [starts=5] [phases=quiet,loaded,faults]
// (kills per source and phase, starts per phase, either 0 to leave it out;
// the phases to run: quiet,
// loaded (under stress-ng), faults (the other faults, quiet)).
#include "bench/support/real_program.h"
#include "bench/support/start_timeline.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "guard/guard_context.h"
#include "platform/os/process.h"
#include "recorder/archive/archive_index.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::bench;

namespace {

constexpr int kRate = kRecordRate;
constexpr const char* kJackServer = "kelvoro_restart_bench";
// How long any one step may take before the benchmark gives up on it.
constexpr int kStepTimeoutMs = 60000;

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

// Where a program records from.
struct TSource {
    const char* name;
    int devType = 0;
    QString devId;
    // The beginning of the program's JACK port names; empty for a source
    // whose connection the benchmark cannot see.
    std::string jackClient;
};

// A program folder of the benchmark (MakeProgramFolder) recording source.
QString MakeFolderFor(const QString& prog, bool withGuard, const TSource& source)
{
    return MakeProgramFolder(prog, withGuard, [&source](TLoggerIni& s) {
        s.DevType = source.devType;
        s.DevID = source.devId;
        s.DevName.clear();
        s.AsioChan0 = 0;
        s.AsioChan1 = 1;
    });
}

// Asks query every millisecond until it answers; nothing after timeoutMs.
template <class F>
auto Await(F query, int timeoutMs = kStepTimeoutMs) -> decltype(query())
{
    const uint64_t end = MonotonicNs() + uint64_t(timeoutMs) * 1000000ull;
    for (;;) {
        if (auto answer = query())
            return answer;
        if (MonotonicNs() > end)
            return std::nullopt;
        QThread::usleep(1000);
    }
}

// When done() first holds, polled every millisecond.
std::optional<uint64_t> TimeOf(const std::function<bool()>& done, int timeoutMs = kStepTimeoutMs)
{
    return Await([&]() -> std::optional<uint64_t> {
        if (done())
            return MonotonicNs();
        return std::nullopt;
    }, timeoutMs);
}

qint64 FileSize(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

// The file an encoder program writes: its last argument.
QString OutputOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> args = f.readAll().split('\0');
    while (!args.isEmpty() && args.back().isEmpty())
        args.pop_back();
    return args.isEmpty() ? QString() : QFile::decodeName(args.back());
}

std::optional<double> Seconds(std::optional<uint64_t> from, std::optional<uint64_t> to)
{
    if (!from || !to)
        return std::nullopt;
    return (double(*to) - double(*from)) / 1e9;
}

QString Cell(std::optional<double> seconds)
{
    return seconds ? QString::number(*seconds, 'f', 3) : QStringLiteral("-");
}

double OneMinuteLoad()
{
    return LoadAverage().section(QLatin1Char(' '), 0, 0).toDouble();
}

double Worst(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Where the time from one kill to the new file's first byte went.
struct TKillSteps {
    double load = 0;
    std::optional<uint64_t> kill, death, fork, exec, source, encoder, byte;
};

void PrintKills(const TSource& source, const std::vector<TKillSteps>& steps, const std::vector<double>& missing)
{
    std::printf("kills while recording %s (seconds; death: kill to the old process's end; wake-up: to the guard's "
                "fork; spawn: fork to exec; then exec to the source connected, to the encoder started, to its "
                "first byte on disk)\n",
                source.name);
    std::printf("  %4s %6s %7s %7s %7s %8s %8s %8s %8s %9s %8s\n", "kill", "load", "death", "wake-up", "spawn",
                "exec>src", "src>enc", "exec>enc", "enc>byte", "kill>byte", "missing");
    std::vector<double> total;
    for (size_t i = 0; i < steps.size(); ++i) {
        const TKillSteps& s = steps[i];
        const std::optional<double> all = Seconds(s.kill, s.byte);
        if (all)
            total.push_back(*all);
        std::printf("  %4d %6.2f %7s %7s %7s %8s %8s %8s %8s %9s %8s\n", int(i + 1), s.load,
                    qPrintable(Cell(Seconds(s.kill, s.death))), qPrintable(Cell(Seconds(s.death, s.fork))),
                    qPrintable(Cell(Seconds(s.fork, s.exec))), qPrintable(Cell(Seconds(s.exec, s.source))),
                    qPrintable(Cell(Seconds(s.source, s.encoder))), qPrintable(Cell(Seconds(s.exec, s.encoder))),
                    qPrintable(Cell(Seconds(s.encoder, s.byte))), qPrintable(Cell(all)),
                    qPrintable(i < missing.size() && missing.size() == steps.size() ? Cell(missing[i]) : QString()));
    }
    if (missing.size() != steps.size()) {
        // A file that held nothing yet when its program was killed goes with
        // its entry: its gap then joins the next one.
        std::printf("  %d gaps in the archive index for %d kills:", int(missing.size()), int(steps.size()));
        for (double m : missing)
            std::printf(" %.2f", m);
        std::printf("\n");
    }
    if (!total.empty())
        std::printf("  kill to first byte: median %.2f s, worst %.2f s\n", Median(total), Worst(total));
    if (!missing.empty())
        std::printf("  audio missing per kill: median %.2f s, worst %.2f s\n", Median(missing), Worst(missing));
}

// Kills at random moments of a program under its watchdog (with the guard's
// timings) recording source: where the time went, and the audio missing.
bool MeasureKills(const QString& prog, const TSource& source, int kills, const ProcessEvents& events,
                  const JackConnections& jack)
{
    const QString exe = MakeFolderFor(prog, true, source);
    const QString guardExe = prog + QStringLiteral("/Kelvoro_guard");
    const uint64_t startNs = MonotonicNs();
    os::ChildProcess first = StartProgram(exe);
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> moment(1500, 5000);
    std::vector<TKillSteps> steps;
    const auto fail = [&](const char* what, int k) {
        std::printf("restart_bench: %s (%s, kill %d)\n", what, source.name, k);
        EndAll(exe, SIGTERM);
        EndAll(guardExe, SIGKILL);
        return false;
    };
    pid_t current = first.Pid();
    uint64_t since = startNs;
    pid_t guard = 0;
    for (int k = 0; k <= kills; ++k) {
        if (events.Running()) {
            // The current program records: its encoder's file holds a byte.
            const auto encoder = Await([&] { return events.ExecOfChild(current, "/lame", since); });
            if (!encoder)
                return fail("no encoder program was started", k);
            const QString file = OutputOf(encoder->pid);
            const std::optional<uint64_t> byte = TimeOf([&] { return FileSize(file) > 0; });
            if (!byte)
                return fail("nothing was recorded", k);
            if (k > 0) {
                steps.back().encoder = encoder->ns;
                steps.back().byte = byte;
            }
            if (!guard) {
                const auto started = Await([&] { return events.ExecOfChild(first.Pid(), "/Kelvoro_guard", startNs); });
                if (!started)
                    return fail("the program started no guard", k);
                guard = started->pid;
            }
        } else if (!WaitFor([&] { return CountLog(prog, QStringLiteral("Recording started")) > k; }, kStepTimeoutMs)) {
            return fail("no recording within a minute", k);
        }
        if (k == kills)
            break;
        QThread::msleep(unsigned(moment(rng)));

        TKillSteps s;
        s.load = OneMinuteLoad();
        if (!events.Running()) {
            EndAll(exe, SIGKILL);
            steps.push_back(s);
            continue;
        }
        os::ForeignProcess old;
        s.kill = MonotonicNs();
        if (old.Open(current) != 0 || old.Signal(SIGKILL) != 0)
            return fail("the program could not be killed", k + 1);
        const auto fork = Await([&] { return events.ForkBy(guard, *s.kill); });
        if (!fork)
            return fail("the guard started no program", k + 1);
        const auto exec = Await([&] { return events.ExecOf(fork->pid, fork->ns); });
        if (!exec)
            return fail("the guard's new process ran no program", k + 1);
        old.WaitExit(kStepTimeoutMs);
        s.death = Await([&] { return events.LastExitOf(current); });
        s.fork = fork->ns;
        s.exec = exec->ns;
        if (!source.jackClient.empty())
            s.source = Await([&] { return jack.ConnectedAt(source.jackClient, exec->ns, 2); });
        steps.push_back(s);
        current = fork->pid;
        since = exec->ns;
    }
    first.Wait(10000);
    QThread::sleep(2);
    EndAll(exe, SIGTERM);
    WaitFor([&] { return ProcessesOf(guardExe).empty(); }, 30000);
    EndAll(guardExe, SIGKILL);
    PrintKills(source, steps, Gaps(Pieces(prog)));
    return true;
}

// One start in a fresh folder, until the first recorded byte.
struct TStartSteps {
    std::optional<uint64_t> exec, source, encoder, byte;
};

// Starts argv, waits for its first byte below folder and ends it.
TStartSteps StartUntilFirstByte(const std::vector<std::string>& argv, const QString& folder,
                                const std::string& jackClient, const ProcessEvents& events,
                                const JackConnections& jack)
{
    TStartSteps s;
    os::SpawnOptions o;
    o.in = o.out = o.err = os::StdStream::Null;
    os::ChildProcess child;
    s.exec = MonotonicNs();
    if (os::Spawn(argv, o, child) != 0) {
        std::printf("restart_bench: cannot start %s\n", argv.front().c_str());
        return {};
    }
    s.byte = TimeOf([&] { return HasRecorded(folder); }, 30000);
    s.source = jack.ConnectedAt(jackClient, *s.exec, 2);
    if (const auto encoder = events.ExecOfChild(child.Pid(), "/lame", *s.exec))
        s.encoder = encoder->ns;
    child.Signal(SIGTERM);
    if (child.Wait(30000) != 0) {
        child.Signal(SIGKILL);
        child.Wait(10000);
    }
    return s;
}

// Kelvoro and rotter, each started in a fresh folder one after the other on
// the benchmark's JACK server, until their first recorded byte.
void MeasureStarts(const QString& base, int starts, const ProcessEvents& events, const JackConnections& jack)
{
    const TSource jackSource{"JACK", 2, QStringLiteral("jack:%1").arg(QLatin1String(kJackServer)), "kelvoro"};
    std::printf("start-up: exec to the first recorded byte, JACK (seconds; Kelvoro: exec to its ports connected, "
                "to its encoder started, to the first byte; rotter: exec to its ports connected, to the first "
                "byte)\n");
    std::printf("  %4s %6s | %8s %8s %8s %9s | %8s %9s\n", "run", "load", "exec>src", "src>enc", "enc>byte",
                "exec>byte", "exec>src", "exec>byte");
    std::vector<double> ours, theirs;
    for (int i = 0; i < starts; ++i) {
        const QString prog = base + QStringLiteral("/kelvoro-%1").arg(i);
        const QString exe = MakeFolderFor(prog, false, jackSource);
        const double load = OneMinuteLoad();
        const TStartSteps k = StartUntilFirstByte({exe.toStdString()}, prog + QStringLiteral("/rec"), "kelvoro",
                                                  events, jack);
        const QString folder = base + QStringLiteral("/rotter-%1").arg(i);
        QDir().mkpath(folder);
        const TStartSteps r = StartUntilFirstByte({"rotter", "-j", "-a", "-n", "rotter_start", "-f", "mp3", "-b",
                                                   "128", "-c", "2", "-L", "flat", folder.toStdString()},
                                                  folder, "rotter_start", events, jack);
        if (const auto v = Seconds(k.exec, k.byte))
            ours.push_back(*v);
        if (const auto v = Seconds(r.exec, r.byte))
            theirs.push_back(*v);
        std::printf("  %4d %6.2f | %8s %8s %8s %9s | %8s %9s\n", i + 1, load,
                    qPrintable(Cell(Seconds(k.exec, k.source))), qPrintable(Cell(Seconds(k.source, k.encoder))),
                    qPrintable(Cell(Seconds(k.encoder, k.byte))), qPrintable(Cell(Seconds(k.exec, k.byte))),
                    qPrintable(Cell(Seconds(r.exec, r.source))), qPrintable(Cell(Seconds(r.exec, r.byte))));
    }
    std::printf("  exec to first byte: Kelvoro median %.3f s (worst %.3f), rotter median %.3f s (worst %.3f)\n",
                Median(ours), Worst(ours), Median(theirs), Worst(theirs));
}

// stress-ng at twice the cores while it lives: processor, I/O and memory
// workers.
class TStress {
public:
    explicit TStress(ProcessEvents& events)
    {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        os::SpawnOptions o;
        o.in = o.out = o.err = os::StdStream::Null;
        const std::vector<std::string> argv = {"stress-ng", "--cpu", std::to_string(2 * cores), "--io",
                                               std::to_string(std::max(1L, cores / 2)), "--vm",
                                               std::to_string(std::max(1L, cores / 2)), "--timeout", "3600s"};
        if (os::Spawn(argv, o, child_) != 0) {
            std::printf("restart_bench: stress-ng is not installed (scripts/install-deps installs it)\n");
            return;
        }
        events.Ignore(child_.Pid());
        std::printf("stress-ng --cpu %ld --io %ld --vm %ld running\n", 2 * cores, std::max(1L, cores / 2),
                    std::max(1L, cores / 2));
        // Its workers at full speed before anything is measured.
        QThread::sleep(10);
    }
    ~TStress()
    {
        if (!child_.Valid())
            return;
        child_.Signal(SIGINT);
        if (child_.Wait(30000) != 0) {
            child_.Signal(SIGKILL);
            child_.Wait(10000);
        }
    }
    bool Running() const { return child_.Valid(); }

private:
    os::ChildProcess child_;
};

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
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a file
    const int kills = argc > 1 ? std::max(0, atoi(argv[1])) : 5;
    const int starts = argc > 2 ? std::max(0, atoi(argv[2])) : 5;
    const QStringList phases = (argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("quiet,loaded,faults"))
                                   .split(QLatin1Char(','));
    const bool quiet = phases.contains(QLatin1String("quiet"));
    const bool loaded = phases.contains(QLatin1String("loaded"));
    const bool faults = phases.contains(QLatin1String("faults"));
    if (Run({(kelvoro::test::SourceDir() + QStringLiteral("/scripts/test-services")).toStdString(), "start", "pulse"})
            != 0
        || Run({"pactl", "set-default-sink", "kelvoro_null"}) != 0) {
        std::printf("restart_bench: the PulseAudio null sink of scripts/test-services is not available\n");
        return 1;
    }
    QTemporaryDir base(kelvoro::test::BuildDir() + QStringLiteral("/restart-bench-XXXXXX"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", QFile::encodeName(base.filePath(QStringLiteral("data"))));
    qputenv("JACK_NO_START_SERVER", "1");
    qputenv("JACK_DEFAULT_SERVER", kJackServer);
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    const guard::GuardTimings t = guard::GuardTimings::FromEnvironment();
    std::printf("guard timings (ms)%s: poll=%d reply=%d ready=%d settle=%d oldexit=%d\n",
                qEnvironmentVariableIsSet("KELVORO_GUARD_TIMINGS") ? " from KELVORO_GUARD_TIMINGS" : ", defaults",
                t.pollIntervalMs, t.replyTimeoutMs, t.readyWaitMs, t.settleMs, t.oldExitWaitMs);
    std::printf("%ld cores; load average at the start: %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                qPrintable(LoadAverage()));

    ProcessEvents events;
    std::string why;
    if (!events.Start(&why))
        std::printf("restart_bench: %s; only the audio missing at each kill is measured\n", why.c_str());

    // The JACK server of this benchmark, and its watcher.
    os::ChildProcess jackd;
    {
        os::SpawnOptions o;
        o.in = o.out = o.err = os::StdStream::Null;
        if (os::Spawn({"jackd", "-n", kJackServer, "-d", "dummy", "-r", "48000", "-p", "1024", "-C", "2", "-P", "2"},
                      o, jackd)
            != 0) {
            std::printf("restart_bench: jackd is not installed\n");
            return 1;
        }
    }
    const auto endJack = [&jackd] {
        jackd.Signal(SIGTERM);
        if (jackd.Wait(10000) != 0) {
            jackd.Signal(SIGKILL);
            jackd.Wait(10000);
        }
    };
    JackConnections jack;
    if (!WaitFor([&] { return jack.Start(kJackServer); }, 10000)) {
        std::printf("restart_bench: the JACK dummy server did not come up\n");
        endJack();
        return 1;
    }
    const TSource sources[] = {
        {"JACK", 2, QStringLiteral("jack:%1").arg(QLatin1String(kJackServer)), "kelvoro"},
        {"the PulseAudio null sink's loopback", 1, QStringLiteral("kelvoro_null.monitor"), {}},
    };

    bool ok = true;
    for (const bool stressed : {false, true}) {
        if (stressed ? !loaded : !quiet)
            continue;
        std::printf("\n== %s\n", stressed ? "under stress-ng at twice the cores" : "quiet (nothing of this benchmark's own)");
        std::optional<TStress> stress;
        if (stressed) {
            stress.emplace(events);
            if (!stress->Running()) {
                ok = false;
                continue;
            }
        }
        std::printf("load average: %s\n", qPrintable(LoadAverage()));
        const QString phase = base.filePath(stressed ? QStringLiteral("loaded") : QStringLiteral("quiet"));
        if (starts > 0)
            MeasureStarts(phase + QStringLiteral("/starts"), starts, events, jack);
        int n = 0;
        for (const TSource& source : sources)
            if (kills > 0)
                ok = MeasureKills(phase + QStringLiteral("/kills-%1").arg(++n), source, kills, events, jack) && ok;
        std::printf("load average: %s\n", qPrintable(LoadAverage()));
        if (events.Overruns())
            std::printf("restart_bench: %llu process events were lost: some steps may show as -\n",
                        static_cast<unsigned long long>(events.Overruns()));
    }
    endJack();

    if (faults) {
        std::printf("\n== other faults, quiet\n");
        double encoder = 0;
        if (MeasureEncoderKill(base.filePath(QStringLiteral("encoder")), encoder))
            std::printf("encoder killed: %.2f s of audio missing\n", encoder);
        double folder = 0, afterWritable = 0;
        if (MeasureFolderFault(base.filePath(QStringLiteral("folder")), folder, afterWritable))
            std::printf("save folder read-only across a split: %.2f s of audio missing, %.2f s of it after the "
                        "folder was writable again\n",
                        folder, afterWritable);
        double afterReturn = 0;
        QDir().mkpath(base.filePath(QStringLiteral("pulse")));
        if (MeasureServerRestart(base.filePath(QStringLiteral("server")), base.filePath(QStringLiteral("pulse")),
                                 afterReturn))
            std::printf("sound server killed and started again: the new file %.2f s after its return\n",
                        afterReturn);
    }
    std::printf("load average at the end: %s\n", qPrintable(LoadAverage()));
    if (!ok) {
        // The program folders (settings, Log.txt, the recordings) tell what
        // went wrong.
        base.setAutoRemove(false);
        std::printf("restart_bench: the program folders are kept in %s\n", qPrintable(base.path()));
    }
    return ok ? 0 : 1;
}
