// The real Kelvoro beside the tools a station would run instead, each pair
// recording the same source at the same time, so that the ratios hold
// however busy the machine is:
//
//   JACK 48 kHz stereo -> 128 kbit/s MP3    Kelvoro (JACK input)   / rotter
//   PulseAudio loopback -> 128 kbit/s MP3   Kelvoro (loopback)     / parec | lame
//   PulseAudio loopback -> FLAC             Kelvoro (loopback)     / parec | flac
//   internet stream -> 128 kbit/s MP3       Kelvoro (stream)       / ffmpeg
//   idle (Auto on, nothing scheduled)       Kelvoro, not recording / rotter recording
//   exec -> first recorded byte             Kelvoro (JACK input)   / rotter (median of runs)
//
// The CPU figures are CPU-seconds per recorded minute of whole process trees
// (Kelvoro with its encoder programs, parec with lame or flac), read from
// /proc over the same stretch of time once both record. Kelvoro runs
// offscreen with its window shown, each copy in a program folder of its own
// with the same encoder command line as its peer (lame and flac take the
// same options on both sides; rotter and ffmpeg encode with the LAME library
// inside them).
//
// The sources: a null sink of its own on the test services' PulseAudio
// (played into by ffmpeg: a tone in pink noise), a JACK dummy server of its
// own with jack_simple_client's tone on two ports, and a 128 kbit/s MP3
// mount on the test services' icecast2 (fed by ffmpeg). The players and the
// servers are not counted on either side. The sink and the JACK server are
// private so that tests running meanwhile on the shared ones hear nothing.
//
// Usage: side_by_side_bench [seconds=60] [start-up runs=3]
#include "bench/support/real_program.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

using namespace kelvoro;
using namespace kelvoro::bench;

namespace {

constexpr const char* kSink = "kelvoro_side";
constexpr const char* kJackServer = "kelvoro_side";
constexpr int kIcecastPort = 18000;
// What each side records once it started before it is measured.
constexpr int kSettleMs = 3000;
constexpr const char* kLameMp3 = "lame -r -s %SR -b 128 -m s - ::s";
constexpr const char* kFlac = "flac -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format "
                              "--sign=signed --endian=little -o ::s -";

using Args = std::vector<std::string>;

// The children this benchmark started, ended by their pids at its end.
class TChildren {
public:
    ~TChildren() { EndAll(); }

    // Starts argv (looked up in PATH) with standard input from inFd (or
    // /dev/null), standard output to outFd (or /dev/null) and standard error
    // to /dev/null; its pid, or 0.
    pid_t Start(const Args& args, int inFd = -1, int outFd = -1)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (inFd >= 0)
            posix_spawn_file_actions_adddup2(&fa, inFd, 0);
        else
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (outFd >= 0)
            posix_spawn_file_actions_adddup2(&fa, outFd, 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return 0;
        pids_.push_back(pid);
        return pid;
    }

    // a | b; the pids of both, or an empty list.
    std::vector<pid_t> StartPipe(const Args& a, const Args& b)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return {};
        const pid_t first = Start(a, -1, fds[1]);
        const pid_t second = Start(b, fds[0], -1);
        close(fds[0]);
        close(fds[1]);
        if (!first || !second)
            return {};
        return {first, second};
    }

    // Waits for a child to end by itself; its wait status, or -1.
    int Wait(pid_t pid)
    {
        const auto it = std::find(pids_.begin(), pids_.end(), pid);
        if (it == pids_.end())
            return -1;
        pids_.erase(it);
        int status = 0;
        return waitpid(pid, &status, 0) == pid ? status : -1;
    }

