/*
 * Runs a WatchdogServer and a WatchdogPinger against each other, mostly inside this one process,
 * over a socket in a temporary runtime folder. The server answers from this thread's Qt event
 * loop, so PingWhile moves the ping to a worker and either pumps events here or stands still like
 * a stuck program. The pinger believes a listener only if it is the watched process, so Watch
 * needs a pid together with a pidfd of it, and the fixture holds one for the test process. Folder
 * and argument rules are checked first, then each ping outcome, then peers that break the
 * protocol.
 */
#include "platform/os/watchdog_socket.h"

#include "platform/os/process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace kelvoro::os;
using kelvoro::test::ScopedEnv;
using namespace std::chrono_literals;

namespace {

// Runs a ping on a worker while this (the server's) thread serves, or
// stands still as a stuck main thread would.
PingResult PingWhile(WatchdogPinger& pinger, int timeoutMs, bool serve)
{
    // The async policy forces a real thread. A deferred call would never report ready, and the
    // loop below would not end.
    auto done = std::async(std::launch::async, [&] { return pinger.Ping(timeoutMs); });
    // Waiting for 0 ms only asks for the state, which leaves this thread free to serve between two
    // looks.
    while (done.wait_for(0ms) != std::future_status::ready) {
        if (serve)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            std::this_thread::sleep_for(1ms);
    }
    return done.get();
}

// Pumps the event loop for a fixed time, for steps in which the server has to act while no ping is
// waiting: accepting a raw client, dropping it, or answering late.
void Serve(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Goes around the pinger so that a test can send any bytes it likes. The caller owns the returned
// descriptor and closes it; -1 means that nobody listens there.
int ConnectRaw(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts out zeroed and its last byte is never written, so the path stays
    // terminated. A longer path would be cut and lead nowhere.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each test gets an empty runtime folder of its own, so it cannot meet the socket of a running
// program. Members are destroyed in reverse order, so env_ goes before the folder it names.
class WatchdogSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime_.isValid());
        env_.emplace("XDG_RUNTIME_DIR", runtime_.path().toStdString());
        // A handle on the test process itself: server and watched program are the same process in
        // most of these tests, and the pinger wants its pidfd as proof.
        ASSERT_EQ(self_.Open(::getpid()), 0);
    }
    // Spells the expected folder out instead of asking WatchdogSocketFolder, which is what the
    // tests check.
    std::string Folder() const { return runtime_.path().toStdString() + "/kelvoro"; }

    QTemporaryDir runtime_;
    std::optional<ScopedEnv> env_;
    ForeignProcess self_;
};

TEST(WatchdogArguments, ReadByOneRuleForBothPrograms)
{
    struct Case {
        const char* name;
        std::vector<std::string> raw;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"argument 0 is the executable from the system", {"guard-as-typed"}, {"/real/exe"}},
        {"reading stops at the first empty argument", {"x", "1", "", "3"}, {"/real/exe", "1"}},
        {"blanks, quotes and backslashes are part of one argument",
         {"x", "4711", "/opt/my \"radio\" logger\\Kelvoro", "C:\\data\\"},
         {"/real/exe", "4711", "/opt/my \"radio\" logger\\Kelvoro", "C:\\data\\"}},
    };
    // In the second case x, 1, an empty string and 3 become /real/exe and 1: the first element
    // gives way to the given path, and the 3 is lost with the empty argument before it.
    for (const Case& c : cases)
        EXPECT_EQ(ReadProgramArguments(c.raw, "/real/exe"), c.expected) << c.name;
    EXPECT_EQ(ArgumentAt({"a", "b"}, 1), "b");
    // Index 2 is one past the end of two arguments. A missing argument reads as empty, so a caller
    // need not check the count first.
    EXPECT_EQ(ArgumentAt({"a", "b"}, 2), "");

    const std::vector<std::string> own = ProgramArguments();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own[0], OwnExecutable());
}

