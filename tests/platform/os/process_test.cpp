/*
 * Starts real programs such as sh, printf and sleep and checks what reached them and how they
 * ended. Spawn fills a ChildProcess, ReadAll drains its pipe to the end, and ExitCode then waits
 * for the exit status; reading comes first because a child that fills its pipe would block and
 * never exit. Failures come back as negative errno values, not as exceptions. ForeignProcess is
 * tried on processes that a ChildProcess still owns, so the test can end and collect them itself.
 */
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

using namespace kelvoro::os;

namespace {

// Returns only once every write end of the pipe is closed, so a write end left open in this
// process would hang the test. A read error ends the loop like the end of the data does, and
// whatever came before it is returned.
std::string ReadAll(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    return out;
}

// Gives the child ten seconds. A failed wait, a timeout and death by a signal all become -1, which
// no real exit code (0 to 255) can equal.
int ExitCode(ChildProcess& child)
{
    int status = 0;
    if (child.Wait(10000, &status) != 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Spawn, ArgumentsArriveOneByOneWithBlanksQuotesAndShellCharacters)
{
    // printf reuses its format for each further argument, so the five that follow it give five
    // lines, and the empty one shows as []. A shell in between would expand $HOME and the star or
    // drop the empty argument. The format arrives as a backslash and an n; printf itself makes the
    // line break.
    const std::vector<std::string> args = {"printf", "[%s]\\n", "a b", "\"quoted\"", "$HOME;*", "", "back\\slash"};
    SpawnOptions options;
    options.out = StdStream::Pipe;
    ChildProcess child;
    ASSERT_EQ(Spawn(args, options, child), 0);
    EXPECT_GT(child.Pidfd(), 0);
    EXPECT_EQ(ReadAll(child.StdoutFd()), "[a b]\n[\"quoted\"]\n[$HOME;*]\n[]\n[back\\slash]\n");
    EXPECT_EQ(ExitCode(child), 0);
}

TEST(Spawn, PipesConnectStandardInputAndErrorAndNothingElseIsInherited)
{
    SpawnOptions options;
    options.in = StdStream::Pipe;
    options.out = StdStream::Pipe;
    options.err = StdStream::Pipe;
    ChildProcess child;
    // ls of the child's own descriptor table: 0, 1, 2 and the one ls opens to list it.
    ASSERT_EQ(Spawn({"sh", "-c", "cat; ls /proc/self/fd | wc -l; echo oops >&2"}, options, child), 0);
    const char text[] = "through stdin\n";
    // The 14 characters go without the terminating NUL, which sizeof counts as the 15th.
    ASSERT_EQ(::write(child.StdinFd(), text, sizeof text - 1), ssize_t(sizeof text - 1));
    // cat ends only at the end of its input. With this end still open, ls would not run and the
    // read below would not return.
    child.CloseStdin();
    const std::string out = ReadAll(child.StdoutFd());
    EXPECT_EQ(out.substr(0, sizeof text - 1), text);
    // sh's own descriptors: 0-2, plus the one ls opens; sh itself may hold one more.
    const int count = std::stoi(out.substr(sizeof text - 1));
    EXPECT_LE(count, 5);
    // Read after standard output has ended; five bytes fit in the pipe's buffer, so sh cannot
    // block on them meanwhile.
    EXPECT_EQ(ReadAll(child.StderrFd()), "oops\n");
    EXPECT_EQ(ExitCode(child), 0);
}

TEST(Spawn, ANewSessionLeavesTheParentsSessionAndProcessGroup)
{
    for (const bool newSession : {false, true}) {
        SpawnOptions options;
        options.out = StdStream::Pipe;
        options.newSession = newSession;
        ChildProcess child;
        // The session and process group of sh itself (fields 6 and 5 of /proc/<pid>/stat).
        ASSERT_EQ(Spawn({"sh", "-c", "cut -d' ' -f5,6 /proc/$$/stat"}, options, child), 0);
        std::istringstream ids(ReadAll(child.StdoutFd()));
        pid_t group = 0, session = 0;
        // cut prints fields in the order of the file, not of the list, so the group (field 5)
        // comes before the session (field 6).
        ids >> group >> session;
        EXPECT_EQ(ExitCode(child), 0);
        if (newSession) {
            EXPECT_EQ(session, child.Pid()) << "the child leads a session of its own";
            EXPECT_EQ(group, child.Pid());
        } else {
            EXPECT_EQ(session, ::getsid(0));
            EXPECT_EQ(group, ::getpgrp());
        }
    }
}

TEST(Spawn, GivenDescriptorsJoinTwoChildrenIntoAPipelineAndAMissingOneIsRefused)
{
    int fds[2];
    // Close-on-exec keeps stray copies of both ends out of the children. A reader that inherited
    // the write end would wait for itself and never see the end of its input.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    SpawnOptions first;
    first.out = StdStream::Fd;
    first.outFd = fds[1];
    SpawnOptions second;
    second.in = StdStream::Fd;
    second.inFd = fds[0];
    second.out = StdStream::Pipe;
    ChildProcess writer, reader;
    ASSERT_EQ(Spawn({"printf", "one\\ntwo\\n"}, first, writer), 0);
    ASSERT_EQ(Spawn({"tr", "a-z", "A-Z"}, second, reader), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    // This process has closed its own write end by now, so tr meets the end of its input as soon
    // as printf exits.
    EXPECT_EQ(ReadAll(reader.StdoutFd()), "ONE\nTWO\n");
    EXPECT_EQ(ExitCode(writer), 0);
    EXPECT_EQ(ExitCode(reader), 0);

    SpawnOptions missing;
    // The stream asks for a descriptor, but outFd keeps its default. Spawn has to notice this
    // before a child exists.
    missing.out = StdStream::Fd;
    ChildProcess none;
    EXPECT_EQ(Spawn({"true"}, missing, none), -EBADF);
    EXPECT_FALSE(none.Valid());
}

TEST(Spawn, ProgramsThatCannotStartGiveNegativeErrno)
{
    ChildProcess child;
    // A program that cannot be executed is reported by Spawn itself, not later through an exit
    // status as a shell does with 127.
    EXPECT_EQ(Spawn({"/nonexistent/kelvoro-program"}, {}, child), -ENOENT);
    EXPECT_FALSE(child.Valid());
    EXPECT_EQ(Spawn({"kelvoro-no-such-program-anywhere"}, {}, child), -ENOENT);
    EXPECT_EQ(Spawn({}, {}, child), -EINVAL);
    // The length of 3 keeps the NUL inside the string. Passed on as a C string the argument would
    // silently end after the a, so it is refused.
    EXPECT_EQ(Spawn({"echo", std::string("a\0b", 3)}, {}, child), -EINVAL);
    SpawnOptions noSearch;
    noSearch.searchPath = false;
    EXPECT_EQ(Spawn({"true"}, noSearch, child), -ENOENT) << "without PATH search a bare name is a relative path";
}

TEST(ChildProcess, KillThroughThePidfdOfAnEndedChildReachesNobody)
{
    ChildProcess child;
    ASSERT_EQ(Spawn({"true"}, {}, child), 0);
    const pid_t pid = child.Pid();
    EXPECT_EQ(ExitCode(child), 0);
    EXPECT_TRUE(child.HasExited());
    // Reaped: its pid may already belong to another process; nothing is sent.
    EXPECT_EQ(child.Signal(SIGKILL), -ESRCH);
    int status = 0;
    // The kernel hands out the status of a child once, so this one has to be kept from the first
    // wait.
    EXPECT_EQ(child.Wait(0, &status), 0) << "a second wait gives the same status";
    EXPECT_TRUE(WIFEXITED(status));
    (void)pid;

    // Ended but not reaped yet: the pidfd still names it, the signal is harmless.
    ChildProcess zombie;
    ASSERT_EQ(Spawn({"true"}, {}, zombie), 0);
    // Polls for up to 2 seconds (200 times 10 ms). HasExited must not reap the child, or the
    // signal below would give -ESRCH as it did above.
    for (int i = 0; i < 200 && !zombie.HasExited(); ++i)
        ::usleep(10000);
    ASSERT_TRUE(zombie.HasExited());
    EXPECT_EQ(zombie.Signal(SIGKILL), 0);
    EXPECT_EQ(ExitCode(zombie), 0) << "it ended on its own, not by the late signal";
}

TEST(ChildProcess, WaitTimesOutThenKillEndsTheChild)
{
    ChildProcess child;
    ASSERT_EQ(Spawn({"sleep", "30"}, {}, child), 0);
    EXPECT_FALSE(child.HasExited());
    EXPECT_EQ(child.Wait(50), -ETIMEDOUT);
    EXPECT_EQ(child.Signal(SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(child.Wait(5000, &status), 0);
    // The raw status is needed here, since ExitCode would turn a death by signal into -1.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ForeignProcess, NeverOpensPidOneAStrangerOrTheWrongProgram)
{
    ForeignProcess p;
    // To kill(), 0 and negative numbers mean whole process groups, and pid 1 is the init process,
    // so none of them may pass as a single process.
    EXPECT_EQ(p.Open(0), -EINVAL);
    EXPECT_EQ(p.Open(1), -EINVAL);
    EXPECT_EQ(p.Open(-5), -EINVAL);
    EXPECT_FALSE(p.Valid());

    ChildProcess sleeper;
    ASSERT_EQ(Spawn({"sleep", "30"}, {}, sleeper), 0);
    // The right program: opened, and its executable is the resolved path.
    const std::string exe = ProcessExecutable(sleeper.Pid());
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(p.Open(sleeper.Pid(), exe), 0);
    EXPECT_FALSE(p.HasExited());
    p.Close();
    // Another program at that pid: refused, nothing held.
    EXPECT_EQ(p.Open(sleeper.Pid(), "/usr/bin/true"), -ESRCH);
    EXPECT_FALSE(p.Valid());
    EXPECT_EQ(p.Signal(SIGKILL), -EBADF);
    EXPECT_FALSE(sleeper.HasExited());

    // A process of another user is refused even when it could be signalled.
    if (::getuid() == 0) {
        ChildProcess stranger;
        ASSERT_EQ(Spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "30"}, {}, stranger), 0);
        // setpriv changes the user first and then becomes sleep under the same pid. Opened before
        // that, the process could still belong to root and would not be refused.
        for (int i = 0; i < 200 && ProcessExecutable(stranger.Pid()).find("sleep") == std::string::npos; ++i)
            ::usleep(10000);
        EXPECT_EQ(p.Open(stranger.Pid()), -EPERM);
        stranger.Signal(SIGKILL);
        stranger.Wait(5000);
    }

    ASSERT_EQ(p.Open(sleeper.Pid()), 0);
    EXPECT_EQ(p.WaitExit(20), -ETIMEDOUT);
    EXPECT_EQ(p.Signal(SIGTERM), 0);
    EXPECT_EQ(p.WaitExit(5000), 0);
    EXPECT_TRUE(p.HasExited());
    sleeper.Wait(5000);
}

TEST(ProcessExecutable, NamesOurOwnProgramAndNothingForMissingPids)
{
    const std::string own = OwnExecutable();
    // Both sides are paths with links resolved, so starting the test through a link makes no
    // difference.
    EXPECT_EQ(own, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdString());
    EXPECT_EQ(ProcessExecutable(0), "");
    EXPECT_EQ(ProcessExecutable(-1), "");
}