    // Ends one child: SIGTERM, then SIGKILL after 15 s. Not reaped before,
    // so its pid is still ours to signal.
    void End(pid_t pid)
    {
        const auto it = std::find(pids_.begin(), pids_.end(), pid);
        if (it == pids_.end())
            return;
        pids_.erase(it);
        kill(pid, SIGTERM);
        for (int i = 0; i < 1500; ++i) {
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            if (r == pid || r < 0)
                return;
            QThread::msleep(10);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    void EndAll()
    {
        // The last started first: the recorders before their sources.
        while (!pids_.empty())
            End(pids_.back());
    }

private:
    std::vector<pid_t> pids_;
};

// Runs a program to its end; its standard output, or nothing when it failed.
std::optional<QByteArray> Output(const Args& args)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    TChildren c;
    const pid_t pid = c.Start(args, -1, fds[1]);
    close(fds[1]);
    QByteArray out;
    char buf[4096];
    for (ssize_t n; pid && (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, n);
    close(fds[0]);
    const int status = pid ? c.Wait(pid) : -1;
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::optional<QByteArray>(out)
                                                                        : std::nullopt;
}


double MainThreadCpu(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    const QList<QByteArray> v = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return v.size() > 12 ? double(v[11].toLongLong() + v[12].toLongLong()) / double(sysconf(_SC_CLK_TCK)) : 0;
}

// How a Kelvoro copy records: its settings on top of the benchmarks' usual
// program folder.
struct TKelvoroSetup {
    int devType = 1;
    QString devId;
    int asioChan0 = 0;
    int asioChan1 = 0;
    QString url; // a stream source when set
    QString encoder = QLatin1String(kLameMp3);
    bool scheduled = true;
};

QString MakeKelvoro(const QString& prog, const TKelvoroSetup& s)
{
    return MakeProgramFolder(prog, false, [&s](TLoggerIni& ini) {
        ini.DevType = s.devType;
        ini.DevID = s.devId;
        ini.DevName.clear();
        ini.AsioChan0 = s.asioChan0;
        ini.AsioChan1 = s.asioChan1;
        ini.SourceType = s.url.isEmpty() ? 0 : 1;
        ini.SourceURL = s.url;
        ini.LimitStreamRate = true;
        ini.curencprs = s.encoder;
        ini.RecDeleteOld = false;
        ini.FSchedule = QString(kScheduleLength, QLatin1Char(s.scheduled ? '1' : '0'));
    });
}

// One side of a row: the roots of its process trees, the folder it records
// into (empty for one that is not meant to record) and, for Kelvoro, its
// program folder.
struct TSide {
    std::vector<pid_t> roots;
    QString folder;
    QString prog;
    double perMinute = -1; // CPU-seconds per recorded minute
    double mainThread = -1; // Kelvoro's main thread alone

    bool Up() const
    {
        return !roots.empty() && (prog.isEmpty() || LogHas(prog, QStringLiteral("Kelvoro started")))
               && (folder.isEmpty() || HasRecorded(folder));
    }
};

// Waits until every side is up, lets them settle, then reads every side's
// CPU over the same seconds; false when one did not come up.
bool Measure(const char* what, const std::vector<TSide*>& sides, int seconds)
{
    if (!WaitFor([&] { return std::all_of(sides.begin(), sides.end(), [](TSide* s) { return s->Up(); }); }, 30000)) {
        for (TSide* s : sides)
            if (!s->Up())
                std::printf("%s: %s did not come up\n", what,
                            qPrintable(s->prog.isEmpty() ? s->folder : s->prog));
        return false;
    }
    QThread::msleep(kSettleMs);
    std::vector<double> tree0, main0;
    for (TSide* s : sides) {
        tree0.push_back(TreeCpuSeconds(s->roots));
        main0.push_back(s->prog.isEmpty() ? 0 : MainThreadCpu(s->roots.front()));
    }
    QThread::sleep(unsigned(seconds));
    for (size_t i = 0; i < sides.size(); ++i) {
        TSide* s = sides[i];
        s->perMinute = (TreeCpuSeconds(s->roots) - tree0[i]) * 60.0 / seconds;
        if (!s->prog.isEmpty())
            s->mainThread = (MainThreadCpu(s->roots.front()) - main0[i]) * 60.0 / seconds;
    }
    return true;
}

struct TRow {
    const char* work;
    const char* peer;
    double ours = -1;
    double theirs = -1;
    double mainThread = -1;
    const char* unit = "CPU-s/min";
};

void PrintRow(const TRow& r)
{
    if (r.ours < 0 || r.theirs <= 0) {
        std::printf("  %-38s %-17s not measured\n", r.work, r.peer);
        return;
    }
    std::printf("  %-38s %-17s %9.3f %9.3f %6.2f", r.work, r.peer, r.ours, r.theirs, r.ours / r.theirs);
    if (r.mainThread >= 0)
        std::printf("   main thread %.3f", r.mainThread);
    std::printf("\n");
}

// Starts the program and waits for its first recorded byte below folder;
// milliseconds from the start, or -1.
double FirstByteMs(TChildren& children, const Args& args, const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    if (!children.Start(args))
        return -1;
    if (!WaitFor([&] { return HasRecorded(folder); }, 30000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a file
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    for (const char* tool : {"rotter", "parec", "pactl", "lame", "flac", "ffmpeg", "jackd", "jack_simple_client",
                             "jack_lsp", "jack_connect"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            std::printf("side_by_side_bench: %s is not installed (scripts/install-deps installs it)\n", tool);
            return 1;
        }
    }
    const QString services = kelvoro::test::SourceDir() + QStringLiteral("/scripts/test-services");
    if (Run({services.toStdString(), "start", "pulse", "icecast"}) != 0) {
        std::printf("side_by_side_bench: the test services' PulseAudio and icecast2 did not start\n");
        return 1;
    }
    QFile credentials(QStringLiteral("/tmp/kelvoro-services/icecast/credentials"));
    QString sourcePassword;
    if (credentials.open(QIODevice::ReadOnly))
        for (const QByteArray& l : credentials.readAll().split('\n'))
            if (l.startsWith("source="))
                sourcePassword = QString::fromUtf8(l.mid(7)).trimmed();
    if (sourcePassword.isEmpty()) {
        std::printf("side_by_side_bench: no icecast2 source password in %s\n", qPrintable(credentials.fileName()));
        return 1;
    }

    QTemporaryDir base(kelvoro::test::BuildDir() + QStringLiteral("/side-by-side-bench-XXXXXX"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("JACK_NO_START_SERVER", "1");
    qputenv("JACK_DEFAULT_SERVER", kJackServer);
    std::printf("load average at the start: %s (%d cores)\n", qPrintable(LoadAverage()), int(sysconf(_SC_NPROCESSORS_ONLN)));

    TChildren sources; // the players and the private JACK server, ended last
    // The private null sink, and a tone in pink noise played into it.
    const std::optional<QByteArray> module =
        Output({"pactl", "load-module", "module-null-sink", std::string("sink_name=") + kSink, "rate=48000"});
    if (!module) {
        std::printf("side_by_side_bench: cannot load a null sink\n");
        return 1;
    }
    struct TUnload {
        std::string module;
        ~TUnload() { Run({"pactl", "unload-module", module}); }
    } unload{module->trimmed().toStdString()};
    const Args tone = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000", "-f", "lavfi", "-i",
                       "anoisesrc=color=pink:sample_rate=48000:amplitude=0.2", "-filter_complex",
                       "[0][1]amix=inputs=2,aformat=channel_layouts=stereo"};
    Args toSink = tone;
    toSink.insert(toSink.end(), {"-f", "pulse", "-device", kSink, "side_by_side_bench"});
    sources.Start(toSink);
    // The stream: the same signal as a 128 kbit/s MP3 mount.
    const QString mount = QStringLiteral("/kelvoro-side-%1.mp3").arg(QCoreApplication::applicationPid());
    Args toIcecast = tone;
    toIcecast.insert(toIcecast.end(),
                     {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3",
                      QStringLiteral("icecast://source:%1@127.0.0.1:%2%3").arg(sourcePassword).arg(kIcecastPort).arg(mount)
                          .toStdString()});
    sources.Start(toIcecast);
    // The private JACK server with a tone on two ports: its two physical
    // capture ports come first in Kelvoro's list of input channels, the
    // tone's two after them.
    sources.Start({"jackd", "-n", kJackServer, "-d", "dummy", "-r", "48000", "-p", "1024", "-C", "2", "-P", "2"});
    if (!WaitFor([] { return Output({"jack_lsp"}).has_value(); }, 10000)) {
        std::printf("side_by_side_bench: the JACK dummy server did not come up\n");
        return 1;
    }
    sources.Start({"jack_simple_client"});
    QByteArray tonePorts;
    if (!WaitFor(
            [&] {
                tonePorts = Output({"jack_lsp"}).value_or(QByteArray());
                return tonePorts.contains("jack_simple_client:output1") && tonePorts.contains("jack_simple_client:output2");
            },
            10000)) {
        std::printf("side_by_side_bench: jack_simple_client's ports did not appear\n");
        return 1;
    }

    const Args parec = {"parec", std::string("--device=") + kSink + ".monitor", "--format=s16le", "--rate=48000",
                        "--channels=2"};
    const Args lameArgs = {"lame", "-r", "-s", "48", "-b", "128", "-m", "s", "-"};
    const Args flacArgs = {"flac", "-s", "-f", "--channels=2", "--bps=16", "--sample-rate=48000", "--force-raw-format",
                           "--sign=signed", "--endian=little", "-o"};
    TKelvoroSetup jack;
    jack.devType = 2;
    jack.devId = QStringLiteral("jack:%1").arg(QLatin1String(kJackServer));
    jack.asioChan0 = 2;
    jack.asioChan1 = 3;
    TKelvoroSetup pulse;
    pulse.devId = QStringLiteral("%1.monitor").arg(QLatin1String(kSink));
    std::vector<TRow> rows;
    int n = 0;
    // A folder of its own for each side of each row.
    auto folder = [&](const char* name) {
        const QString f = base.filePath(QStringLiteral("%1-%2").arg(++n).arg(QLatin1String(name)));
        QDir().mkpath(f);
        return f;
    };
    auto kelvoro = [&](TChildren& run, const TKelvoroSetup& setup, bool records) {
        const QString prog = folder("kelvoro");
        TSide side{{}, records ? prog + QStringLiteral("/rec") : QString(), prog};
        side.roots = {run.Start({MakeKelvoro(prog, setup).toStdString()})};
        return side;
    };
    auto row = [&](const char* work, const char* peer, const TSide& ours, const TSide& theirs) {
        rows.push_back({work, peer, ours.perMinute, theirs.perMinute, ours.mainThread});
    };

    // JACK, with an idle copy over the same time.
    {
        TChildren run;
        TSide rotter{{}, folder("rotter"), {}};
        rotter.roots = {run.Start({"rotter", "-j", "-n", "rotter_side", "-f", "mp3", "-b", "128", "-c", "2", "-L",
                                   "flat", rotter.folder.toStdString()})};
        WaitFor([] { return Output({"jack_lsp"}).value_or(QByteArray()).contains("rotter_side:"); }, 10000);
        Run({"jack_connect", "jack_simple_client:output1", "rotter_side:left"});
        Run({"jack_connect", "jack_simple_client:output2", "rotter_side:right"});
        TSide ours = kelvoro(run, jack, true);
        TKelvoroSetup idleSetup = jack;
        idleSetup.scheduled = false;
        TSide idle = kelvoro(run, idleSetup, false);
        Measure("JACK", {&ours, &idle, &rotter}, seconds);
        row("JACK 48 kHz stereo -> 128 kbit/s MP3", "rotter", ours, rotter);
        row("idle (Auto on, nothing scheduled)", "rotter recording", idle, rotter);
    }
    // The PulseAudio loopback into MP3 and into FLAC.
    for (const bool flac : {false, true}) {
        TChildren run;
        TSide peer{{}, folder(flac ? "parec-flac" : "parec-lame"), {}};
        Args encoder = flac ? flacArgs : lameArgs;
        encoder.push_back((peer.folder + (flac ? QStringLiteral("/out.flac") : QStringLiteral("/out.mp3"))).toStdString());
        if (flac)
            encoder.push_back("-");
        peer.roots = run.StartPipe(parec, encoder);
        TKelvoroSetup setup = pulse;
        if (flac)
            setup.encoder = QLatin1String(kFlac);
        TSide ours = kelvoro(run, setup, true);
        Measure(flac ? "PulseAudio FLAC" : "PulseAudio MP3", {&ours, &peer}, seconds);
        row(flac ? "PulseAudio loopback -> FLAC" : "PulseAudio loopback -> 128 kbit/s MP3",
            flac ? "parec | flac" : "parec | lame", ours, peer);
    }
    // The internet stream.
    {
        TChildren run;
        const std::string url = QStringLiteral("http://127.0.0.1:%1%2").arg(kIcecastPort).arg(mount).toStdString();
        // The mount is there once the feeder connected.
        WaitFor([&] { return Output({"ffmpeg", "-nostdin", "-v", "error", "-t", "0.1", "-i", url, "-f", "null", "-"})
                             .has_value(); },
                20000);
        TSide ffmpeg{{}, folder("ffmpeg"), {}};
        ffmpeg.roots = {run.Start({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-ar", "48000", "-ac", "2", "-c:a",
                                   "libmp3lame", "-b:a", "128k", "-f", "mp3",
                                   (ffmpeg.folder + QStringLiteral("/out.mp3")).toStdString()})};
        TKelvoroSetup setup;
        setup.url = QString::fromStdString(url);
        TSide ours = kelvoro(run, setup, true);
        Measure("stream", {&ours, &ffmpeg}, seconds);
        row("internet stream -> 128 kbit/s MP3", "ffmpeg", ours, ffmpeg);
    }
    // From the start of the program to its first recorded byte, on the
    // JACK server, one after the other.
    {
        std::vector<double> ours, theirs;
        for (int i = 0; i < runs; ++i) {
            {
                TChildren run;
                const QString prog = folder("kelvoro-start");
                const QString exe = MakeKelvoro(prog, jack);
                ours.push_back(FirstByteMs(run, {exe.toStdString()}, prog + QStringLiteral("/rec")));
            }
            {
                TChildren run;
                const QString f = folder("rotter-start");
                theirs.push_back(FirstByteMs(run,
                                             {"rotter", "-j", "-a", "-n", "rotter_start", "-f", "mp3", "-b", "128",
                                              "-c", "2", "-L", "flat", f.toStdString()},
                                             f));
            }
        }
        const bool measured = std::none_of(ours.begin(), ours.end(), [](double v) { return v < 0; })
                              && std::none_of(theirs.begin(), theirs.end(), [](double v) { return v < 0; });
        rows.push_back({"exec -> first recorded byte (ms, median)", "rotter", measured ? Median(ours) : -1,
                        measured ? Median(theirs) : -1, -1, "ms"});
    }

    std::printf("\nKelvoro beside its peers, %d s each (CPU-seconds per recorded minute of whole process trees;\n"
                "start-up: median of %d runs in ms)\n",
                seconds, runs);
    std::printf("  %-38s %-17s %9s %9s %6s\n", "work", "peer", "Kelvoro", "peer", "ratio");
    bool ok = true;
    for (const TRow& r : rows) {
        PrintRow(r);
        ok = ok && r.ours >= 0 && r.theirs > 0;
    }
    std::printf("load average at the end: %s\n", qPrintable(LoadAverage()));
    return ok ? 0 : 1;
}
