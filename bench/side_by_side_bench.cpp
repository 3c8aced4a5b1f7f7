// The real Kelvoro beside the tools a station would run instead, each pair
// recording the same source at the same time, so that the ratios hold
// however busy the machine is:
//
//   JACK 48 kHz stereo -> 128 kbit/s MP3    Kelvoro (JACK input)   / rotter
//   PulseAudio loopback -> 128 kbit/s MP3   Kelvoro (loopback)     / parec | lame
//   PulseAudio loopback -> FLAC             Kelvoro (loopback)     / parec | flac
//   internet stream -> 128 kbit/s MP3       Kelvoro (stream)       / ffmpeg
//   idle (Auto on, nothing scheduled)       Kelvoro, not recording / rotter recording
//   exec -> first recorded byte             Kelvoro (JACK input)   / rotter
//
// Each row runs two copies of Kelvoro at once: one with its window shown
// (offscreen), one with its window hidden, as in the tray. The hidden copy
// runs on a private Xvfb display whose window this benchmark unmaps once the
// copy records, which is what the desktop does to a window it hides: the
// program sees its window unexposed. (Xvfb has no window manager, so the
// window is not iconified as a desktop would do it.)
//
// The CPU figures are CPU-seconds per recorded minute of whole process trees
// (Kelvoro with its encoder programs, parec with lame or flac), read from
// /proc over the same stretch of time once all record. Beside them:
// Kelvoro's own share (its own process, without its encoder programs) and
// the floor of what capturing the same source costs at the least, measured at
// the same time:
//
//   JACK     a bare client in this benchmark that only fetches its two
//            ports' buffers (its threads): the median of four such clients,
//            as identical clients on one server differ by up to three times
//            from one another in the same seconds (which of them the
//            scheduler wakes where). Two open before the copies of Kelvoro
//            and two after them: a client opened later costs less, and
//            Kelvoro's clients open in between. The four are printed with
//            each run, and so are rotter's threads, a peer's capture client
//            in a process of its own
//   PulseAudio  parec alone, writing to /dev/null
//   stream   ffmpeg copying the stream into a file without decoding it
//
// Each copy of Kelvoro runs in a program folder of its own with the same
// encoder command line as its peer (lame and flac take the same options on
// both sides; rotter and ffmpeg encode with the LAME library inside them).
// ffmpeg encodes in the command line's stereo mode (-m s, simple stereo):
// the library's default, joint stereo, costs it about a quarter less, which
// would be a difference of settings, not of the programs. rotter has no such
// choice and records in its own mode.
//
// The sources: a null sink of its own on the test services' PulseAudio
// (played into by ffmpeg: a tone in pink noise), a JACK dummy server of its
// own with jack_simple_client's tone on two ports, and a 128 kbit/s MP3
// mount on the test services' icecast2 (fed by ffmpeg). The players and the
// servers are not counted on either side. The sink and the JACK server are
// private so that tests running meanwhile on the shared ones hear nothing.
//
// Every row is measured once per run; the table gives the medians, and each
// run prints the machine's load. The benchmark holds the test-run lock
// (/tmp/kelvoro-test-run.lock) while it runs, as the tests do, unless its
// caller holds it for it (KELVORO_TEST_RUN_LOCK_HELD=1, scripts/run-bench).
// SIGINT or SIGTERM ends what it started and unloads its sink before it ends.
//
// Usage: side_by_side_bench [seconds=60] [runs=3] [rows=jack,pulse,stream,start]
#include "bench/support/bare_jack_client.h"
#include "bench/support/real_program.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/process.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace kelvoro;
using namespace kelvoro::bench;

namespace {

constexpr const char* kSink = "kelvoro_side";
constexpr const char* kJackServer = "kelvoro_side";
constexpr const char* kRunLock = "/tmp/kelvoro-test-run.lock";
constexpr int kIcecastPort = 18000;
// What each side records once it started before it is measured.
constexpr int kSettleMs = 3000;
constexpr const char* kLameMp3 = "lame -r -s %SR -b 128 -m s - ::s";
constexpr const char* kFlac = "flac -s -f --channels=2 --bps=16 --sample-rate=%SRh --force-raw-format "
                              "--sign=signed --endian=little -o ::s -";

using Args = std::vector<std::string>;

// Set by SIGINT or SIGTERM: every wait ends early and the benchmark cleans up.
volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int sig)
{
    g_stopSignal = sig;
}

