/*
 * Exercises the update step with real files and child processes: the signature check, the sealed
 * copy of the setup, and its start with or without an elevation program. The fixture builds
 * folders, an Ed25519 key, a signed shell script as setup and another as main program. What these
 * scripts leave in out/ shows whether they ran and with which arguments. The message box presenter
 * and the elevation program are set outside the fixture, so TearDown has to put them back.
 */
#include "guard/restart_modes.h"
#include "guard/setup_check.h"

#include "core/base/general_routines.h"
#include "core/base/message_box.h"
#include "platform/os/process.h"
#include "platform/os/setup_signature.h"
#include "tests/guard/support/signing.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

using namespace kelvoro;
using namespace kelvoro::guard;
using test::Key;
using test::NewKey;
using test::PublicPem;
using test::Sign;

namespace {

// Puts the shebang in front of body, so a caller that signs a script must sign that line too.
// Permissions come second because the file has to exist first.
bool WriteScript(const QString& path, const QByteArray& body)
{
    return test::WriteFileBytes(path, "#!/bin/sh\n" + body)
           && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct UpdateBox {
    QString text, caption;
    int flags;
};

// RecordUpdateBox is a free function without access to the fixture, so the boxes it sees are kept
// here and outlive each test; SetUp empties the list.
std::vector<UpdateBox>& Boxes()
{
    static std::vector<UpdateBox> boxes;
    return boxes;
}

int RecordUpdateBox(const QString& text, const QString& caption, int flags)
{
    Boxes().push_back({text, caption, flags});
    return IDOK;
}

// A program folder with blanks and quotes in its name holding the update
// key and a "main program"; a data folder with a signed setup. The setup
// and the main program write what they were given into out/.
class Update : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base_.isValid());
        program_ = base_.filePath(QStringLiteral("prog \"x\" 'y'"));
        data_ = base_.filePath(QStringLiteral("data dir"));
        out_ = base_.filePath(QStringLiteral("out"));
        for (const QString& f : {program_, data_ + QStringLiteral("/Temp"), out_})
            ASSERT_TRUE(QDir().mkpath(f));
        ASSERT_TRUE(key_);
        ASSERT_TRUE(test::WriteFileBytes(program_ + QStringLiteral("/update.pub"), PublicPem(key_.get())));
        ASSERT_TRUE(WriteScript(program_ + QStringLiteral("/Kelvoro"),
                                "echo started >> '" + out_.toUtf8() + "/main.txt'\n"));
        // printf puts each argument on its own line, so a folder name split at its blanks would
        // show up as extra lines in setup.txt.
        WriteSetup("printf '%s\\n' \"$@\" > '" + out_.toUtf8() + "/setup.txt'\n", true);
        ctx_.timings.afterExitMs = 0;
        ctx_.timings.restartExitWaitMs = 500;
        ctx_.timings.setupWaitMs = 10000;
        ctx_.sleep = [](int) {};
        ctx_.elevate = true;
        SetMessageBoxPresenter(&RecordUpdateBox);
        Boxes().clear();
    }
    void TearDown() override
    {
        SetMessageBoxPresenter(nullptr);
        SetElevationProgramForTesting(QStringLiteral("pkexec"));
    }
    QString Setup() const { return data_ + QStringLiteral("/Temp/Kelvoro_setup"); }
    // Signs the bytes WriteScript stores, shebang included; a signature over body alone would not
    // match the file. With sign false an existing .sig stays and still belongs to the earlier
    // content.
    void WriteSetup(const QByteArray& body, bool sign)
    {
        const QByteArray script = "#!/bin/sh\n" + body;
        ASSERT_TRUE(WriteScript(Setup(), body));
        if (sign) {
            ASSERT_TRUE(test::WriteFileBytes(Setup() + QStringLiteral(".sig"), Sign(key_.get(), script)));
        }
    }
    // Runs the setup step as the reinstall mode does; true when it started.
    bool RunIt(QString* why = nullptr)
    {
        return RunSetup(data_.toStdString() + "/", (program_ + QStringLiteral("/Kelvoro")).toStdString(), ctx_, why);
    }
    QByteArray Out(const char* name) const { return test::ReadFileBytes(out_ + QLatin1Char('/') + QLatin1String(name)); }

    QTemporaryDir base_;
    QString program_, data_, out_;
    // Made once per fixture object, so a second SetUp call within a test signs with the same key
    // again.
    Key key_ = NewKey("ED25519");
    GuardContext ctx_;
};

