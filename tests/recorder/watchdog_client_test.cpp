/*
 * These tests drive WatchdogClient with real processes: the fixture puts a small shell script in
 * the guard's place, and the tests read from the files it leaves how it was started. A test makes
 * a client, calls Listen and then mostly Start, and checks process ids, whether processes still
 * run, and the text that reached the log. The global Log, the ping reply and XDG_RUNTIME_DIR are
 * shared by the whole process, so SetUp and TearDown set and reset them around each test.
 * Processes a test may leave behind go into strays_, which TearDown kills.
 */
#include "recorder/watchdog_client.h"

#include "core/log/program_log.h"
#include "platform/os/process.h"
#include "platform/os/watchdog_socket.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace kelvoro;
using test::ProcessRunning;
using test::ReadFileBytes;
using test::ScopedEnv;
using test::WaitUntil;

namespace {

class LinesView : public TLogView {
public:
    QStringList lines;
    void AppendLogLine(const QString& line, bool) override { lines << line; }
    // Matches part of a line, so a test names only the telling words of a message.
    bool Has(const QString& text) const
    {
        for (const QString& l : lines) {
            if (l.contains(text))
                return true;
        }
        return false;
    }
};

// A program folder with blanks and quotes in its name whose "guard" writes
// the arguments and folder it was started with beside itself and sleeps.
class Client : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base_.isValid());
        // Blanks and quotes would break a start that went through a shell or one joined command
        // line.
        program_ = base_.filePath(QStringLiteral("prog dir \"q\""));
        // Ends in a slash because the tests append file names to it directly.
        data_ = base_.filePath(QStringLiteral("data")) + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(program_));
        ASSERT_TRUE(QDir().mkpath(data_));
        ASSERT_TRUE(QDir().mkpath(base_.filePath(QStringLiteral("run"))));
        // The socket folder is looked for under this variable, so it must point into the temporary
        // folder before a test calls Listen.
        runtime_.emplace("XDG_RUNTIME_DIR", base_.filePath(QStringLiteral("run")).toStdString());
        WriteGuard(program_ + QStringLiteral("/Kelvoro_guard"));
        log_ = std::make_unique<TKVLog>(&view_, base_.filePath(QStringLiteral("Log.txt")));
        Log = log_.get();
    }
    void TearDown() override
    {
        // The global pointer goes first, so that nothing can log through it once the log is
        // destroyed.
        Log = nullptr;
        log_.reset();
        // The ping test leaves the reply at 0; without this a later test in the same process would
        // start out unhealthy.
        SetWatchdogPingReply(1);
        // A process that can't be opened is passed over, so tests may list guards they expect to
        // have ended already.
        for (pid_t pid : strays_) {
            os::ForeignProcess p;
            if (p.Open(pid) == 0)
                p.Signal(SIGKILL);
        }
    }
    // The file names carry the script's own name, so a copy under another name leaves its own pid
    // and argument files. The arguments are written last: once they are there, the pid and folder
    // files are complete too. The exec keeps the pid, so the number written is also that of the
    // sleeping process.
    static void WriteGuard(const QString& path)
    {
        ASSERT_TRUE(test::WriteFileBytes(path, "#!/bin/sh\n"
                                               "d=$(dirname \"$0\")\n"
                                               "echo $$ > \"$d/pid-$(basename \"$0\").txt\"\n"
                                               "pwd > \"$d/cwd.txt\"\n"
                                               "printf '%s\\n' \"$@\" > \"$d/args-$(basename \"$0\").txt\"\n"
                                               "exec sleep 60\n"));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The shell creates the file before printf fills it, hence the wait for content and not just
    // for existence. Some tests call this only to be sure that the script has done its writing.
    QByteArray GuardArgs(const QString& folder, const char* name = "Kelvoro_guard")
    {
        const QString file = folder + QStringLiteral("/args-") + QLatin1String(name) + QStringLiteral(".txt");
        WaitUntil([&] { return QFile::exists(file) && !ReadFileBytes(file).isEmpty(); }, std::chrono::seconds(5));
        return ReadFileBytes(file);
    }
    // The program's own path stands first, as in argv; the guard is expected to receive it after
    // the process id.
    std::vector<std::string> Args(std::initializer_list<std::string> rest) const
    {
        std::vector<std::string> a{os::OwnExecutable()};
        a.insert(a.end(), rest);
        return a;
    }
    pid_t Sleeper(const char* program = "sleep")
    {
        os::ChildProcess child;
        EXPECT_EQ(os::Spawn({program, "60"}, {}, child), 0);
        const pid_t pid = child.Pid();
        // The process must outlive the local ChildProcess; from here on only strays_ keeps track
        // of it.
        child.Detach();
        strays_.push_back(pid);
        return pid;
    }

    QTemporaryDir base_;
    QString program_, data_;
    // Optional because its value needs the path of base_ and is set only in SetUp.
    std::optional<ScopedEnv> runtime_;
    // log_ gets a pointer to this view, so it is declared before log_ and destroyed after it.
    LinesView view_;
    std::unique_ptr<TKVLog> log_;
    std::vector<pid_t> strays_;
};