bool Stopped()
{
    return g_stopSignal != 0;
}

// Sleeps ms unless a stop signal came; false when one did.
bool Sleep(int ms)
{
    QElapsedTimer t;
    t.start();
    for (qint64 left = ms; left > 0 && !Stopped(); left = ms - t.elapsed())
        QThread::msleep(unsigned(std::min<qint64>(left, 100)));
    return !Stopped();
}

bool Wait(const std::function<bool()>& done, int timeoutMs)
{
    return WaitFor([&] { return Stopped() || done(); }, timeoutMs) && !Stopped();
}

// The children this benchmark started, ended at its end.
class TChildren {
public:
    ~TChildren() { EndAll(); }

    // Starts argv (looked up in PATH) with standard input from inFd (or
    // /dev/null), standard output to outFd (or /dev/null) and standard error
    // to /dev/null, under the environment variables in env besides ours; its
    // pid, or 0.
    pid_t Start(const Args& args, int inFd = -1, int outFd = -1, const std::map<QByteArray, QByteArray>& env = {})
    {
        os::SpawnOptions o;
        o.in = inFd >= 0 ? os::StdStream::Fd : os::StdStream::Null;
        o.inFd = inFd;
        o.out = outFd >= 0 ? os::StdStream::Fd : os::StdStream::Null;
        o.outFd = outFd;
        o.err = os::StdStream::Null;
        // The child inherits the environment as it is at the spawn.
        std::map<QByteArray, std::optional<QByteArray>> saved;
        for (const auto& [name, value] : env) {
            saved[name] = qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                                       : std::nullopt;
            qputenv(name.constData(), value);
        }
        os::ChildProcess child;
        const int rc = os::Spawn(args, o, child);
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
        if (rc != 0)
            return 0;
        const pid_t pid = child.Pid();
        children_.push_back(std::move(child));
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

    // Runs argv to its end; its standard output, or nothing when it failed.
    static std::optional<QByteArray> Output(const Args& args)
    {
        os::SpawnOptions o;
        o.in = os::StdStream::Null;
        o.out = os::StdStream::Pipe;
        o.err = os::StdStream::Null;
        os::ChildProcess child;
        if (os::Spawn(args, o, child) != 0)
            return std::nullopt;
        QByteArray out;
        char buf[4096];
        for (ssize_t n; (n = read(child.StdoutFd(), buf, sizeof buf)) > 0;)
            out.append(buf, n);
        int status = 0;
        if (child.Wait(30000, &status) != 0) {
            child.Signal(SIGKILL);
            child.Wait(-1);
            return std::nullopt;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::optional<QByteArray>(out) : std::nullopt;
    }

    void EndAll()
    {
        // The last started first: the recorders before their sources.
        while (!children_.empty()) {
            os::ChildProcess& c = children_.back();
            c.Signal(SIGTERM);
            if (c.Wait(15000) == -ETIMEDOUT) {
                c.Signal(SIGKILL);
                c.Wait(-1);
            }
            children_.pop_back();
        }
    }

private:
    std::vector<os::ChildProcess> children_;
};

std::optional<QByteArray> Output(const Args& args)
{
    return TChildren::Output(args);
}

// How many of the benchmark's copies of Kelvoro have a JACK client with ports
// (each names its client "kelvoro", "kelvoro-01" and so on).
int KelvoroJackClients()
{
    std::set<QByteArray> clients;
    for (const QByteArray& port : Output({"jack_lsp"}).value_or(QByteArray()).split('\n')) {
        const QByteArray client = port.left(port.indexOf(':'));
        if (client == "kelvoro" || (client.startsWith("kelvoro-") && client.size() == 10))
            clients.insert(client);
    }
    return int(clients.size());
}

// Fields of /proc/<pid>/task/<tid>/stat after the command; empty when gone.
QList<QByteArray> StatFields(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = f.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// The CPU seconds of a process itself (all its threads, no children).
double ProcessCpu(pid_t pid)
{
    const QList<QByteArray> v = StatFields(QStringLiteral("/proc/%1/stat").arg(pid));
    return v.size() > 12 ? double(v[11].toLongLong() + v[12].toLongLong()) / double(sysconf(_SC_CLK_TCK)) : 0;
}

// The CPU seconds of a process's main thread, from the scheduler's own count
// (stat's ticks are too coarse for a thread this quiet).
double MainThreadCpu(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    return f.open(QIODevice::ReadOnly) ? double(f.readAll().split(' ').value(0).toLongLong()) / 1e9 : 0;
}

// The CPU seconds of each thread of a process by name, from the scheduler's
// own counts. Threads of one name are told apart in the order they were
// started: "name", "name 2", "name 3" (a thread nobody named carries the
// name of the thread that started it).
std::map<QString, double> ThreadsCpu(pid_t pid)
{
    std::map<QString, double> cpu;
    const QString dir = QStringLiteral("/proc/%1/task").arg(pid);
    std::vector<long long> tids;
    for (const QString& tid : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        tids.push_back(tid.toLongLong());
    std::sort(tids.begin(), tids.end());
    std::map<QString, int> seen;
    for (const long long tid : tids) {
        const QString task = dir + QLatin1Char('/') + QString::number(tid);
        QFile comm(task + QStringLiteral("/comm"));
        QFile sched(task + QStringLiteral("/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll().trimmed());
        const int n = ++seen[name];
        cpu[n == 1 ? name : QStringLiteral("%1 %2").arg(name).arg(n)] =
            double(sched.readAll().split(' ').value(0).toLongLong()) / 1e9;
    }
    return cpu;
}

// A private X display (Xvfb) and a connection to it, to hide windows on.
class TXDisplay {
public:
    // Starts Xvfb on a free display; Valid() tells whether it runs.
    explicit TXDisplay(TChildren& children)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        // Xvfb writes the number of the display it chose to -displayfd.
        children.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, -1, fds[1]);
        close(fds[1]);
        QByteArray number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number.append(c);
        close(fds[0]);
        if (number.isEmpty())
            return;
        name_ = ":" + number;
        conn_ = xcb_connect(name_.constData(), nullptr);
        if (xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            return;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const char pidName[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof pidName - 1, pidName), nullptr);
        if (r) {
            pidAtom_ = r->atom;
            free(r);
        }
    }
    ~TXDisplay()
    {
        if (conn_)
            xcb_disconnect(conn_);
    }
    TXDisplay(const TXDisplay&) = delete;
    TXDisplay& operator=(const TXDisplay&) = delete;

    bool Valid() const { return conn_ && pidAtom_ != XCB_ATOM_NONE; }
    QByteArray Name() const { return name_; }

    // Unmaps every shown top-level window of process pid; how many it unmapped.
    int HideWindowsOf(pid_t pid)
    {
        if (!Valid())
            return 0;
        int hidden = 0;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t* w = xcb_query_tree_children(tree);
        for (int i = 0, n = xcb_query_tree_children_length(tree); i < n; ++i) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w[i]), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (!viewable)
                continue;
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                conn_, xcb_get_property(conn_, 0, w[i], pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = p && xcb_get_property_value_length(p) == 4
                              && *static_cast<const uint32_t*>(xcb_get_property_value(p)) == uint32_t(pid);
            free(p);
            if (ours) {
                xcb_unmap_window(conn_, w[i]);
                ++hidden;
            }
        }
        free(tree);
        xcb_flush(conn_);
        return hidden;
    }

private:
    QByteArray name_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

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
    bool trayOnly = false; // no taskbar button: the window hides in the tray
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
        ini.ShowButtonOnTaskbar = !s.trayOnly;
        ini.FSchedule = QString(kScheduleLength, QLatin1Char(s.scheduled ? '1' : '0'));
    });
}

// One process tree measured: the roots, the folder it records into (empty
// for one that is not meant to record) and, for Kelvoro, its program folder
// and whether its window is to be hidden.
struct TSide {
    std::vector<pid_t> roots;
    QString folder;
    QString prog;
    bool hide = false;
    bool hidden = false;
    // CPU-seconds per minute over the measured stretch: the whole tree, the
    // process itself, its main thread.
    double tree = -1;
    double own = -1;
    double mainThread = -1;
    std::map<QString, double> threads = {}; // its first process's threads by name

