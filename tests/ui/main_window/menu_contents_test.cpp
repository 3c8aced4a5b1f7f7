/*
 * Checks how the language and style menus are built from what lies on disk. The fixture gives each
 * test a temporary folder of its own; a test fills it as needed, hands its Lang or Style path to
 * LanguageMenuItems or StyleMenuItems, and compares the order, captions and check marks that come
 * back. Single sheets also go through ReadStyleFile and IsValidStyleFile. The last test needs no
 * fixture and reads dist/Style in the source tree.
 */
#include "ui/main_window/menu_contents.h"

#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kelvoro;

namespace {

class MenuFolders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& relative) { return dir.filePath(relative); }
    void Write(const QString& relative, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(Path(relative)).absolutePath());
        // A failed ASSERT leaves only Write: the test is marked failed but runs on with the file
        // missing.
        ASSERT_TRUE(test::WriteFileBytes(Path(relative), data));
    }
    QTemporaryDir dir;
};

TEST_F(MenuFolders, LanguagesComeFromNameFilesSortedAndHeldWhole)
{
    // The literal is split because a hex escape takes every hex digit that follows, here the "a"
    // of "ais".
    Write(QStringLiteral("Lang/fr/name"), "Fran\xC3\xA7" "ais\r\nsecond line\r\n");
    Write(QStringLiteral("Lang/de/name"), "\xEF\xBB\xBF" "Deutsch\n");                   // UTF-8 mark
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    Write(QStringLiteral("Lang/pt-BR/name"), QByteArray("\xFF\xFEP\0t\0\n\0", 8));        // UTF-16 mark
    Write(QStringLiteral("Lang/Es/name"), "Espa\xC3\xB1ol");                             // no line end
    Write(QStringLiteral("Lang/en/logger.ini"), "[Main]\n");                             // no name file
    Write(QStringLiteral("Lang/xx/name"), "");                                           // empty
    Write(QStringLiteral("Lang/yy/name"), "   \nYy\n");                                  // blank first line
    QDir().mkpath(Path(QStringLiteral("Lang/zz/name")));                                 // a folder, not a file

    // The current language differs in case from the folder pt-BR, which must still be the one
    // checked.
    const QList<TLanguageMenuItem> items = LanguageMenuItems(Path(QStringLiteral("Lang")), QStringLiteral("PT-br"));
    // Eight folders were made; en, xx, yy and zz drop out for want of a usable first line.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].folder, QStringLiteral("de"));
    EXPECT_EQ(items[0].caption, QStringLiteral("Deutsch"));
    // A case-sensitive sort by folder would put Es before de.
    EXPECT_EQ(items[1].folder, QStringLiteral("Es"));
    EXPECT_EQ(items[1].caption, QStringLiteral("Español"));
    EXPECT_EQ(items[2].caption, QStringLiteral("Français"));
    EXPECT_EQ(items[3].folder, QStringLiteral("pt-BR"));
    EXPECT_EQ(items[3].caption, QStringLiteral("Pt"));
    for (const auto& item : items)
        EXPECT_EQ(item.checked, item.folder == QLatin1String("pt-BR")) << item.folder.toStdString();
}

TEST_F(MenuFolders, AnUnreadableNameFileSkipsOnlyItsLanguage)
{
    Write(QStringLiteral("Lang/de/name"), "Deutsch\n");
    Write(QStringLiteral("Lang/en/name"), "English\n");
    // The folder's name file is a link to something that fails to read.
    QDir().mkpath(Path(QStringLiteral("Lang/broken")));
    // The link opens, but reading from offset 0 fails because nothing is mapped there, even for
    // root, whom file permissions would not stop.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), Path(QStringLiteral("Lang/broken/name"))));

    QStringList problems;
    const auto items = LanguageMenuItems(Path(QStringLiteral("Lang")), QStringLiteral("en"), &problems);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].caption, QStringLiteral("Deutsch"));
    EXPECT_EQ(items[1].caption, QStringLiteral("English"));
    EXPECT_TRUE(items[1].checked);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(QStringLiteral("broken/name")));
}

TEST_F(MenuFolders, MissingFoldersGiveEmptyMenus)
{
    EXPECT_TRUE(LanguageMenuItems(Path(QStringLiteral("Lang")), QStringLiteral("en")).isEmpty());
    const auto styles = StyleMenuItems(Path(QStringLiteral("Style")), QString());
    // The system style needs no file, and an empty current path checks it.
    ASSERT_EQ(styles.size(), 1);
    EXPECT_EQ(styles[0].caption, QLatin1String(kSystemStyleCaption));
    EXPECT_TRUE(styles[0].path.isEmpty());
    EXPECT_TRUE(styles[0].checked);
}

TEST_F(MenuFolders, StylesAreValidSheetsSortedByNameAfterTheSystemStyle)
{
    Write(QStringLiteral("Style/Ocean.qss"), "QWidget { background: #024; }");
    Write(QStringLiteral("Style/amber.QSS"), "\xEF\xBB\xBF" "QWidget { color: #fa0; }");
    // Only the last suffix is cut, so the caption keeps its inner dot.
    Write(QStringLiteral("Style/My.Night.qss"), "QWidget { color: white; }");
    Write(QStringLiteral("Style/notes.txt"), "not a style");
    // E9 opens a three-byte UTF-8 sequence, but a space follows.
    Write(QStringLiteral("Style/latin1.qss"), "/* caf\xE9 */ QWidget {}");  // not UTF-8
    QDir().mkpath(Path(QStringLiteral("Style/folder.qss")));

    const QString ocean = Path(QStringLiteral("Style/Ocean.qss"));
    // The upper-cased path must still match, while the item keeps the path as it is on disk.
    const auto items = StyleMenuItems(Path(QStringLiteral("Style")), ocean.toUpper());
    QStringList captions;
    for (const auto& item : items)
        captions << item.caption;
    // System stays first although it would sort last; amber precedes My.Night only when case is
    // ignored.
    EXPECT_EQ(captions, (QStringList{QStringLiteral("System"), QStringLiteral("amber"), QStringLiteral("My.Night"),
                                     QStringLiteral("Ocean")}));
    EXPECT_FALSE(items[0].checked);
    EXPECT_TRUE(items[3].checked);
    EXPECT_EQ(items[3].path, ocean);
    EXPECT_FALSE(items[1].checked);

    EXPECT_EQ(ReadStyleFile(Path(QStringLiteral("Style/amber.QSS"))), QStringLiteral("QWidget { color: #fa0; }"));
    EXPECT_FALSE(ReadStyleFile(Path(QStringLiteral("Style/latin1.qss"))).has_value());
    EXPECT_FALSE(ReadStyleFile(Path(QStringLiteral("Style/missing.qss"))).has_value());
    EXPECT_FALSE(IsValidStyleFile(Path(QStringLiteral("Style/notes.txt"))));
}

TEST(ShippedStyles, AreValidAndIncludeADarkAndALightSheet)
{
    const auto items = StyleMenuItems(kelvoro::test::SourceDir() + QStringLiteral("/dist/Style"), QString());
    QStringList captions;
    for (const auto& item : items)
        captions << item.caption;
    // Captions come from file names, so renaming a shipped sheet fails here, while adding one does
    // not.
    EXPECT_TRUE(captions.contains(QStringLiteral("Dark")));
    EXPECT_TRUE(captions.contains(QStringLiteral("Light")));
}

} // namespace