TEST_F(Client, StartsTheGuardWithAnArgumentListAndEndsItThroughItsPidfd)
{
    WatchdogClient client;
    ASSERT_TRUE(client.Listen());
    client.Start(Args({}), true, program_);
    const pid_t guard = client.GuardProcessId();
    ASSERT_GT(guard, 1);
    // Noted at once, so that a failed check further down does not leave the process sleeping.
    strays_.push_back(guard);
    EXPECT_TRUE(client.GuardRunning());
    // One argument per line: process 4711 expects "4711", then the path of its own executable, and
    // nothing more.
    EXPECT_EQ(GuardArgs(program_), QByteArray::number(::getpid()) + "\n" + QByteArray(os::OwnExecutable().c_str()) + "\n");
    EXPECT_EQ(ReadFileBytes(program_ + QStringLiteral("/cwd.txt")), program_.toUtf8() + "\n");
    client.Start(Args({}), true, program_);
    EXPECT_EQ(client.GuardProcessId(), guard) << "never a second guard";

    client.Stop();
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRunning(guard); }));
    EXPECT_EQ(client.GuardProcessId(), guard);  // keeps its value
    EXPECT_FALSE(client.GuardRunning());
    // Delivers what is still queued about the guard's end, so that a wrongly logged error would
    // show before the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(view_.Has(QStringLiteral("Watchdog error")));  // our own stop is no error
}

TEST_F(Client, GuardThatEndsUnexpectedlyIsLoggedAndTheProgramGoesOn)
{
    WatchdogClient client;
    ASSERT_TRUE(client.Listen());
    client.Start(Args({}), true, program_);
    const pid_t guard = client.GuardProcessId();
    ASSERT_GT(guard, 1);
    GuardArgs(program_);
    // Killed past the client, without Stop, so the client has to take this end as unexpected.
    ASSERT_EQ(::kill(guard, SIGKILL), 0);
    EXPECT_TRUE(WaitUntil([&] { return view_.Has(QStringLiteral("Watchdog error: Kelvoro_guard (process %1) has ended").arg(guard)); }));
    EXPECT_FALSE(ProcessRunning(guard));  // reaped
    EXPECT_FALSE(client.GuardRunning());
    EXPECT_TRUE(client.Listening());
}

