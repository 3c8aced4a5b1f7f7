// Start-up guards: one running copy per data folder, and ":defloopback".
#include "core/base/message_box.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "recorder/startup_guards.h"
#include "tests/recorder/support/recorder_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvoro;
using namespace kelvoro::test;
namespace tb = kelvoro::audio::testbackend;

namespace {

// Checks the single-instance lock between real processes and the replacement of ":defloopback" by
// a real device id. OtherCopy forks a child that tries to take the lock on a given data folder;
// its verdict comes back as the exit code, and the message box it would show as text through a
// pipe. The loopback test works on scripted devices instead. This descriptor is the pipe's write
// end and is set only in the child.
int g_boxFd = -1;

int PipeBox(const QString& text, const QString& caption, int flags)
{
    const QByteArray line = QStringLiteral("%1|%2|%3").arg(caption, text).arg(flags).toUtf8();
    [[maybe_unused]] ssize_t n = ::write(g_boxFd, line.constData(), size_t(line.size()));
    // Answers as if OK had been pressed, so the child never waits for a user.
    return IDOK;
}

// exitCode is 1 or 0 from the child's verdict, the negated signal number if it was killed, and
// stays -1 when no pipe could be made.
struct Outcome {
    int exitCode = -1;
    QString box;
};

// Runs CheckSingleInstance in another process on the given data folder;
// its exit code says whether it may run (1) or was refused (0).
Outcome OtherCopy(const QString& dataFolder, bool crashAfterLock = false)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ReleaseSingleInstance(); // the parent's descriptor, copied by fork: not this copy's lock
        g_boxFd = fds[1];
        SetMessageBoxPresenter(&PipeBox);
        DataFolder = dataFolder;
        const bool ok = CheckSingleInstance();
        // SIGKILL cannot be caught, so no clean-up code runs and the lock file stays behind.
        if (crashAfterLock)
            ::kill(::getpid(), SIGKILL);
        ::_exit(ok ? 1 : 0);
    }
    ::close(fds[1]);
    Outcome out;
    QByteArray box;
    char buf[256];
    ssize_t n;
    // Reads until the child's end of the pipe closes. The parent's own write end had to be closed
    // first, or read would never report the end.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        box.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    out.box = QString::fromUtf8(box);
    return out;
}

class StartupGuardsTest : public RecorderFixture {
protected:
    void TearDown() override
    {
        // The test process itself holds the lock, which would otherwise last into the next test.
        ReleaseSingleInstance();
        RecorderFixture::TearDown();
    }
};

} // namespace

TEST_F(StartupGuardsTest, SecondCopyOnTheSameDataFolderIsRefused)
{
    ASSERT_TRUE(CheckSingleInstance());
    EXPECT_TRUE(QFileInfo::exists(DataFolder + "~tmp"));
    const Outcome second = OtherCopy(DataFolder);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.box, QStringLiteral("Kelvoro|Kelvoro is already running.|%1").arg(MB_ICONINFORMATION));
    EXPECT_TRUE(CheckSingleInstance()) << "the first copy keeps running";

    // Another data folder (another UID) runs beside it.
    const QString other = root.filePath("other/");
    // The folder must exist: a missing one also gives 1, but without any lock, and would prove
    // nothing here.
    QDir().mkpath(other);
    EXPECT_EQ(OtherCopy(other).exitCode, 1);

    ReleaseSingleInstance();
    EXPECT_EQ(OtherCopy(DataFolder).exitCode, 1);
}

TEST_F(StartupGuardsTest, CopyThatWasKilledDoesNotBlockTheNextStart)
{
    EXPECT_EQ(OtherCopy(DataFolder, true).exitCode, -SIGKILL);
    EXPECT_TRUE(QFileInfo::exists(DataFolder + "~tmp")); // left behind
    // The file's presence alone does not refuse a start; what counts is a living holder of the
    // lock.
    EXPECT_TRUE(CheckSingleInstance());
}

TEST_F(StartupGuardsTest, MissingDataFolderRunsWithoutTheLock)
{
    EXPECT_EQ(OtherCopy(root.filePath("no/such/folder/")).exitCode, 1);
}

TEST_F(StartupGuardsTest, DefaultLoopbackBecomesTheLoopbackOfTheDefaultOutput)
{
    // Devices are numbered in the order they are added, which the index check below relies on.
    auto add = [](const std::string& id, uint32_t flags) {
        tb::TestDevice d;
        d.family = tb::Family::Wasapi;
        d.id = id;
        d.name = "Name of " + id;
        d.flags = flags;
        tb::AddDevice(d);
    };
    // Flag bits to be combined: an enabled loopback input is 1 + 8 + 16 = 25.
    constexpr uint32_t kEnabled = 1, kDefault = 2, kLoopback = 8, kInput = 16;
    add("mic", kEnabled | kDefault | kInput); // 0: a default input is not an output
    add("hdmi", kDefault); // 1: default but disabled
    add("hdmi.monitor", kLoopback | kInput); // 2
    add("speakers", kEnabled | kDefault); // 3: the default output
    add("speakers.monitor", kEnabled | kLoopback | kInput); // 4
    Settings->DevType = 0;
    Settings->DevID = ":defloopback";
    ResolveDefaultLoopback();
    EXPECT_EQ(Settings->DevID, ":defloopback"); // only for WASAPI-style sources

    Settings->DevType = 1;
    ResolveDefaultLoopback();
    EXPECT_EQ(Settings->DevID, "speakers.monitor");
    EXPECT_EQ(Settings->DevName, "Name of speakers.monitor");
    EXPECT_EQ(Settings->DevIdx(), 4);

    // Reinstalling the back end drops the devices added above, so the second half starts from an
    // empty list.
    tb::Uninstall();
    tb::Install();
    add("speakers", kEnabled); // no default output at all
    add("speakers.monitor", kEnabled | kLoopback | kInput);
    Settings->DevID = ":defloopback";
    Settings->DevName = "";
    ResolveDefaultLoopback();
    // Without a default output the setting keeps its placeholder, so a later call can still
    // resolve it.
    EXPECT_EQ(Settings->DevID, ":defloopback");
    EXPECT_EQ(Settings->DevName, "");
}