TEST_F(Update, SignatureIsCheckedAgainstTheProgramFoldersKey)
{
    const QByteArray setup = "the setup's bytes";
    const QString sig = base_.filePath(QStringLiteral("s.sig"));
    const QString key = base_.filePath(QStringLiteral("k.pub"));
    struct Case {
        const char* name;
        QByteArray signature;  // empty: no file
        QByteArray keyPem;     // empty: no file
        QByteArray checked;
        bool valid;
    };
    // other is of the right kind but a different key; ec is well-formed PEM of a kind the check
    // must turn down.
    const Key other = NewKey("ED25519");
    const Key ec = NewKey("EC");
    const QByteArray good = Sign(key_.get(), setup);
    const Case cases[] = {
        {"signed by the update key", good, PublicPem(key_.get()), setup, true},
        {"setup changed after signing", good, PublicPem(key_.get()), setup + "!", false},
        {"signed by another key", Sign(other.get(), setup), PublicPem(key_.get()), setup, false},
        {"no signature", {}, PublicPem(key_.get()), setup, false},
        {"a signature of the wrong size", good.left(63), PublicPem(key_.get()), setup, false},
        {"no key in the program folder", good, {}, setup, false},
        {"a key of another kind", good, PublicPem(ec.get()), setup, false},
        {"a key file that holds no key", good, "-----BEGIN PUBLIC KEY-----\nAAAA\n", setup, false},
    };
    for (const Case& c : cases) {
        // Files of the previous case have to go first: an empty field writes nothing, so "no
        // signature" would otherwise run with the one left by "signed by another key".
        QFile::remove(sig);
        QFile::remove(key);
        if (!c.signature.isEmpty()) {
            ASSERT_TRUE(test::WriteFileBytes(sig, c.signature));
        }
        if (!c.keyPem.isEmpty()) {
            ASSERT_TRUE(test::WriteFileBytes(key, c.keyPem));
        }
        QString why;
        EXPECT_EQ(os::VerifySetupSignature(reinterpret_cast<const unsigned char*>(c.checked.constData()),
                                       size_t(c.checked.size()), sig, key, &why),
                  c.valid)
            << c.name;
        EXPECT_EQ(why.isEmpty(), c.valid) << c.name << ": " << why.toStdString();
    }
}