TEST_F(Client, ResumeAdoptsOnlyAProvenGuardStartsNoneAndKillsNothing)
{
    // A copy of sleep under the guard's name: the right executable, but not
    // the parent of this process.
    ASSERT_TRUE(QFile::remove(program_ + QStringLiteral("/Kelvoro_guard")));
    // A real binary is needed here: a running script shows its interpreter as its executable and
    // could not pass for the guard.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), program_ + QStringLiteral("/Kelvoro_guard")));
    const pid_t stranger = Sleeper();
    const pid_t lookalike = Sleeper(qPrintable(program_ + QStringLiteral("/Kelvoro_guard")));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Whether the refusal is logged; a missing or unreadable pid is turned down without that
        // message.
        bool logged;
    };
    // Each case lacks at least one part of the proof, which takes both the guard's executable and
    // being the parent. "47x11" must be refused as a whole and not read as 47.
    const Case cases[] = {
        {"a process of another program", Args({os::kResumeSwitch, std::to_string(stranger)}), true},
        {"the guard's executable, but not our parent", Args({os::kResumeSwitch, std::to_string(lookalike)}), true},
        {"our parent, but not the guard", Args({os::kResumeSwitch, std::to_string(::getppid())}), true},
        {"pid 1", Args({os::kResumeSwitch, "1"}), true},
        {"no pid", Args({os::kResumeSwitch}), false},
        {"a pid that is not a number", Args({os::kResumeSwitch, "47x11"}), false},
    };
    for (const Case& c : cases) {
        // Otherwise a message from the case before could satisfy this one.
        view_.lines.clear();
        WatchdogClient client;
        ASSERT_TRUE(client.Listen());
        client.Start(c.args, true, program_);
        // Zero also shows that a refused resume does not fall back to starting a new guard.
        EXPECT_EQ(client.GuardProcessId(), 0) << c.name;
        EXPECT_FALSE(client.GuardRunning()) << c.name;
        EXPECT_EQ(view_.Has(QStringLiteral("is not this program's watchdog")), c.logged) << c.name;
        client.Stop();
    }
    EXPECT_TRUE(ProcessRunning(stranger));
    EXPECT_TRUE(ProcessRunning(lookalike));
    EXPECT_TRUE(ProcessRunning(::getppid()));
}

TEST_F(Client, NoGuardIsStartedWhenTheSocketCannotListenOrTheOptionIsOff)
{
    {
        WatchdogClient client;
        ASSERT_TRUE(client.Listen());
        client.Start(Args({}), false, program_);
        EXPECT_EQ(client.GuardProcessId(), 0);
    }
    struct Case {
        const char* name;
        std::function<void(const QString& runtime)> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"socket folder open to others",
         [](const QString& r) { ::mkdir(QFile::encodeName(r + QStringLiteral("/kelvoro")).constData(), 0755); },
         "is open to other users"},
        {"runtime folder missing", [](const QString& r) { QDir(r).removeRecursively(); }, "cannot be used"},
    };
    for (const Case& c : cases) {
        // Six letters of the name tell the folders apart ("rt-socket", "rt-runtim"), so a new case
        // needs a different beginning.
        const QString runtime = base_.filePath(QStringLiteral("rt-") + QLatin1String(c.name).left(6));
        ASSERT_TRUE(QDir().mkpath(runtime));
        // Covers the fixture's value for this round only, and is declared before the client so
        // that it outlasts it.
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.toStdString());
        c.prepare(runtime);
        view_.lines.clear();
        WatchdogClient client;
        EXPECT_FALSE(client.Listen()) << c.name;
        client.Start(Args({}), true, program_);
        EXPECT_EQ(client.GuardProcessId(), 0) << c.name;
        // The script writes this file when it runs, so its absence backs up the zero process id.
        EXPECT_FALSE(QFile::exists(program_ + QStringLiteral("/args-Kelvoro_guard.txt"))) << c.name;
        EXPECT_TRUE(view_.Has(QStringLiteral("Watchdog error: "))) << c.name;
        EXPECT_TRUE(view_.Has(QLatin1String(c.reason))) << c.name << view_.lines.join('\n').toStdString();
        EXPECT_TRUE(view_.Has(QStringLiteral("Kelvoro runs without its watchdog"))) << c.name;
    }
}

