/*
 * Checks how the program enters itself in the desktop's autostart folder: the quoting of its path,
 * the name of its entry, and the writing and removal of entries. Each test points XDG_CONFIG_HOME
 * at a temporary folder, so the user's real autostart entries are not touched. The global
 * InstanceUID decides the entry's file name and is set before each test and cleared after it.
 */
#include "ui/dialogs/autostart.h"

#include "core/settings/data_folders.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kelvoro;

namespace {

class Autostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        env_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", dir_.path().toStdString());
        InstanceUID = QStringLiteral("studio1");
        folder_ = dir_.path() + QStringLiteral("/autostart/");
    }
    void TearDown() override { InstanceUID.clear(); }

    // The exec text goes into the file as it is, so callers pass a value that is already quoted.
    // The folder is created first because a test may call this before anything was enabled.
    void WriteEntry(const QString& name, const QString& exec)
    {
        QDir().mkpath(folder_);
        ASSERT_TRUE(test::WriteFileBytes(folder_ + name,
                                         ("[Desktop Entry]\nType=Application\nName=X\nExec=" + exec + "\n").toUtf8()));
    }
    // Sorted by name, so the result can be compared with a fixed list.
    QStringList Entries() const { return QDir(folder_).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir dir_;
    std::unique_ptr<test::ScopedEnv> env_;
    QString folder_;
};

TEST_F(Autostart, EscapesTheProgramPathByTheDesktopEntryRules)
{
    // A backslash in the path becomes two by the quoting and four by the string rule, which takes
    // eight in the C++ literal. A newline needs the string rule alone and ends up as a backslash
    // and an n.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/kelvoro/Kelvoro", "\"/opt/kelvoro/Kelvoro\""},
        {"/home/a b/Kelvoro", "\"/home/a b/Kelvoro\""},
        // % would be a field code; " ` $ \ are reserved inside quotes; the
        // backslash is escaped once more as a string value.
        {"/x/100%/K", "\"/x/100%%/K\""},
        {"/x/\"q\"/K", "\"/x/\\\\\"q\\\\\"/K\""},
        {"/x/$HOME/`id`/K", "\"/x/\\\\$HOME/\\\\`id\\\\`/K\""},
        {"/x/back\\slash/K", "\"/x/back\\\\\\\\slash/K\""},
        {"/x/new\nline/K", "\"/x/new\\nline/K\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DesktopExecLine(QString::fromUtf8(c.path)).toStdString(), std::string(c.exec));
    }
}

TEST_F(Autostart, EnablingWritesTheInstancesEntryAndDisablingRemovesEveryEntryOfTheProgram)
{
    const QString program = QStringLiteral("/opt/kel voro/Kelvoro");
    EXPECT_EQ(AutostartFileName(), folder_ + QStringLiteral("Kelvoro_studio1.desktop"));
    EXPECT_FALSE(IsAutostartEnabled());

    UpdateAutostart(true, program);
    EXPECT_TRUE(IsAutostartEnabled());
    const QString text = QString::fromUtf8(test::ReadFileBytes(AutostartFileName()));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/kel voro/Kelvoro\"\n"))) << text.toStdString();

    // Another entry of the same program (another name, other letter case),
    // and one of another program.
    WriteEntry(QStringLiteral("old-name.desktop"), QStringLiteral("\"/OPT/kel voro/kelvoro\""));
    WriteEntry(QStringLiteral("other.desktop"), QStringLiteral("\"/usr/bin/other\""));
    // Enabling again cleans up as well: old-name.desktop goes because its Exec line names the same
    // program when letter case is ignored. The file name plays no part in that match.
    UpdateAutostart(true, program);
    EXPECT_EQ(Entries(), QStringList({QStringLiteral("Kelvoro_studio1.desktop"), QStringLiteral("other.desktop")}));

    WriteEntry(QStringLiteral("again.desktop"), QStringLiteral("\"/opt/kel voro/Kelvoro\""));
    // Both the instance's own entry and again.desktop go, while the entry of the other program
    // stays.
    UpdateAutostart(false, program);
    EXPECT_FALSE(IsAutostartEnabled());
    EXPECT_EQ(Entries(), QStringList({QStringLiteral("other.desktop")}));
}

TEST_F(Autostart, AnInstanceUidThatIsNoPlainNameCannotLeaveTheFolder)
{
    InstanceUID = QStringLiteral("../../evil");
    // The unsuitable id is dropped whole: not even "evil" is kept, and the name ends right after
    // the underscore.
    EXPECT_EQ(AutostartFileName(), folder_ + QStringLiteral("Kelvoro_.desktop"));
}

TEST_F(Autostart, AnEntryThatCannotBeWrittenIsReported)
{
    // A file where the folder should be.
    ASSERT_TRUE(test::WriteFileBytes(dir_.path() + QStringLiteral("/autostart"), "x"));
    EXPECT_THROW(UpdateAutostart(true, QStringLiteral("/opt/kelvoro/Kelvoro")), EAutostartError);
}

} // namespace