    bool Up() const
    {
        return !roots.empty() && (prog.isEmpty() || LogHas(prog, QStringLiteral("Kelvoro started")))
               && (folder.isEmpty() || HasRecorded(folder));
    }
};

// Waits until every side is up, hides the windows to be hidden, lets them
// settle, then reads every side's CPU (and each bare JACK client's, when
// given) over the same seconds; false when one did not come up.
bool Measure(const char* what, const std::vector<TSide*>& sides, int seconds, TXDisplay& x,
             const std::vector<const BareJackClient*>& bareClients = {}, std::vector<double>* bareCpu = nullptr)
{
    if (!Wait([&] { return std::all_of(sides.begin(), sides.end(), [](TSide* s) { return s->Up(); }); }, 30000)) {
        for (TSide* s : sides)
            if (!s->Up())
                std::printf("%s: %s did not come up\n", what, qPrintable(s->prog.isEmpty() ? s->folder : s->prog));
        return false;
    }
    for (TSide* s : sides)
        if (s->hide)
            s->hidden = Wait([&] { return x.HideWindowsOf(s->roots.front()) > 0; }, 10000);
    if (!Sleep(kSettleMs))
        return false;
    std::vector<double> tree0, own0, main0;
    std::vector<std::map<QString, double>> threads0;
    for (TSide* s : sides) {
        tree0.push_back(TreeCpuSeconds(s->roots));
        own0.push_back(ProcessCpu(s->roots.front()));
        main0.push_back(MainThreadCpu(s->roots.front()));
        threads0.push_back(ThreadsCpu(s->roots.front()));
    }
    std::vector<double> bare0;
    for (const BareJackClient* b : bareClients)
        bare0.push_back(b->CpuSeconds());
    QElapsedTimer clock;
    clock.start();
    if (!Sleep(seconds * 1000))
        return false;
    const double minutes = double(clock.nsecsElapsed()) / 60e9;
    if (bareCpu) {
        bareCpu->clear();
        for (size_t i = 0; i < bareClients.size(); ++i)
            bareCpu->push_back((bareClients[i]->CpuSeconds() - bare0[i]) / minutes);
    }
    for (size_t i = 0; i < sides.size(); ++i) {
        TSide* s = sides[i];
        s->tree = (TreeCpuSeconds(s->roots) - tree0[i]) / minutes;
        s->own = (ProcessCpu(s->roots.front()) - own0[i]) / minutes;
        s->mainThread = (MainThreadCpu(s->roots.front()) - main0[i]) / minutes;
        for (const auto& [name, cpu] : ThreadsCpu(s->roots.front()))
            s->threads[name] = (cpu - threads0[i][name]) / minutes;
        if (s->hide && !s->hidden)
            std::printf("%s: the window of %s could not be hidden\n", what, qPrintable(s->prog));
    }
    return std::none_of(sides.begin(), sides.end(), [](TSide* s) { return s->hide && !s->hidden; });
}

// One row of one run, and the key of its medians.
struct TSample {
    double ours = -1;       // Kelvoro's tree
    double theirs = -1;     // the peer's tree
    double own = -1;        // Kelvoro without its encoder
    double floor = -1;      // the least capture of the same source costs
    double mainThread = -1; // Kelvoro's main thread
};

struct TRow {
    std::string work;
    std::string peer;
    std::string floor;
    std::string window; // "shown" or "hidden"
    std::vector<TSample> runs;
};

class TTable {
public:
    void Add(const std::string& work, const std::string& peer, const std::string& floor, const std::string& window,
             const TSample& s)
    {
        for (TRow& r : rows_) {
            if (r.work == work && r.window == window) {
                r.runs.push_back(s);
                return;
            }
        }
        rows_.push_back({work, peer, floor, window, {s}});
    }