TEST_F(Client, GuardThatCannotBeStartedIsLogged)
{
    ASSERT_TRUE(QFile::remove(program_ + QStringLiteral("/Kelvoro_guard")));
    WatchdogClient client;
    ASSERT_TRUE(client.Listen());
    client.Start(Args({}), true, program_);
    EXPECT_EQ(client.GuardProcessId(), 0);
    // Code 2 is ENOENT, as the guard's file was removed above.
    EXPECT_TRUE(view_.Has(QStringLiteral("Watchdog error: System Error.  Code: 2.")));
}

TEST_F(Client, PingIsAnsweredWithTheReplyFromAnyThread)
{
    WatchdogClient client;
    ASSERT_TRUE(client.Listen());
    os::ForeignProcess self;
    ASSERT_EQ(self.Open(::getpid()), 0);
    os::WatchdogPinger pinger;
    pinger.Watch(::getpid(), self.Pidfd());
    // The ping blocks in a thread of its own while this thread keeps its event loop turning, so
    // that the client living here can answer within the 2000 milliseconds.
    auto ping = [&] {
        auto done = std::async(std::launch::async, [&] { return pinger.Ping(2000); });
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done.get();
    };
    EXPECT_EQ(GetWatchdogPingReply(), 1);
    EXPECT_EQ(ping().outcome, os::PingOutcome::Healthy);
    // Joined before the next ping, so the new reply is certain to be in place.
    std::thread([] { SetWatchdogPingReply(0); }).join();  // the crash handler's thread
    const os::PingResult r = ping();
    EXPECT_EQ(r.outcome, os::PingOutcome::Unhealthy);
    EXPECT_EQ(r.reply, 0);
    client.CloseListener();
    // The process is still alive; a closed listener alone is enough for this outcome.
    EXPECT_EQ(ping().outcome, os::PingOutcome::Gone);
}

TEST_F(Client, UpdateHandOverStartsTheGuardCopyOrRestartsTheGuardWhenItFails)
{
    WatchdogClient client;
    ASSERT_TRUE(client.Listen());
    client.Start(Args({}), true, program_);
    const pid_t first = client.GuardProcessId();
    ASSERT_GT(first, 1);
    strays_.push_back(first);
    GuardArgs(program_);

    // An empty string means success; otherwise it holds the reason.
    EXPECT_EQ(client.HandOverToUpdate(program_, data_), QString());
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRunning(first); }));
    const QString copy = data_ + QStringLiteral("Kelvoro_guard_c");
    EXPECT_TRUE(QFileInfo(copy).isExecutable());
    EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(program_ + QStringLiteral("/Kelvoro_guard")));
    EXPECT_TRUE(QFile::exists(data_ + QStringLiteral("_tmp_restart")));
    EXPECT_EQ(QFileInfo(data_ + QStringLiteral("_tmp_restart")).size(), 0);
    // The copy gets the switch, the process id, the executable and the data folder, in this order.
    EXPECT_EQ(GuardArgs(data_, "Kelvoro_guard_c"), "--restart_reinstall\n" + QByteArray::number(::getpid()) + "\n"
                                                       + QByteArray(os::OwnExecutable().c_str()) + "\n"
                                                       + data_.toUtf8() + "\n");
    EXPECT_FALSE(client.GuardRunning());
    // The client no longer reports a guard here, so the copy's pid comes from the file it wrote
    // itself.
    strays_.push_back(ReadFileBytes(data_ + QStringLiteral("pid-Kelvoro_guard_c.txt")).trimmed().toInt());

    // A second try into a data folder that is gone fails, and the program
    // is watched again instead of running on unwatched.
    client.Start(Args({}), true, program_);
    const pid_t second = client.GuardProcessId();
    strays_.push_back(second);
    ASSERT_TRUE(QDir(data_).removeRecursively());
    EXPECT_NE(client.HandOverToUpdate(program_, data_), QString());
    // The second guard is ended even though the hand-over fails, so the guard found afterwards
    // must be a new process with another pid.
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRunning(second); }));
    const pid_t third = client.GuardProcessId();
    strays_.push_back(third);
    EXPECT_NE(third, second);
    EXPECT_TRUE(client.GuardRunning());
    client.Stop();
}

} // namespace