TEST(WatchdogArguments, ProcessIdsAreDecimalNumbersOrTheFallback)
{
    struct Case {
        const char* text;
        int32_t expected;
    };
    // The whole text has to be one decimal number with an optional sign; a blank, a prefix or a
    // trailing letter gives the fallback. 2147483647 still fits into 32 bits, while 2147483648
    // gives 1 and does not wrap to a negative number. A fallback of 1 also suits a pid, since
    // ForeignProcess refuses to open pid 1.
    const Case cases[] = {
        {"4711", 4711},   {"+12", 12},       {"-3", -3},          {"0", 0},           {"", 1},
        {"abc", 1},       {" 12", 1},        {"12 ", 1},          {"0x10", 1},        {"$1F", 1},
        {"12a", 1},       {"-", 1},          {"2147483647", INT32_MAX}, {"2147483648", 1},
        {"-2147483648", INT32_MIN},          {"99999999999999999999", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimal(c.text, 1), c.expected) << '"' << c.text << '"';
}

TEST_F(WatchdogSocket, FolderIsMadePrivateUnderTheRuntimeFolderOrAPrivateFallback)
{
    std::string folder;
    // Has to come before the creating call: it shows that asking with false leaves a missing
    // folder missing.
    EXPECT_EQ(WatchdogSocketFolder(false, folder), -ENOENT);  // only the server makes it
    ASSERT_EQ(WatchdogSocketFolder(true, folder), 0);
    EXPECT_EQ(folder, Folder());
    struct stat st{};
    // lstat looks at the entry itself, so a link to a private folder would not pass for one.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(WatchdogSocketPath(folder, 4711), folder + "/wd-4711.sock");

    QTemporaryDir tmp;
    // An unset variable and a relative path both count as having no runtime folder. The fallback
    // carries the user id in its name because users share the temporary folder.
    for (const std::optional<std::string>& runtime : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
        ScopedEnv noRuntime("XDG_RUNTIME_DIR", runtime);
        ScopedEnv tmpdir("TMPDIR", tmp.path().toStdString());
        ASSERT_EQ(WatchdogSocketFolder(true, folder), 0);
        EXPECT_EQ(folder, tmp.path().toStdString() + "/kelvoro-" + std::to_string(::getuid()));
    }
}

TEST_F(WatchdogSocket, FolderThatIsNotPrivateToThisUserIsRefusedWithAReason)
{
    struct Case {
        const char* name;
        // Spoils one thing in a fresh setup. The second path is where the socket folder would go;
        // nothing exists there yet.
        std::function<void(const std::string& runtime, const std::string& folder)> prepare;
        int expected;
        bool needsRoot;
    };
    // The link leads to a folder that is itself private (0700), so that case can fail only because
    // it is a link.
    const Case cases[] = {
        {"runtime folder missing", [](const std::string& r, const std::string&) { ::rmdir(r.c_str()); }, -ENOENT,
         false},
        {"runtime folder open to everyone", [](const std::string& r, const std::string&) { ::chmod(r.c_str(), 0777); },
         -EPERM, false},
        {"socket folder is a link",
         [](const std::string& r, const std::string& f) {
             ::mkdir((r + "/elsewhere").c_str(), 0700);
             ::symlink((r + "/elsewhere").c_str(), f.c_str());
         },
         -ENOTDIR, false},
        {"socket folder open to others", [](const std::string&, const std::string& f) { ::mkdir(f.c_str(), 0755); },
         -EACCES, false},
        {"socket folder of another user",
         [](const std::string&, const std::string& f) {
             ::mkdir(f.c_str(), 0700);
             // A failed ASSERT leaves only this lambda, not the test. Giving a folder away takes
             // root, hence the needsRoot flag of this case.
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         -EPERM, true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        QTemporaryDir base;
        const std::string runtime = base.path().toStdString() + "/run";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        c.prepare(runtime, runtime + "/kelvoro");
        std::string folder, reason;
        EXPECT_EQ(WatchdogSocketFolder(true, folder, &reason), c.expected) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;

        WatchdogServer server([] { return 1; });
        // Listen meets the same folder again and has to give the same error, so the first refusal
        // must not have repaired or replaced anything.
        EXPECT_EQ(server.Listen(&reason), c.expected) << c.name;
        EXPECT_FALSE(server.Listening()) << c.name;
        ::chmod(runtime.c_str(), 0700);
    }
}

TEST_F(WatchdogSocket, PathTooLongForALocalSocketIsRefused)
{
    // The socket address has room for 108 bytes on Linux, with the terminating NUL. The 100
    // letters and the 8 of /kelvoro reach that before the temporary folder and the file name are
    // added, while a folder of this name is still allowed.
    const std::string deep = runtime_.path().toStdString() + "/" + std::string(100, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    ScopedEnv env("XDG_RUNTIME_DIR", deep);
    WatchdogServer server([] { return 1; });
    std::string reason;
    EXPECT_EQ(server.Listen(&reason), -ENAMETOOLONG);
    EXPECT_NE(reason.find("too long"), std::string::npos);
}

TEST_F(WatchdogSocket, AnswersCarryTheReplyAndAClosedServerIsGone)
{
    // The server asks its callback again for each ping, so a new value here shows in the next
    // answer without a restart.
    std::atomic<int32_t> reply{1};
    WatchdogServer server([&] { return reply.load(); });
    WatchdogPinger pinger;
    pinger.Watch(::getpid(), self_.Pidfd());

    // The watched process is alive, yet without a socket to reach the outcome is Gone and not
    // TimedOut.
    EXPECT_EQ(PingWhile(pinger, 500, true).outcome, PingOutcome::Gone);  // nobody listens yet

    ASSERT_EQ(server.Listen(), 0);
    EXPECT_EQ(server.Path(), WatchdogSocketPath(Folder(), ::getpid()));
    PingResult r = PingWhile(pinger, 2000, true);
    EXPECT_EQ(r.outcome, PingOutcome::Healthy);
    EXPECT_EQ(r.reply, 1);

    reply = 0;
    r = PingWhile(pinger, 2000, true);
    EXPECT_EQ(r.outcome, PingOutcome::Unhealthy);
    EXPECT_EQ(r.reply, 0);
    reply = 7;
    // Other values travel unchanged; the reply is more than a yes or no.
    EXPECT_EQ(PingWhile(pinger, 2000, true).reply, 7);

    server.Close();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(WatchdogSocketPath(Folder(), ::getpid()))));
    // The pinger still holds its connection from before Close, so it has to notice that the other
    // end is gone.
    r = PingWhile(pinger, 2000, true);
    EXPECT_EQ(r.outcome, PingOutcome::Gone);
    EXPECT_FALSE(r.detail.empty());

    reply = 1;
    ASSERT_EQ(server.Listen(), 0);  // back again: the pinger reconnects
    EXPECT_EQ(PingWhile(pinger, 2000, true).outcome, PingOutcome::Healthy);
}

TEST_F(WatchdogSocket, LeftoverSocketAtOurPathIsReplacedAndAForeignOneLeftInPlaceOnClose)
{
    std::string folder;
    ASSERT_EQ(WatchdogSocketFolder(true, folder), 0);
    const std::string path = WatchdogSocketPath(folder, ::getpid());
    {
        WatchdogServer first([] { return 1; });
        ASSERT_EQ(first.Listen(), 0);
        WatchdogServer second([] { return 1; });
        // Both servers have the same pid and so the same path. A file left by a crashed run looks
        // just like this one, and binding to it would fail unless it is removed first.
        ASSERT_EQ(second.Listen(), 0);  // took the path over
        first.Close();                  // the file is second's now: stays
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
        WatchdogPinger pinger;
        pinger.Watch(::getpid(), self_.Pidfd());
        // Shows that the path leads to a server that still answers, not merely that some file is
        // there.
        EXPECT_EQ(PingWhile(pinger, 2000, true).outcome, PingOutcome::Healthy);
    }
    // The block above ended both servers, so this is the destructor of second removing its own
    // file without a call to Close.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
}

TEST_F(WatchdogSocket, ListenerThatIsNotTheWatchedProcessIsNotBelieved)
{
    // Another process of the user squats the watched program's path and
    // answers "healthy" for it.
    ChildProcess watched;
    ASSERT_EQ(Spawn({"sleep", "30"}, {}, watched), 0);
    std::string folder;
    ASSERT_EQ(WatchdogSocketFolder(true, folder), 0);
    WatchdogServer squatter([] { return 1; });
    // ListenAt takes the path as given, which lets this process listen under the pid of sleep.
    ASSERT_EQ(squatter.ListenAt(WatchdogSocketPath(folder, watched.Pid())), 0);

    WatchdogPinger pinger;
    pinger.Watch(watched.Pid(), watched.Pidfd());
    std::string why;
    // Connect is called directly because its reason tells a wrong listener from a missing one;
    // Ping reports both as Gone.
    EXPECT_FALSE(pinger.Connect(&why));
    EXPECT_NE(why.find("not by the watched process"), std::string::npos) << why;
    EXPECT_EQ(PingWhile(pinger, 500, true).outcome, PingOutcome::Gone);

    // A pid without a held process (none given, or ended) is never believed.
    pinger.Watch(::getpid(), -1);
    WatchdogServer own([] { return 1; });
    // Path, pid and listener all fit this time, so only the missing pidfd can be the cause. A bare
    // pid proves nothing, as it may have passed to another process.
    ASSERT_EQ(own.Listen(), 0);
    EXPECT_EQ(PingWhile(pinger, 500, true).outcome, PingOutcome::Gone);
    watched.Signal(SIGKILL);
    watched.Wait(5000);
    pinger.Watch(watched.Pid(), watched.Pidfd());
    // The squatter still listens at that path, but the process the pidfd stands for has ended.
    EXPECT_EQ(PingWhile(pinger, 500, true).outcome, PingOutcome::Gone);
}

TEST_F(WatchdogSocket, StuckServerTimesOutAndItsLateAnswerDoesNotCount)
{
    std::atomic<int32_t> reply{1};
    WatchdogServer server([&] { return reply.load(); });
    ASSERT_EQ(server.Listen(), 0);
    WatchdogPinger pinger;
    pinger.Watch(::getpid(), self_.Pidfd());
    // A first good answer makes the connection, so the timeouts below come from the silence of the
    // server and not from a failed connect.
    ASSERT_EQ(PingWhile(pinger, 2000, true).outcome, PingOutcome::Healthy);

    // The main thread is stuck: connected, but no answer.
    PingResult r = PingWhile(pinger, 150, false);
    EXPECT_EQ(r.outcome, PingOutcome::TimedOut);
    // A second ping leaves two requests waiting in the server's socket, so skipping a single late
    // answer would not be enough.
    r = PingWhile(pinger, 150, false);
    EXPECT_EQ(r.outcome, PingOutcome::TimedOut);

    // It wakes up and answers the two old pings, "unhealthy" this time; the
    // next ping must get its own answer, not one of those.
    reply = 0;
    // Both old pings are answered with 0 here. Taken for the answer to the next ping, either would
    // give Unhealthy, which is how a mix-up would show.
    Serve(200ms);
    reply = 1;
    r = PingWhile(pinger, 2000, true);
    EXPECT_EQ(r.outcome, PingOutcome::Healthy);
    EXPECT_EQ(r.reply, 1);
}

TEST_F(WatchdogSocket, PeersThatDoNotSpeakTheProtocolAreDropped)
{
    // A server closes a client that sends anything but pings.
    WatchdogServer server([] { return 1; });
    ASSERT_EQ(server.Listen(), 0);
    // A wrong word, a ping without a number, and 80 bytes with no line end, which the server must
    // not go on collecting.
    for (const std::string& junk : {std::string("HELLO\n"), std::string("PING x\n"), std::string(80, 'P')}) {
        const int fd = ConnectRaw(server.Path());
        ASSERT_GE(fd, 0);
        // The connection is accepted only while the event loop runs; without this pause the count
        // would still be 0.
        Serve(50ms);
        EXPECT_EQ(server.ConnectionCount(), 1u);
        ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
        Serve(100ms);
        EXPECT_EQ(server.ConnectionCount(), 0u) << junk;
        char c;
        // A read of 0 bytes is the end of the stream: the server has closed its side and sent
        // nothing back.
        EXPECT_EQ(::read(fd, &c, 1), 0) << junk;
        ::close(fd);
    }

    // A pinger takes a listener of the right process that answers nonsense,
    // or an answer to a ping it never sent, for a program that is not there.
    server.Close();
    // The second answer is well formed but names ping 99, the third has no number as its reply,
    // and the last never ends its line.
    for (const std::string& answer : {std::string("HELLO\n"), std::string("PONG 99 1\n"), std::string("PONG 1 x\n"),
                                      std::string(70, 'x')}) {
        std::string folder;
        ASSERT_EQ(WatchdogSocketFolder(true, folder), 0);
        const std::string path = WatchdogSocketPath(folder, ::getpid());
        ::unlink(path.c_str());
        kelvoro::test::LocalListener listener(path);
        ASSERT_TRUE(listener.Listening());
        // This listener needs no event loop, so it runs on a thread and the ping can be called
        // directly. It reads first, so that its answer follows a ping.
        std::thread peer([&] {
            const int c = ::accept(listener.Fd(), nullptr, nullptr);
            char buf[64];
            if (::read(c, buf, sizeof buf) > 0)
                (void)!::write(c, answer.data(), answer.size());
            // Holds the connection open for a while, so the pinger has to judge the answer itself
            // and not just a closed connection.
            std::this_thread::sleep_for(300ms);
            ::close(c);
        });
        WatchdogPinger pinger;
        pinger.Watch(::getpid(), self_.Pidfd());
        const PingResult r = pinger.Ping(2000);
        EXPECT_EQ(r.outcome, PingOutcome::Gone) << answer;
        // The thread uses listener and answer by reference, so it has to end before this pass of
        // the loop does.
        peer.join();
    }
}

} // namespace