TEST_F(Update, SealedCopyCannotBeChangedAndRunsTheBytesThatWereRead)
{
    SealedFile copy;
    EXPECT_EQ(copy.Load(data_.toStdString()), -EINVAL);  // a folder
    EXPECT_EQ(copy.Load((data_ + QStringLiteral("/none")).toStdString()), -ENOENT);

    ASSERT_EQ(copy.Load(Setup().toStdString()), 0);
    const QByteArray original = test::ReadFileBytes(Setup());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(copy.Data()), int(copy.Size())), original);

    // The file on disk is swapped for another program after the copy was read.
    WriteSetup("echo swapped > '" + out_.toUtf8() + "/setup.txt'\n", false);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(copy.Data()), int(copy.Size())), original);
    // Opening for writing may already be refused. If it is not, the write itself has to fail with
    // EPERM, the error Linux gives for writes to a sealed file.
    const int w = ::open(copy.ExecPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (w >= 0) {
        EXPECT_LT(::write(w, "x", 1), 0);
        EXPECT_EQ(errno, EPERM);
        ::close(w);
    }
    os::ChildProcess run;
    // The copy is a script, so /bin/sh opens ExecPath again in the child and the path must still
    // work there. The original writes "one arg", while the swapped file would write "swapped".
    ASSERT_EQ(os::Spawn({copy.ExecPath(), "one arg"}, {}, run), 0);
    int status = 0;
    ASSERT_EQ(run.Wait(10000, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Out("setup.txt"), QByteArray("one arg\n"));
}

TEST_F(Update, SetupRunsElevatedWithOneArgumentEachOrIsRefused)
{
    // env stands in for the elevation program and runs what it is given.
    SetElevationProgramForTesting(QStringLiteral("/usr/bin/env"));
    QString why;
    ASSERT_TRUE(RunIt(&why)) << why.toStdString();
    EXPECT_EQ(Out("setup.txt"), "/SILENT\n/DIR=" + program_.toUtf8() + "\n");

    // Already root: started without the elevation program.
    QFile::remove(out_ + QStringLiteral("/setup.txt"));
    // This path does not exist, so the start can succeed only if elevate = false bypasses the
    // elevation program.
    SetElevationProgramForTesting(base_.filePath(QStringLiteral("no-elevation-program")));
    ctx_.elevate = false;
    ASSERT_TRUE(RunIt(&why)) << why.toStdString();
    EXPECT_EQ(Out("setup.txt"), "/SILENT\n/DIR=" + program_.toUtf8() + "\n");

    // The user refuses to authenticate.
    ctx_.elevate = true;
    const QString refuse = base_.filePath(QStringLiteral("refuse"));
    // pkexec returns 126 when the user dismisses its dialog. This script starts normally but never
    // runs its arguments, so RunIt can only learn of the refusal from how it ends.
    ASSERT_TRUE(WriteScript(refuse, "exit 126\n"));
    SetElevationProgramForTesting(refuse);
    QFile::remove(out_ + QStringLiteral("/setup.txt"));
    EXPECT_FALSE(RunIt(&why));
    EXPECT_FALSE(QFile::exists(out_ + QStringLiteral("/setup.txt")));
}

TEST_F(Update, SetupThatIsNotProvenOrNotThereNeverRuns)
{
    // env would run an existing setup it is handed, so in the first three cases a missing
    // setup.txt shows that RunSetup held it back.
    SetElevationProgramForTesting(QStringLiteral("/usr/bin/env"));
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"setup changed after signing",
         [&] { ASSERT_TRUE(test::WriteFileBytes(Setup(), test::ReadFileBytes(Setup()) + "# changed\n")); }},
        {"signature removed", [&] { QFile::remove(Setup() + QStringLiteral(".sig")); }},
        {"no key in the program folder", [&] { QFile::remove(program_ + QStringLiteral("/update.pub")); }},
        {"no setup", [&] { QFile::remove(Setup()); }},
    };
    for (const Case& c : cases) {
        // Each case damages the shared folders, so setup, signature and key are written anew;
        // otherwise a later case could fail because of an earlier one's damage.
        SetUp();
        c.prepare();
        QString why;
        EXPECT_FALSE(RunIt(&why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(out_ + QStringLiteral("/setup.txt"))) << c.name;
    }
    QString why;
    EXPECT_FALSE(RunSetup("", (program_ + QStringLiteral("/Kelvoro")).toStdString(), ctx_, &why));
    EXPECT_FALSE(RunSetup("relative/data/", (program_ + QStringLiteral("/Kelvoro")).toStdString(), ctx_, &why));
}

TEST_F(Update, RefusedInstallerIsShownAndTheProgramStillStarts)
{
    const QString refuse = base_.filePath(QStringLiteral("refuse"));
    ASSERT_TRUE(WriteScript(refuse, "exit 126\n"));
    SetElevationProgramForTesting(refuse);
    const std::string exe = (program_ + QStringLiteral("/Kelvoro")).toStdString();
    // "not a pid" names no process to wait for, yet the mode carries on. It returns 0 even though
    // the installer is refused; the failure shows in the message box instead.
    EXPECT_EQ(RunRestartMode({"guard", "--restart_reinstall", "not a pid", exe, data_.toStdString() + "/"}, ctx_), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, QStringLiteral("Unable to start installer."));
    EXPECT_EQ(Boxes()[0].caption, QStringLiteral("Update"));
    EXPECT_EQ(Boxes()[0].flags, int(MB_ICONERROR));
    // The main program is a separate process that may write main.txt only after RunRestartMode has
    // returned, hence the polling.
    EXPECT_TRUE(test::WaitUntil([&] { return Out("main.txt") == "started\n"; }));
    EXPECT_FALSE(QFile::exists(out_ + QStringLiteral("/setup.txt")));
}

} // namespace