    // Prints the medians; false when a row has a run that was not measured.
    bool Print() const
    {
        std::printf("  %-38s %-7s %-17s %8s %8s %6s  %-20s %8s %8s %6s %8s\n", "work", "window", "peer", "Kelvoro",
                    "peer", "ratio", "floor", "own", "floor", "own/fl", "main");
        bool ok = true;
        for (const TRow& r : rows_) {
            const bool measured = std::all_of(r.runs.begin(), r.runs.end(),
                                              [](const TSample& s) { return s.ours >= 0 && s.theirs > 0; });
            if (!measured) {
                std::printf("  %-38s %-7s %-17s not measured\n", r.work.c_str(), r.window.c_str(), r.peer.c_str());
                ok = false;
                continue;
            }
            auto median = [&r](double TSample::*field) {
                std::vector<double> v;
                for (const TSample& s : r.runs)
                    v.push_back(s.*field);
                return Median(v);
            };
            const double ours = median(&TSample::ours), theirs = median(&TSample::theirs);
            std::printf("  %-38s %-7s %-17s %8.3f %8.3f %6.2f", r.work.c_str(), r.window.c_str(), r.peer.c_str(), ours,
                        theirs, ours / theirs);
            const double own = median(&TSample::own), floor = median(&TSample::floor);
            if (own >= 0 && floor > 0)
                std::printf("  %-20s %8.3f %8.3f %6.2f", r.floor.c_str(), own, floor, own / floor);
            else if (own >= 0)
                std::printf("  %-20s %8.3f %8s %6s", "", own, "", "");
            const double main = median(&TSample::mainThread);
            if (main >= 0)
                std::printf(" %8.3f", main);
            std::printf("\n");
        }
        return ok;
    }

private:
    std::vector<TRow> rows_;
};

// Starts the program and waits for its first recorded byte below folder;
// milliseconds from the start, or -1.
double FirstByteMs(TChildren& children, const Args& args, const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    if (!children.Start(args))
        return -1;
    if (!Wait([&] { return HasRecorded(folder); }, 30000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

// Holds the test-run lock for the benchmark's life; false when it cannot.
bool TakeRunLock()
{
    if (qgetenv("KELVORO_TEST_RUN_LOCK_HELD") == "1")
        return true;
    const int fd = open(kRunLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true; // kept open (and locked) until the process ends
    std::printf("side_by_side_bench: waiting for %s (a test run holds it)\n", kRunLock);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR || Stopped()) {
            close(fd);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a file
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    // Which rows to measure: a comma-separated list of jack, pulse, stream and
    // start; all of them unless given.
    const QStringList rows = argc > 3 ? QString::fromLocal8Bit(argv[3]).split(QLatin1Char(','))
                                      : QStringList{"jack", "pulse", "stream", "start"};
    const auto measures = [&rows](const char* row) { return rows.contains(QLatin1String(row)); };
    for (const QString& row : rows) {
        if (row != QLatin1String("jack") && row != QLatin1String("pulse") && row != QLatin1String("stream")
            && row != QLatin1String("start")) {
            std::printf("side_by_side_bench: no row named \"%s\" (jack, pulse, stream, start)\n", qPrintable(row));
            return 1;
        }
    }
    // No SA_RESTART: a stop signal also ends a wait for the lock.
    struct sigaction sa = {};
    sa.sa_handler = &OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    for (const char* tool : {"rotter", "parec", "pactl", "lame", "flac", "ffmpeg", "jackd", "jack_simple_client",
                             "jack_lsp", "jack_connect", "Xvfb"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            std::printf("side_by_side_bench: %s is not installed (scripts/install-deps installs it)\n", tool);
            return 1;
        }
    }
    if (!TakeRunLock()) {
        std::printf("side_by_side_bench: cannot take %s\n", kRunLock);
        return 1;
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

    TChildren sources; // the players, the private JACK server and X display, ended last
    TXDisplay x(sources);
    if (!x.Valid()) {
        std::printf("side_by_side_bench: the private Xvfb display did not come up\n");
        return 1;
    }
    const std::map<QByteArray, QByteArray> hiddenEnv = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.Name()}};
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
    if (!Wait([] { return Output({"jack_lsp"}).has_value(); }, 10000)) {
        std::printf("side_by_side_bench: the JACK dummy server did not come up\n");
        return 1;
    }
    sources.Start({"jack_simple_client"});
    QByteArray tonePorts;
    if (!Wait(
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
    TTable table;
    int n = 0;
    // A folder of its own for each side of each row.
    auto folder = [&](const char* name) {
        const QString f = base.filePath(QStringLiteral("%1-%2").arg(++n).arg(QLatin1String(name)));
        QDir().mkpath(f);
        return f;
    };
    // Two copies of Kelvoro: its window shown, and hidden.
    auto kelvoros = [&](TChildren& run, TKelvoroSetup setup, bool records) {
        std::vector<TSide> two;
        for (const bool hide : {false, true}) {
            setup.trayOnly = hide;
            const QString prog = folder(hide ? "kelvoro-hidden" : "kelvoro");
            TSide side{{}, records ? prog + QStringLiteral("/rec") : QString(), prog, hide};
            side.roots = {run.Start({MakeKelvoro(prog, setup).toStdString()}, -1, -1,
                                    hide ? hiddenEnv : std::map<QByteArray, QByteArray>())};
            two.push_back(side);
        }
        return two;
    };
    auto printThreads = [](const TSide& s) {
        for (const auto& [name, cpu] : s.threads)
            if (cpu >= 0.0005)
                std::printf(" %s %.3f", qPrintable(name), cpu);
        std::printf("\n");
    };
    auto add = [&](const char* work, const char* peer, const char* floorName, const std::vector<TSide>& ours,
                   const TSide& theirs, double floor) {
        for (const TSide& s : ours) {
            table.Add(work, peer, floorName, s.hide ? "hidden" : "shown",
                      {s.tree, theirs.tree, s.own, floor, s.mainThread});
            // Where this run's own share went, by thread (the main thread
            // carries the program's name).
            std::printf("  %s, window %s: own %.3f, floor %.3f; threads:", work, s.hide ? "hidden" : "shown", s.own,
                        floor);
            printThreads(s);
        }
    };

    std::vector<double> startOurs, startTheirs;
    for (int i = 0; i < runs && !Stopped(); ++i) {
        std::printf("run %d of %d: load average %s\n", i + 1, runs, qPrintable(LoadAverage()));
        // JACK, with idle copies and the bare client over the same time.
        if (measures("jack")) {
            TChildren run;
            TSide rotter{{}, folder("rotter"), {}};
            rotter.roots = {run.Start({"rotter", "-j", "-n", "rotter_side", "-f", "mp3", "-b", "128", "-c", "2", "-L",
                                       "flat", rotter.folder.toStdString()})};
            Wait([] { return Output({"jack_lsp"}).value_or(QByteArray()).contains("rotter_side:"); }, 10000);
            Run({"jack_connect", "jack_simple_client:output1", "rotter_side:left"});
            Run({"jack_connect", "jack_simple_client:output2", "rotter_side:right"});
            std::vector<std::unique_ptr<BareJackClient>> bare;
            std::vector<const BareJackClient*> bareClients;
            auto openBare = [&](std::initializer_list<const char*> names) {
                for (const char* name : names) {
                    bare.push_back(std::make_unique<BareJackClient>("jack_simple_client:output1",
                                                                    "jack_simple_client:output2", name));
                    bareClients.push_back(bare.back().get());
                }
            };
            openBare({"BareJack1", "BareJack2"});
            std::vector<TSide> ours = kelvoros(run, jack, true);
            TKelvoroSetup idleSetup = jack;
            idleSetup.scheduled = false;
            std::vector<TSide> idle = kelvoros(run, idleSetup, false);
            // The other two once every copy's client has its ports.
            if (!Wait([] { return KelvoroJackClients() >= 4; }, 30000))
                std::printf("JACK: not every Kelvoro opened its ports\n");
            openBare({"BareJack3", "BareJack4"});
            const bool bareRunning =
                std::all_of(bare.begin(), bare.end(), [](const auto& b) { return b->Running(); });
            if (!bareRunning)
                std::printf("JACK: a bare client did not start\n");
            std::vector<double> bareCpu;
            Measure("JACK", {&ours[0], &ours[1], &idle[0], &idle[1], &rotter}, seconds, x, bareClients, &bareCpu);
            double floor = -1;
            if (bareRunning && bareCpu.size() == bare.size()) {
                std::printf("  bare JACK clients opened before Kelvoro: %.3f %.3f, after: %.3f %.3f\n", bareCpu[0],
                            bareCpu[1], bareCpu[2], bareCpu[3]);
                std::sort(bareCpu.begin(), bareCpu.end());
                floor = (bareCpu[1] + bareCpu[2]) / 2;
            }
            add("JACK 48 kHz stereo -> 128 kbit/s MP3", "rotter", "4 bare JACK clients", ours, rotter, floor);
            // The peer's capture in a process of its own, beside the bare
            // clients that share this benchmark's process.
            std::printf("  rotter's threads:");
            printThreads(rotter);
            add("idle (Auto on, nothing scheduled)", "rotter recording", "", idle, rotter, -1);
        }
        // The PulseAudio loopback into MP3 and into FLAC, with parec alone.
        for (const bool flac : {false, true}) {
            if (Stopped() || !measures("pulse"))
                break;
            TChildren run;
            TSide peer{{}, folder(flac ? "parec-flac" : "parec-lame"), {}};
            Args encoder = flac ? flacArgs : lameArgs;
            encoder.push_back(
                (peer.folder + (flac ? QStringLiteral("/out.flac") : QStringLiteral("/out.mp3"))).toStdString());
            if (flac)
                encoder.push_back("-");
            peer.roots = run.StartPipe(parec, encoder);
            TSide parecAlone{{run.Start(parec)}, {}, {}};
            TKelvoroSetup setup = pulse;
            if (flac)
                setup.encoder = QLatin1String(kFlac);
            std::vector<TSide> ours = kelvoros(run, setup, true);
            Measure(flac ? "PulseAudio FLAC" : "PulseAudio MP3", {&ours[0], &ours[1], &peer, &parecAlone}, seconds, x);
            add(flac ? "PulseAudio loopback -> FLAC" : "PulseAudio loopback -> 128 kbit/s MP3",
                flac ? "parec | flac" : "parec | lame", "parec alone", ours, peer, parecAlone.tree);
        }
        // The internet stream, with ffmpeg's copy of it.
        if (!Stopped() && measures("stream")) {
            TChildren run;
            const std::string url = QStringLiteral("http://127.0.0.1:%1%2").arg(kIcecastPort).arg(mount).toStdString();
            // The mount is there once the feeder connected.
            Wait([&] { return Output({"ffmpeg", "-nostdin", "-v", "error", "-t", "0.1", "-i", url, "-f", "null", "-"})
                              .has_value(); },
                 20000);
            TSide ffmpeg{{}, folder("ffmpeg"), {}};
            ffmpeg.roots = {run.Start({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-ar", "48000", "-ac", "2",
                                       "-c:a", "libmp3lame", "-b:a", "128k", "-joint_stereo", "0", "-f", "mp3",
                                       (ffmpeg.folder + QStringLiteral("/out.mp3")).toStdString()})};
            TSide copy{{}, folder("ffmpeg-copy"), {}};
            copy.roots = {run.Start({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-c", "copy", "-f", "mp3",
                                     (copy.folder + QStringLiteral("/out.mp3")).toStdString()})};
            TKelvoroSetup setup;
            setup.url = QString::fromStdString(url);
            std::vector<TSide> ours = kelvoros(run, setup, true);
            Measure("stream", {&ours[0], &ours[1], &ffmpeg, &copy}, seconds, x);
            add("internet stream -> 128 kbit/s MP3", "ffmpeg", "ffmpeg stream copy", ours, ffmpeg, copy.tree);
        }
        // From the start of the program to its first recorded byte, on the
        // JACK server, one after the other.
        if (!Stopped() && measures("start")) {
            {
                TChildren run;
                const QString prog = folder("kelvoro-start");
                const QString exe = MakeKelvoro(prog, jack);
                startOurs.push_back(FirstByteMs(run, {exe.toStdString()}, prog + QStringLiteral("/rec")));
            }
            {
                TChildren run;
                const QString f = folder("rotter-start");
                startTheirs.push_back(FirstByteMs(run,
                                                  {"rotter", "-j", "-a", "-n", "rotter_start", "-f", "mp3", "-b",
                                                   "128", "-c", "2", "-L", "flat", f.toStdString()},
                                                  f));
            }
        }
        std::printf("run %d of %d done: load average %s\n", i + 1, runs, qPrintable(LoadAverage()));
    }
    if (Stopped()) {
        std::printf("side_by_side_bench: stopped by signal %d\n", int(g_stopSignal));
        return 1;
    }

    std::printf("\nKelvoro beside its peers, %d s each, medians of %d runs (CPU-seconds per recorded minute of whole\n"
                "process trees; own: Kelvoro's process without its encoder; floor: the least capture of the same\n"
                "source costs; main: Kelvoro's main thread)\n",
                seconds, runs);
    bool ok = table.Print();
    const bool started = std::none_of(startOurs.begin(), startOurs.end(), [](double v) { return v < 0; })
                         && std::none_of(startTheirs.begin(), startTheirs.end(), [](double v) { return v < 0; });
    if (started && !startOurs.empty())
        std::printf("  %-38s %-7s %-17s %8.0f %8.0f %6.2f  (ms, median)\n", "exec -> first recorded byte", "shown",
                    "rotter", Median(startOurs), Median(startTheirs), Median(startOurs) / Median(startTheirs));
    else if (measures("start"))
        std::printf("  %-38s %-7s %-17s not measured\n", "exec -> first recorded byte", "shown", "rotter");
    std::printf("load average at the end: %s\n", qPrintable(LoadAverage()));
    return ok && started ? 0 : 1;
}
