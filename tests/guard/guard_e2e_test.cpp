// The real Kelvoro_guard watching and restarting a stand-in for Kelvoro
// (tests/guard/support/watchdog_peer.cpp) that uses the real watchdog client.
// Both run from a program folder with blanks and quotes in its name; the
// guard's waits are shortened through KELVORO_GUARD_TIMINGS.
#include "platform/os/process.h"
#include "platform/os/watchdog_socket.h"
#include "tests/guard/support/signing.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <thread>

using namespace kelvoro;
using namespace std::chrono_literals;
using test::ProcessRunning;
using test::ScopedEnv;
using test::WaitUntil;

namespace {

constexpr int kReplyMs = 300;
const std::string kTimings = "poll=100,reply=" + std::to_string(kReplyMs)
                             + ",ready=8000,settle=100,oldexit=8000,grace=300,restartexit=8000,pause=10,setup=20000";

std::string S(const QString& s)
{
    return s.toStdString();
}

bool HoldsASocket(pid_t pid)
{
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        if (::readlink(QFile::encodeName(fds + fd).constData(), target, sizeof target - 1) > 0
            && std::strncmp(target, "socket:", 7) == 0)
            return true;
    }
    return false;
}

class GuardE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base_.isValid());
        program_ = base_.filePath(QStringLiteral("prog 'x' \"y\""));
        data_ = base_.filePath(QStringLiteral("data dir")) + QLatin1Char('/');
        run_ = base_.filePath(QStringLiteral("run"));
        for (const QString& f : {program_, data_ + QStringLiteral("Temp")})
            ASSERT_TRUE(QDir().mkpath(f));
        ASSERT_EQ(::mkdir(QFile::encodeName(run_).constData(), 0700), 0);
        ASSERT_TRUE(QFile::copy(kelvoro::test::BuiltProgram("kelvoro_watchdog_peer"), Exe()));
        ASSERT_TRUE(QFile::copy(kelvoro::test::BuiltProgram("Kelvoro_guard"), Guard()));
        journal_ = data_ + QStringLiteral("journal.txt");
        env_.emplace_back("XDG_RUNTIME_DIR", S(run_));
        env_.emplace_back("KELVORO_GUARD_TIMINGS", kTimings);
        env_.emplace_back("KV_PEER_JOURNAL", S(journal_));
        env_.emplace_back("KV_PEER_LOCK", S(data_ + QStringLiteral("lock")));
        env_.emplace_back("KV_PEER_WATCHDOG", std::nullopt);
        env_.emplace_back("QT_QPA_PLATFORM", std::string("offscreen"));
        env_.emplace_back("DISPLAY", std::nullopt);
        env_.emplace_back("WAYLAND_DISPLAY", std::nullopt);
        // Not run as root, the guard asks the elevation program, which needs a
        // desktop's authentication agent: this one runs what it is given.
        const QString bin = base_.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(test::WriteFileBytes(bin + QStringLiteral("/pkexec"), "#!/bin/sh\nexec \"$@\"\n"));
        ASSERT_TRUE(QFile::setPermissions(bin + QStringLiteral("/pkexec"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        env_.emplace_back("PATH", S(bin) + ":" + qgetenv("PATH").toStdString());
    }

    void TearDown() override
    {
        // Nothing of a test outlives it: every peer and guard it saw ends.
        for (const QStringList& l : Journal()) {
            if (l.value(0) == QLatin1String("start"))
                Kill(l.value(1).toInt(), Exe());
            if (l.value(0) == QLatin1String("guard"))
                Kill(l.value(2).toInt(), Guard());
        }
        for (os::ChildProcess& c : children_) {
            c.Signal(SIGKILL);
            c.Wait(5000);
        }
    }

    static void Kill(pid_t pid, const QString& exe)
    {
        os::ForeignProcess p;
        if (pid > 1 && p.Open(pid, S(exe)) == 0) {
            p.Signal(SIGKILL);
            p.WaitExit(5000);
        }
    }

    QString Exe() const { return program_ + QStringLiteral("/Kelvoro"); }
    QString Guard() const { return program_ + QStringLiteral("/Kelvoro_guard"); }

    // The journal's lines, split into their fields.
    std::vector<QStringList> Journal() const
    {
        std::vector<QStringList> lines;
        for (const QByteArray& l : test::ReadFileBytes(journal_).split('\n')) {
            if (!l.isEmpty())
                lines.push_back(QString::fromUtf8(l).split(QLatin1Char('\t')));
        }
        return lines;
    }
    std::vector<QStringList> Lines(const char* kind) const
    {
        std::vector<QStringList> out;
        for (const QStringList& l : Journal()) {
            if (l.value(0) == QLatin1String(kind))
                out.push_back(l);
        }
        return out;
    }
    // Waits for a line of that kind from pid (any pid when 0).
    QStringList WaitLine(const char* kind, pid_t pid, std::chrono::milliseconds timeout = 20s)
    {
        QStringList found;
        WaitUntil(
            [&] {
                for (const QStringList& l : Lines(kind)) {
                    if (pid == 0 || l.value(1).toInt() == pid) {
                        found = l;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    // Waits for a peer started after the ones already known.
    QStringList WaitNewStart(size_t known, std::chrono::milliseconds timeout = 20s)
    {
        WaitUntil([&] { return Lines("start").size() > known; }, timeout);
        const auto starts = Lines("start");
        return starts.size() > known ? starts[known] : QStringList();
    }
    bool Logged(pid_t pid, const QString& text) const
    {
        for (const QStringList& l : Lines("log")) {
            if (l.value(1).toInt() == pid && l.value(2).contains(text))
                return true;
        }
        return false;
    }

    pid_t StartPeer(const std::vector<std::string>& args, bool watchdog)
    {
        ScopedEnv option("KV_PEER_WATCHDOG", watchdog ? std::optional<std::string>("1") : std::nullopt);
        std::vector<std::string> argv{S(Exe())};
        argv.insert(argv.end(), args.begin(), args.end());
        os::ChildProcess child;
        EXPECT_EQ(os::Spawn(argv, {}, child), 0);
        const pid_t pid = child.Pid();
        children_.push_back(std::move(child));
        return pid;
    }
    // A peer with the watchdog on and its guard running; returns both pids.
    std::pair<pid_t, pid_t> StartWatched()
    {
        const pid_t peer = StartPeer({}, true);
        const QStringList g = WaitLine("guard", peer);
        EXPECT_EQ(g.value(3), QStringLiteral("1")) << g.join(' ').toStdString();
        return {peer, g.value(2).toInt()};
    }
    // Closes a peer normally and checks that its guard ends with it.
    void CloseNormally(pid_t peer, pid_t guard)
    {
        const size_t starts = Lines("start").size();
        ASSERT_EQ(::kill(peer, SIGTERM), 0);
        EXPECT_FALSE(WaitLine("exit", peer).isEmpty());
        EXPECT_TRUE(WaitUntil([&] { return !ProcessRunning(guard); }));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Lines("start").size(), starts) << "nothing is restarted after a normal close";
    }

    // Runs the guard (or its copy) to its end; returns its standard error.
    QByteArray RunGuard(const QString& guard, const std::vector<std::string>& args, int* exitCode = nullptr)
    {
        std::vector<std::string> argv{S(guard)};
        argv.insert(argv.end(), args.begin(), args.end());
        os::SpawnOptions options;
        options.err = os::StdStream::Pipe;
        os::ChildProcess child;
        EXPECT_EQ(os::Spawn(argv, options, child), 0);
        // The program it starts inherits the pipe: read what is there once
        // the guard has ended, without waiting for the pipe's end.
        int status = -1;
        EXPECT_EQ(child.Wait(30000, &status), 0);
        QByteArray err;
        char buf[4096];
        ssize_t n;
        ::fcntl(child.StderrFd(), F_SETFL, O_NONBLOCK);
        while ((n = ::read(child.StderrFd(), buf, sizeof buf)) > 0)
            err.append(buf, int(n));
        if (exitCode)
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return err;
    }

    QTemporaryDir base_;
    QString program_, data_, run_, journal_;
    std::deque<ScopedEnv> env_;
    std::vector<os::ChildProcess> children_;
};

// ---- Watching ----------------------------------------------------------------

struct Fault {
    const char* name;
    int signal;
    bool stuck;  // no answer at all, rather than a gone or unhealthy program
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

class Restart : public GuardE2E, public ::testing::WithParamInterface<Fault> {};

TEST_P(Restart, BringsTheProgramBackOnceWithTheGuardAdoptedAndNeverTwoAtOnce)
{
    const Fault& fault = GetParam();
    const auto [first, guard] = StartWatched();
    ASSERT_GT(guard, 1);
    std::this_thread::sleep_for(300ms);  // a few good polls
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_EQ(::kill(first, fault.signal), 0);

    const QStringList start = WaitNewStart(1, 40s);
    const qint64 ms = elapsed.elapsed();
    ASSERT_FALSE(start.isEmpty());
    const pid_t second = start.value(1).toInt();
    EXPECT_EQ(start.value(2).toInt(), guard) << "started by the guard";
    EXPECT_EQ(start.mid(3), (QStringList{QStringLiteral("+?wdog_resume"), QString::number(guard)}));
    const QStringList adopted = WaitLine("guard", second);
    EXPECT_EQ(adopted.value(2).toInt(), guard);
    EXPECT_EQ(adopted.value(4), QStringLiteral("1")) << "the new one adopts the guard and starts none";
    EXPECT_FALSE(ProcessRunning(first));
    EXPECT_TRUE(Lines("locked-out").empty()) << "the new one never met the old one";
    // A stuck program is given its 21 unanswered polls first. That a gone one
    // is met at once is a rule of the watch loop, checked in simulated time
    // (watch_loop_test): here on a busy machine the restart's real time says
    // nothing about it.
    if (fault.stuck) {
        EXPECT_GE(ms, 21 * kReplyMs) << "restarted only after 21 unanswered polls";
    }

    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Lines("start").size(), 2u);
    CloseNormally(second, guard);
}

INSTANTIATE_TEST_SUITE_P(Faults, Restart,
                         ::testing::Values(Fault{"KilledWithSigkill", SIGKILL, false},
                                           Fault{"Crashed", SIGHUP, false},
                                           Fault{"AnsweredZeroAfterAFatalError", SIGUSR1, false},
                                           Fault{"StoppedWithSigstop", SIGSTOP, true},
                                           Fault{"MainThreadHung", SIGUSR2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuardE2E, KilledGuardLeavesTheProgramRunningAndItSaysSo)
{
    const auto [peer, guard] = StartWatched();
    ASSERT_EQ(::kill(guard, SIGKILL), 0);
    EXPECT_TRUE(WaitUntil([&, peer = peer, guard = guard] {
        return Logged(peer, QStringLiteral("Watchdog error: Kelvoro_guard (process %1) has ended").arg(guard));
    }));
    EXPECT_TRUE(ProcessRunning(peer));
    ASSERT_EQ(::kill(peer, SIGTERM), 0);
    EXPECT_FALSE(WaitLine("exit", peer).isEmpty());
}

TEST_F(GuardE2E, SquatterAnsweringForTheProgramIsNotBelieved)
{
    // Slow polls leave time to put the squatter in place before the first.
    ScopedEnv slow("KELVORO_GUARD_TIMINGS", "poll=1500,reply=300,ready=8000,settle=100,oldexit=8000");
    const auto [peer, guard] = StartWatched();
    ASSERT_GT(guard, 1);
    // Another process of the user takes over the program's socket path and
    // answers "healthy" while the program itself is stuck.
    os::WatchdogServer squatter([] { return 1; });
    std::string folder;
    ASSERT_EQ(os::WatchdogSocketFolder(false, folder), 0);
    ASSERT_EQ(squatter.ListenAt(os::WatchdogSocketPath(folder, peer)), 0);
    ASSERT_EQ(::kill(peer, SIGSTOP), 0);
    QElapsedTimer elapsed;
    elapsed.start();
    // Believed, the squatter would hide the stuck program for 21 polls.
    const QStringList start = WaitNewStart(1, 30s);
    ASSERT_FALSE(start.isEmpty());
    EXPECT_LT(elapsed.elapsed(), 21 * 1800 / 2);
    EXPECT_FALSE(ProcessRunning(peer));
    EXPECT_EQ(WaitLine("guard", start.value(1).toInt()).value(4), QStringLiteral("1"));
    squatter.Close();
    CloseNormally(start.value(1).toInt(), guard);
}

TEST_F(GuardE2E, ResumeWithAPidThatIsNotOurGuardKillsNothing)
{
    os::ChildProcess stranger;
    ASSERT_EQ(os::Spawn({"sleep", "60"}, {}, stranger), 0);
    const pid_t peer = StartPeer({os::kResumeSwitch, std::to_string(stranger.Pid())}, true);
    const QStringList g = WaitLine("guard", peer);
    EXPECT_EQ(g.mid(2), (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));
    EXPECT_TRUE(Logged(peer, QStringLiteral("is not this program's watchdog")));
    ASSERT_EQ(::kill(peer, SIGTERM), 0);
    EXPECT_FALSE(WaitLine("exit", peer).isEmpty());
    EXPECT_TRUE(ProcessRunning(stranger.Pid()));
    stranger.Signal(SIGKILL);
    stranger.Wait(5000);
}

TEST_F(GuardE2E, WatchModeWithArgumentsThatNameNoProgram)
{
    // Nothing to watch: the guard ends at once and starts nothing.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"0", S(Exe())}, {"", S(Exe())},
                                                 {"4711"}}) {
        int code = -1;
        RunGuard(Guard(), args, &code);
        EXPECT_EQ(code, 0);
    }
    EXPECT_TRUE(Lines("start").empty());

    // A pid that is not a number, or one of another program: never
    // signalled; the program is started and watched.
    os::ChildProcess stranger;
    ASSERT_EQ(os::Spawn({"sleep", "60"}, {}, stranger), 0);
    for (const std::string& pid : {std::string("12ab"), std::to_string(stranger.Pid())}) {
        const size_t known = Lines("start").size();
        os::ChildProcess guard;
        ASSERT_EQ(os::Spawn({S(Guard()), pid, S(Exe())}, {}, guard), 0);
        const QStringList start = WaitNewStart(known);
        ASSERT_FALSE(start.isEmpty()) << pid;
        EXPECT_EQ(start.value(2).toInt(), guard.Pid()) << pid;
        EXPECT_EQ(start.mid(3), (QStringList{QStringLiteral("+?wdog_resume"), QString::number(guard.Pid())})) << pid;
        EXPECT_EQ(WaitLine("guard", start.value(1).toInt()).value(4), QStringLiteral("1")) << pid;
        CloseNormally(start.value(1).toInt(), guard.Pid());
        guard.Wait(5000);
    }
    EXPECT_TRUE(ProcessRunning(stranger.Pid()));
    stranger.Signal(SIGKILL);
    stranger.Wait(5000);
}

TEST_F(GuardE2E, GuardEndsWithTheSessionAndStartsNothingIntoIt)
{
    for (const bool removeRuntime : {false, true}) {
        // Named in the runtime folder, or by a path outside it that stays.
        const std::string socket = removeRuntime ? S(base_.filePath(QStringLiteral("wayland-abs"))) : S(run_) + "/wayland-kv";
        test::LocalListener display(socket, 512);
        ASSERT_TRUE(display.Listening());
        ScopedEnv wayland("WAYLAND_DISPLAY", removeRuntime ? socket : std::string("wayland-kv"));
        const size_t known = Lines("start").size();
        const pid_t peer = StartPeer({}, true);
        const QStringList g = WaitLine("guard", peer);
        const pid_t guard = g.value(2).toInt();
        ASSERT_GT(guard, 1);
        // Once it holds a connection to the program, the guard has read its
        // session and polls.
        EXPECT_TRUE(WaitUntil([&] { return HoldsASocket(guard); }));

        // The user logs out: the display server ends, or the runtime
        // folder goes, and the program with them.
        if (removeRuntime) {
            ASSERT_TRUE(QDir(run_).removeRecursively());
        } else {
            display.Stop();
        }
        ::kill(peer, SIGKILL);
        EXPECT_TRUE(WaitUntil([&] { return !ProcessRunning(guard); }, 5s)) << removeRuntime;
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Lines("start").size(), known + 1) << removeRuntime;
        if (removeRuntime) {
            ASSERT_EQ(::mkdir(QFile::encodeName(run_).constData(), 0700), 0);
        }
    }
}

// ---- Restart modes -------------------------------------------------------------

enum class SetupFile { None, Signed, Unsigned };

struct RestartCase {
    const char* name;
    const char* mode;
    bool running;          // a program is running; else the pid is not a number
    bool closesItself;     // it ends by itself soon after the guard starts
    SetupFile setup;
    bool setupRuns;
    const char* box;       // expected on standard error, or nullptr
};

void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << c.name;
}

class RestartMode : public GuardE2E, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartMode, WaitsForOrEndsTheProgramRunsTheSetupAndStartsItAgain)
{
    const RestartCase& c = GetParam();
    const test::Key key = test::NewKey("ED25519");
    ASSERT_TRUE(test::WriteFileBytes(program_ + QStringLiteral("/update.pub"), test::PublicPem(key.get())));
    const QString setup = data_ + QStringLiteral("Temp/Kelvoro_setup");
    const QByteArray script = "#!/bin/sh\nprintf 'setup\\t%s\\t%s\\n' \"$1\" \"$2\" >> \"$KV_PEER_JOURNAL\"\n";
    if (c.setup != SetupFile::None) {
        ASSERT_TRUE(test::WriteFileBytes(setup, script));
        ASSERT_TRUE(QFile::setPermissions(setup, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(test::WriteFileBytes(setup + QStringLiteral(".sig"),
                                         test::Sign(key.get(), c.setup == SetupFile::Signed ? script : "other")));
    }
    // The update runs the guard's copy from the data folder.
    const QString copy = data_ + QStringLiteral("Kelvoro_guard_c");
    ASSERT_TRUE(QFile::copy(Guard(), copy));

    pid_t old = 0;
    if (c.running) {
        old = StartPeer({}, false);
        ASSERT_FALSE(WaitLine("guard", old).isEmpty());
    }
    std::thread closer([&] {
        if (c.closesItself) {
            std::this_thread::sleep_for(200ms);
            ::kill(old, SIGTERM);
        }
    });
    const QByteArray err =
        RunGuard(copy, {c.mode, c.running ? std::to_string(old) : "not-a-pid", S(Exe()), S(data_)});
    closer.join();

    // The program is started again, without arguments, once the old one has
    // ended: after its own exit or the guard's kill, and after the setup.
    const QStringList again = WaitNewStart(c.running ? 1 : 0);
    ASSERT_FALSE(again.isEmpty());
    EXPECT_EQ(again.size(), 3) << again.join(' ').toStdString();

    const std::vector<QStringList> journal = Journal();
    auto at = [&](const char* kind, pid_t pid = 0) {
        for (size_t i = 0; i < journal.size(); ++i) {
            if (journal[i].value(0) == QLatin1String(kind) && (pid == 0 || journal[i].value(1).toInt() == pid))
                return int(i);
        }
        return -1;
    };
    const int setupAt = at("setup");
    EXPECT_EQ(setupAt >= 0, c.setupRuns) << err.toStdString();
    if (c.setupRuns) {
        EXPECT_EQ(journal[size_t(setupAt)].mid(1),
                  (QStringList{QStringLiteral("/SILENT"), QStringLiteral("/DIR=") + program_}));
    }
    if (c.box) {
        EXPECT_TRUE(err.contains(c.box)) << err.toStdString();
    } else {
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }

    const int againAt = at("start", again.value(1).toInt());
    if (c.running) {
        EXPECT_FALSE(ProcessRunning(old));
        EXPECT_EQ(at("exit", old) >= 0, c.closesItself) << "ended by itself, or by the guard";
        EXPECT_LT(std::max(at("exit", old), setupAt), againAt);
        if (c.setupRuns) {
            EXPECT_LT(at("exit", old), setupAt) << "the setup runs once the program has ended";
        }
    }
    EXPECT_TRUE(Lines("locked-out").empty());
    ASSERT_EQ(::kill(again.value(1).toInt(), SIGTERM), 0);
    EXPECT_FALSE(WaitLine("exit", again.value(1).toInt()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RestartMode,
    ::testing::Values(
        RestartCase{"RestartEndsAProgramThatDoesNotEndByItself", "--restart", true, false, SetupFile::None, false,
                    nullptr},
        RestartCase{"RestartWithAPidThatIsNotANumber", "--restart", false, false, SetupFile::None, false, nullptr},
        RestartCase{"ReinstallRunsTheSignedSetupAfterTheProgramEnded", "--restart_reinstall", true, true,
                    SetupFile::Signed, true, nullptr},
        RestartCase{"ReinstallRefusesASetupWithABadSignature", "--restart_reinstall", true, true,
                    SetupFile::Unsigned, false, "Update: Unable to start installer."},
        RestartCase{"ReinstallWithoutASetup", "--restart_reinstall", true, true, SetupFile::None, false,
                    "Update: Unable to start installer."},
        RestartCase{"OtherRestartOnlyWaits", "--restart_later", true, true, SetupFile::Signed, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuardE2E, FailedFinalStartIsShown)
{
    const QString missing = program_ + QStringLiteral("/gone/Kelvoro");
    int code = -1;
    const QByteArray err = RunGuard(Guard(), {"--restart", "not-a-pid", S(missing)}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(err.contains(("Error: Unable to restart " + missing + " (System Error.  Code: 2.").toUtf8()))
        << err.toStdString();
}

} // namespace
