// The install hand-over with real processes: a stand-in for Kelvoro
// (support/update_peer.cpp, with its real watchdog) downloads a setup from the
// local update server through the download window and hands over to the real
// Kelvoro_guard, whose reinstall mode runs the setup (made and signed by
// scripts/make-setup) and starts the program again. Program and data folders
// have blanks in their names; the guard's waits are shortened.
#include "platform/os/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"
#include "tests/ui/update/update_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>

#include <deque>
#include <memory>

using namespace kelvoro;
using namespace std::chrono_literals;

namespace {

const char kTimings[] =
    "poll=100,reply=300,ready=8000,settle=100,oldexit=8000,grace=300,restartexit=8000,pause=10,setup=20000";

class InstallHandOverE2E : public test::UpdateServerTest {
protected:
    // The new version carries one changed file.
    static void SetUpTestSuite() { StartServer({}, {{"version.txt", "2\n"}}); }

    void SetUp() override
    {
        UpdateServerTest::SetUp();
        ASSERT_TRUE(base_.isValid());
        program_ = base_.filePath("prog dir");
        data_ = base_.filePath("data dir") + QLatin1Char('/');
        const QString run = base_.filePath("run");
        ASSERT_TRUE(QDir().mkpath(program_) && QDir().mkpath(data_));
        // Made with mkdir so that it has mode 0700 from the start: a runtime folder must be open
        // to its owner only.
        ASSERT_EQ(::mkdir(QFile::encodeName(run).constData(), 0700), 0);
        ASSERT_TRUE(QFile::copy(kelvoro::test::BuiltProgram("kelvoro_update_peer"), Exe()));
        ASSERT_TRUE(QFile::copy(kelvoro::test::BuiltProgram("Kelvoro_guard"), program_ + "/Kelvoro_guard"));
        ASSERT_TRUE(QFile::copy(Fx->PublicKey(), program_ + "/update.pub"));
        ASSERT_TRUE(test::WriteFileBytes(program_ + "/version.txt", "1\n"));
        journal_ = base_.filePath("journal.txt");
        const TUpdateServers servers = Fx->Servers(QString());
        env_.emplace_back("KV_UPDATE_JOURNAL", journal_.toStdString());
        env_.emplace_back("KV_UPDATE_DATA", data_.toStdString());
        env_.emplace_back("KV_UPDATE_BASE", servers.DownloadBase.toStdString());
        env_.emplace_back("KV_UPDATE_CA", servers.ExtraCAFile.toStdString());
        // No swap by default; the test that needs one adds its own value later.
        env_.emplace_back("KV_UPDATE_SWAP", std::nullopt);
        env_.emplace_back("XDG_RUNTIME_DIR", run.toStdString());
        env_.emplace_back("KELVORO_GUARD_TIMINGS", std::string(kTimings));
        env_.emplace_back("QT_QPA_PLATFORM", std::string("offscreen"));
        env_.emplace_back("DISPLAY", std::nullopt);
        // Not run as root, the guard asks the elevation program, which needs a
        // desktop's authentication agent: this one runs what it is given.
        const QString bin = base_.filePath("bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        // exec replaces the shell, so no extra process stays in between, and the quoted "$@" keeps
        // paths with blanks in one piece.
        ASSERT_TRUE(test::WriteFileBytes(bin + "/pkexec", "#!/bin/sh\nexec \"$@\"\n"));
        ASSERT_TRUE(QFile::setPermissions(bin + "/pkexec", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The folder goes in front of the old search path, so this pkexec is found before an
        // installed one.
        env_.emplace_back("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toStdString());
        env_.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    }

    // Programs and guards started by other processes are not children of the test, so their ids
    // come from the journal: field 1 of a start line, field 2 of a guard line. The directly
    // spawned children follow, which also reaps them.
    void TearDown() override
    {
        // Nothing of a test outlives it.
        for (const QStringList& l : Lines("start"))
            Kill(l.value(1).toInt(), Exe());
        for (const QStringList& l : Lines("guard"))
            Kill(l.value(2).toInt(), program_ + "/Kelvoro_guard");
        for (os::ChildProcess& c : children_) {
            c.Signal(SIGKILL);
            c.Wait(5000);
        }
    }

    // A missing or unreadable field turns into 0, and ids up to 1 are ignored, because 0 and
    // negative values address process groups. The path is passed with the id, and nothing is
    // signalled unless Open accepts the pair.
    static void Kill(pid_t pid, const QString& exe)
    {
        os::ForeignProcess p;
        if (pid > 1 && p.Open(pid, exe.toStdString()) == 0) {
            p.Signal(SIGKILL);
            p.WaitExit(5000);
        }
    }

    QString Exe() const { return program_ + "/Kelvoro"; }

    // Reads the whole journal anew on each call, so it can be polled while other processes append
    // to it. Lines come back in the order written, with the kind as field 0.
    std::vector<QStringList> Lines(const char* kind) const
    {
        std::vector<QStringList> out;
        for (const QByteArray& l : test::ReadFileBytes(journal_).split('\n')) {
            const QStringList f = QString::fromUtf8(l).split(QLatin1Char('\t'));
            if (f.value(0) == QLatin1String(kind))
                out.push_back(f);
        }
        return out;
    }

    void StartPeer()
    {
        os::ChildProcess child;
        ASSERT_EQ(os::Spawn({Exe().toStdString()}, {}, child), 0);
        // Stored before the waits, so that TearDown ends the process even if it never reports a
        // guard.
        children_.push_back(std::move(child));
        ASSERT_TRUE(test::WaitUntil([&] { return !Lines("guard").empty(); }, 20s));
        ASSERT_NE(Lines("guard")[0].value(2).toInt(), 0) << "the program runs with its guard";
    }

    QTemporaryDir base_;
    QString program_, data_, journal_;
    // A deque, because adding to its end does not move the elements already there, as a growing
    // vector would.
    std::deque<test::ScopedEnv> env_;
    std::vector<os::ChildProcess> children_;
};

TEST_F(InstallHandOverE2E, TheSignedSetupRunsAndTheProgramStartsAgain)
{
    StartPeer();
    // The first start line is the program launched here; the second can only come from the program
    // being started again.
    ASSERT_TRUE(test::WaitUntil([&] { return Lines("start").size() >= 2; }, 60s))
        << test::ReadFileBytes(journal_).toStdString();
    const auto starts = Lines("start");
    EXPECT_EQ(starts[0].value(2), "1");
    EXPECT_EQ(starts[1].value(2), "2") << "the program that starts again is the new version";
    EXPECT_EQ(test::ReadFileBytes(program_ + "/version.txt"), "2\n");
    const auto exits = Lines("exit");
    // Just one exit: the old program has ended, and the new one is still running.
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].value(1), starts[0].value(1));
    EXPECT_FALSE(test::ProcessRunning(Lines("guard")[0].value(2).toLong())) << "the old guard was ended";
    // Any other caption, such as "Error", would mean that the download or the hand-over reported a
    // problem.
    for (const QStringList& box : Lines("box"))
        EXPECT_EQ(box.value(2), "Update") << box.join(' ').toStdString();
    EXPECT_TRUE(QFile::exists(data_ + "Kelvoro_guard_c"));
    EXPECT_TRUE(QFile::exists(data_ + "_tmp_restart"));
    // The program started again watches itself again.
    EXPECT_TRUE(test::WaitUntil([&] { return Lines("guard").size() >= 2; }, 20s));
    EXPECT_NE(Lines("guard").back().value(2).toInt(), 0);
}

TEST_F(InstallHandOverE2E, ASetupSwappedAfterTheHandOverNeverRuns)
{
    // Once Kelvoro has checked and handed over, someone replaces the setup.
    const QString evil = base_.filePath("evil");
    // The replacement would leave a "pwned" line in the journal if it ran, which is what the last
    // check looks for.
    ASSERT_TRUE(test::WriteFileBytes(evil, "#!/bin/sh\nprintf 'pwned\\n' >> \"$KV_UPDATE_JOURNAL\"\n"));
    ASSERT_TRUE(QFile::setPermissions(evil, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Has to be set before StartPeer, since a process receives its environment when it is started.
    env_.emplace_back("KV_UPDATE_SWAP", evil.toStdString());
    StartPeer();
    ASSERT_TRUE(test::WaitUntil([&] { return Lines("start").size() >= 2; }, 60s))
        << test::ReadFileBytes(journal_).toStdString();
    // The close line shows that the program had already handed over and quit, so the refusal
    // happened after that and not in the download window.
    EXPECT_EQ(Lines("close").size(), 1u);
    EXPECT_EQ(Lines("start")[1].value(2), "1") << "the old version starts again";
    EXPECT_EQ(test::ReadFileBytes(program_ + "/version.txt"), "1\n");
    // A condition that is never true makes this a plain pause, giving a wrongly started script
    // time to write its line.
    test::WaitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(Lines("pwned").empty());
}

TEST_F(InstallHandOverE2E, ASetupThatDoesNotMatchTheKeyIsRefusedAndTheProgramKeepsItsGuard)
{
    // Replaces the program's public key with one from a new key pair. The setup on the server is
    // still signed with the first key, so the check must fail.
    ASSERT_TRUE(test::MakeSetup({"--new-key", base_.filePath("other.key"), program_ + "/update.pub"}, nullptr));
    StartPeer();
    // Waits for the message, not for a second start, because here the program is not supposed to
    // end.
    ASSERT_TRUE(test::WaitUntil([&] { return !Lines("box").empty(); }, 30s));
    const QStringList box = Lines("box")[0];
    EXPECT_EQ(box.value(2), "Error");
    EXPECT_TRUE(box.value(3).contains("The setup's signature does not match the setup.")) << box.value(3).toStdString();
    // The checks below are about things that must not happen, so they need some time in which they
    // could have happened.
    test::WaitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(Lines("close").empty());
    EXPECT_EQ(Lines("start").size(), 1u);
    EXPECT_TRUE(test::ProcessRunning(Lines("start")[0].value(1).toLong()));
    EXPECT_TRUE(test::ProcessRunning(Lines("guard")[0].value(2).toLong())) << "its guard still watches it";
    EXPECT_FALSE(QFile::exists(data_ + "Temp/Kelvoro_setup"));
    EXPECT_FALSE(QFile::exists(data_ + "Kelvoro_guard_c"));
}

} // namespace
