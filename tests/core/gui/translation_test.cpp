/*
 * Checks translation by building a window of many control kinds, running a language file over it
 * and reading the captions back. A caption can be replaced in two ways: by the control's object
 * name in the window's section, or by its present text in the TranslationStrings table, where the
 * named entry wins. Translating changes the controls in place, so a test that needs untouched
 * English texts builds a fresh TestWindow. The last tests need no window: they check the language
 * files under dist, first as raw lines and then through the INI classes.
 */
#include "core/gui/translation.h"

#include "core/persist/ini_file.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

using namespace kelvoro;

namespace {

// A control of our own whose text is a "caption" property.
class CaptionWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
public:
    using QWidget::QWidget;
    // The caption can be reached from outside only through this pair, which the Qt property wraps.
    // There is no setText, so a translator that does not know the class has to go through the
    // property system.
    QString caption() const { return FCaption; }
    void setCaption(const QString& c) { FCaption = c; }

private:
    QString FCaption;
};

QString Fixture(const char* name)
{
    return kelvoro::test::TestDataDir() + QStringLiteral("/lang/") + QLatin1String(name);
}

// The test window: every kind of translatable control, a frame, a child
// dialog and a few objects without a caption.
struct TestWindow {
    // Owns everything below: the other members are plain pointers to objects in its parent tree
    // and become invalid when the window is destroyed.
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    QLabel* lbSource;
    QPushButton* btArchive;
    QGroupBox* gbGeneral;
    QCheckBox* chAuto;
    QRadioButton* rbOne;
    QMenu* kvMenu;
    QAction* settings2;
    QMenu* helpMenu;
    QAction* openAction;
    QTabWidget* tabs;
    QWidget* tsGeneral;
    QTreeWidget* lvHistory;
    QTableWidget* tblOther;
    QLabel* folderLabel;
    QLabel* lbQuoted;
    QLabel* lbDoubled;
    QLabel* lbHalfQuoted;
    QLabel* lbEmpty;
    QLabel* lbMarkup;
    QLabel* lbNamedAndText;
    QLabel* emptyTextLabel;
    QLineEdit* edPath;
    CaptionWidget* lbCustom;
    QWidget* frame;
    QLabel* lbInFrame;
    QLabel* frameFolderLabel;
    QDialog* dialog;
    QLabel* lbInDialog;
    QLabel* dialogFolderLabel;

    // Creates a control, names it and puts it into the parent's layout, so the parent must have a
    // layout before the first call. The text goes to setTitle for a group box and to setText where
    // the class has one. For other classes, such as QTreeWidget or CaptionWidget, it is dropped
    // and the caller sets the captions itself.
    template <class T>
    T* Add(QWidget* parent, const char* name, const QString& text = {})
    {
        auto* w = new T(parent);
        w->setObjectName(QLatin1String(name));
        if constexpr (std::is_base_of_v<QGroupBox, T>)
            w->setTitle(text);
        else if constexpr (requires { w->setText(text); })
            w->setText(text);
        parent->layout()->addWidget(w);
        return w;
    }

    TestWindow()
    {
        window->setObjectName("TestWindow");
        window->setWindowTitle("TestWindow");
        auto* central = new QWidget;
        central->setLayout(new QVBoxLayout);
        window->setCentralWidget(central);

        lbSource = Add<QLabel>(central, "lbSource", "Source:");
        btArchive = Add<QPushButton>(central, "btArchive", "Archive");
        gbGeneral = Add<QGroupBox>(central, "gbGeneral", "General");
        chAuto = Add<QCheckBox>(central, "chAuto", "Auto");
        rbOne = Add<QRadioButton>(central, "rbOne", "One");
        // An empty object name means no section entry can match, so only the text table can
        // translate this label. The Folder labels in the frame and the dialog are built the same
        // way to show how far that pass reaches.
        folderLabel = Add<QLabel>(central, "", "Folder");
        lbQuoted = Add<QLabel>(central, "lbQuoted", "q");
        lbDoubled = Add<QLabel>(central, "lbDoubled", "d");
        lbHalfQuoted = Add<QLabel>(central, "lbHalfQuoted", "h");
        lbEmpty = Add<QLabel>(central, "lbEmpty", "not empty");
        lbMarkup = Add<QLabel>(central, "lbMarkup", "m");
        lbNamedAndText = Add<QLabel>(central, "lbNamedAndText", "Named English");
        emptyTextLabel = Add<QLabel>(central, "", "Empty");
        edPath = Add<QLineEdit>(central, "edPath", "Path");
        lbCustom = Add<CaptionWidget>(central, "lbCustom");
        lbCustom->setCaption("Custom");
        // A named object that is no widget and has no caption: the walk over the children has to
        // pass over it.
        auto* timer = new QTimer(central);
        timer->setObjectName("tmrSomething");

        kvMenu = window->menuBar()->addMenu("Kelvoro");
        kvMenu->setObjectName("KVMenuMain");
        settings2 = kvMenu->addAction("Settings...");
        settings2->setObjectName("Settings2");
        // The Help menu and its Open action get no object name, unlike the menu before them, so
        // they depend on the text table.
        helpMenu = window->menuBar()->addMenu("Help");
        openAction = helpMenu->addAction("Open");

        tabs = Add<QTabWidget>(central, "tabs");
        tsGeneral = new QWidget;
        tsGeneral->setObjectName("tsGeneral");
        tabs->addTab(tsGeneral, "General page");

        lvHistory = Add<QTreeWidget>(central, "lvHistory");
        lvHistory->setHeaderLabels({"Date", "Time", "Path"});
        tblOther = Add<QTableWidget>(central, "tblOther");
        tblOther->setColumnCount(2);
        tblOther->setHorizontalHeaderLabels({"Path", "Other"});

        frame = Add<QWidget>(central, "frEmbedded");
        frame->setLayout(new QVBoxLayout);
        // The mark is what sets this widget apart from an ordinary container. Without it the
        // labels inside would count as the window's own controls.
        MarkAsFrame(frame);
        lbInFrame = Add<QLabel>(frame, "lbInFrame", "In frame");
        frameFolderLabel = Add<QLabel>(frame, "", "Folder");

        // The dialog is a child of the window in the object tree but a window in its own right, so
        // walking the children has to stop here.
        dialog = new QDialog(window.get());
        dialog->setLayout(new QVBoxLayout);
        lbInDialog = Add<QLabel>(dialog, "lbInDialog", "In dialog");
        dialogFolderLabel = Add<QLabel>(dialog, "", "Folder");
    }
};

} // namespace

TEST(Translation, NamedSectionSetsEachKindOfCaption)
{
    TestWindow t;
    TranslateComponent(t.window.get(), Fixture("window.ini"), "TestWindow");

    EXPECT_EQ(t.window->windowTitle(), "'Quoted Title'"); // "@" exactly as written
    EXPECT_EQ(t.lbSource->text(), "Quelle:");
    EXPECT_EQ(t.btArchive->text(), "Archiv"); // key written BTARCHIVE
    EXPECT_EQ(t.gbGeneral->title(), "Allgemein");
    EXPECT_EQ(t.chAuto->text(), "Automatisch");
    EXPECT_EQ(t.rbOne->text(), "Eins");
    EXPECT_EQ(t.kvMenu->title(), "&Programm");
    // The menu's action carries the same text, and it is what the menu bar shows.
    EXPECT_EQ(t.kvMenu->menuAction()->text(), "&Programm");
    EXPECT_EQ(t.settings2->text(), "Einstellungen...");
    EXPECT_EQ(t.tabs->tabText(0), "Allgemeine Seite");
    EXPECT_EQ(t.lvHistory->headerItem()->text(0), "Datum");
    EXPECT_EQ(t.lvHistory->headerItem()->text(1), "Time");
    EXPECT_EQ(t.lvHistory->headerItem()->text(2), QString::fromUtf8("Länge")); // name beats the text table
    // Setting header texts by column must not add columns to the three that the tree was given.
    EXPECT_EQ(t.lvHistory->columnCount(), 3);
    EXPECT_EQ(t.lbCustom->caption(), "Eigene");

    // Quote rules of the window section.
    EXPECT_EQ(t.lbQuoted->text(), " leading blank");
    EXPECT_EQ(t.lbDoubled->text(), "it's");
    EXPECT_EQ(t.lbHalfQuoted->text(), "'open");
    // An empty value under a control's name does clear the text, whereas an empty entry in the
    // text table is ignored.
    EXPECT_EQ(t.lbEmpty->text(), "");

    // Objects without a caption keep what they have.
    EXPECT_EQ(t.edPath->text(), "Path");
    // A line edit's content belongs to the user, so neither it nor the placeholder is taken for a
    // caption.
    EXPECT_EQ(t.edPath->placeholderText(), "");

    // Frames and child windows are not this window's controls.
    EXPECT_EQ(t.lbInFrame->text(), "In frame");
    EXPECT_EQ(t.frameFolderLabel->text(), "Folder");
    EXPECT_EQ(t.lbInDialog->text(), "In dialog");
    EXPECT_EQ(t.dialogFolderLabel->text(), "Folder");
}

TEST(Translation, TextTableTranslatesUnnamedTextsAndSectionWins)
{
    TestWindow t;
    TranslateComponent(t.window.get(), Fixture("window.ini"), "TestWindow");

    EXPECT_EQ(t.folderLabel->text(), "Ordner");
    EXPECT_EQ(t.helpMenu->title(), "Hilfe");
    EXPECT_EQ(t.openAction->text(), QString::fromUtf8("Öffnen"));
    EXPECT_EQ(t.tblOther->horizontalHeaderItem(0)->text(), "Pfad");
    EXPECT_EQ(t.tblOther->horizontalHeaderItem(1)->text(), "Other");
    EXPECT_EQ(t.lbNamedAndText->text(), "Section wins"); // text table also maps "Named English"
    EXPECT_EQ(t.emptyTextLabel->text(), "Empty");        // an empty translation is no entry

    // The window itself is not part of the text pass.
    TestWindow u;
    // The same file with another section: lbSource gets that section's text, while lbNamedAndText,
    // which the first section had named, now falls through to the text table.
    TranslateComponent(u.window.get(), Fixture("window.ini"), "Other");
    EXPECT_EQ(u.window->windowTitle(), "TestWindow");
    EXPECT_EQ(u.lbSource->text(), "Other section");
    EXPECT_EQ(u.folderLabel->text(), "Ordner");
    EXPECT_EQ(u.lbNamedAndText->text(), "Text table"); // case-insensitive lookup by text
}

TEST(Translation, FramesOnlyWhenIncluded)
{
    TestWindow t;
    // The last argument lets both passes into marked frames, by name and by text. Child dialogs
    // stay out even then.
    TranslateComponent(t.window.get(), Fixture("window.ini"), "TestWindow", "Caption", true);
    EXPECT_EQ(t.lbInFrame->text(), "Im Rahmen");
    EXPECT_EQ(t.frameFolderLabel->text(), "Ordner");
    EXPECT_EQ(t.lbInDialog->text(), "In dialog");
}

TEST(Translation, LabelsShowLanguageTextsAsPlainText)
{
    TestWindow t;
    // With AutoText, Qt would render the tags as formatting and a link. Setting it explicitly
    // makes sure that the plain format found afterwards comes from the translation.
    t.lbMarkup->setTextFormat(Qt::AutoText);
    TranslateComponent(t.window.get(), Fixture("window.ini"), "TestWindow");
    EXPECT_EQ(t.lbMarkup->textFormat(), Qt::PlainText);
    EXPECT_EQ(t.lbMarkup->text(), "<b>bold</b> <a href=\"http://example.invalid/\">link</a>");
    EXPECT_EQ(t.folderLabel->textFormat(), Qt::PlainText); // set by the text pass too
}

TEST(Translation, RetranslationFindsOnlyEnglishTexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file has an entry for the English text and one for the German text, so the result shows
    // which of them was looked up.
    const QString french = dir.filePath("fr.ini");
    ASSERT_TRUE(test::WriteFileBytes(french, "[TestWindow]\nlbSource=Source :\n"
                                             "[TranslationStrings]\nFolder=Dossier\nOrdner=Wrong\n"));
    TestWindow t;
    TranslateComponent(t.window.get(), Fixture("window.ini"), "TestWindow");
    // After the first call the label shows Ordner. The table is searched by that text and gives
    // Wrong, while Dossier would need a label still showing Folder. Changing the language twice on
    // one window is therefore reliable only for named controls.
    TranslateComponent(t.window.get(), french, "TestWindow");
    EXPECT_EQ(t.lbSource->text(), "Source :");    // named: set again
    EXPECT_EQ(t.folderLabel->text(), "Wrong");    // by text: what it shows now
    EXPECT_EQ(t.dialogFolderLabel->text(), "Folder");
}

TEST(Translation, MissingFileSectionOrNamesChangeNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TestWindow t;
    TranslateComponent(t.window.get(), dir.filePath("Lang/xx/logger.ini"), "TestWindow");
    // A path that exists but cannot be read as a file has to count as a missing file.
    TranslateComponent(t.window.get(), dir.path(), "TestWindow"); // a folder, not a file
    EXPECT_EQ(t.window->windowTitle(), "TestWindow");
    EXPECT_EQ(t.lbSource->text(), "Source:");
    EXPECT_EQ(t.folderLabel->text(), "Folder");
    EXPECT_EQ(t.kvMenu->title(), "Kelvoro");
    EXPECT_EQ(t.lvHistory->headerItem()->text(0), "Date");

    TranslateComponent(nullptr, Fixture("window.ini"), "TestWindow"); // no crash
}

TEST(Translation, BadLanguageFilesTranslateWhatTheyCan)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Not valid UTF-8 (so read as Windows-1252), a 1 MB line and a 1 MB value.
    QByteArray bytes = QByteArray(1 << 20, 'n') + "\n[TestWindow]\n";
    // In Windows-1252 the byte E9 is é and 80 is the euro sign. The literal is split because the
    // hex escape would otherwise take the following e as another digit.
    bytes += "lbSource=Entr\xE9" "e \x80\n";
    // This line has no equals sign, so it is no entry, and the entries after it must still be
    // read.
    bytes += QByteArray(1 << 20, 'y') + "\n";
    bytes += "lbDoubled=" + QByteArray(1 << 20, 'v') + "\n";
    // The bytes 93 and 94 are the curly double quotes of Windows-1252. They stay in the text,
    // since only straight single quotes have a meaning here.
    bytes += "[TranslationStrings]\nFolder=\x93" "Ordner\x94\n";
    const QString bad = dir.filePath("bad.ini");
    ASSERT_TRUE(test::WriteFileBytes(bad, bytes));

    TestWindow t;
    TranslateComponent(t.window.get(), bad, "TestWindow");
    EXPECT_EQ(t.lbSource->text(), QString::fromUtf8("Entrée €"));
    // The long value must arrive whole, all 1048576 characters of it.
    EXPECT_EQ(t.lbDoubled->text().size(), 1 << 20);
    EXPECT_EQ(t.folderLabel->text(), QString::fromUtf8("“Ordner”"));

    // No sections at all: nothing happens.
    const QString flat = dir.filePath("flat.ini");
    // Entries ahead of any section belong to no window, even with names that would otherwise
    // match. The last line is a run of opening brackets with no closing one, so it starts no
    // section either.
    ASSERT_TRUE(test::WriteFileBytes(flat, "lbSource=x\n@=y\n" + QByteArray(1 << 20, '[')));
    TestWindow u;
    TranslateComponent(u.window.get(), flat, "TestWindow");
    EXPECT_EQ(u.lbSource->text(), "Source:");
    EXPECT_EQ(u.window->windowTitle(), "TestWindow");

    // UTF-16 with its mark.
    QByteArray utf16("\xFF\xFE");
    // Writes each character low byte first, as the mark FF FE announces. Ź is U+0179 and becomes
    // the bytes 79 01.
    for (QChar c : QString::fromUtf8("[TestWindow]\r\nlbSource=Źródło\r\n"))
        utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    const QString wide = dir.filePath("wide.ini");
    ASSERT_TRUE(test::WriteFileBytes(wide, utf16));
    TestWindow w;
    TranslateComponent(w.window.get(), wide, "TestWindow");
    EXPECT_EQ(w.lbSource->text(), QString::fromUtf8("Źródło"));
}

TEST(Translation, LoadTranslationStringsAndTextPassAlone)
{
    const TMemIniFile ini = TMemIniFile::FromBytes(
        "[TranslationStrings]\nFolder = 'Ordner'\nEmpty=\nHelp=Hilfe\n[Other]\nX=Y\n");
    const TTranslationStrings list = LoadTranslationStrings(ini);
    // Folder and Help count. Empty has no translation, and X stands in another section.
    EXPECT_EQ(list.Count(), 2);
    // The lookup ignores case. The spaces around the equals sign are gone, but the quotes stay,
    // unlike in a window section, where enclosing quotes are removed.
    EXPECT_EQ(list.Value("FOLDER"), "'Ordner'"); // exactly as written
    EXPECT_EQ(list.Value("Empty"), "");
    EXPECT_EQ(list.Value("X"), "");

    TestWindow t;
    // Runs the text pass without a section pass before it, so names play no part.
    TranslateStringProps(t.window.get(), "Caption", list);
    EXPECT_EQ(t.folderLabel->text(), "'Ordner'");
    EXPECT_EQ(t.helpMenu->title(), "Hilfe");
    EXPECT_EQ(t.dialogFolderLabel->text(), "Folder");
}

TEST(Translation, OtherPropertyNames)
{
    const TMemIniFile ini = TMemIniFile::FromBytes("[W]\nbtArchive=Open the archive\nedPath=typed\n");
    TestWindow t;
    // Hint is served by the tool tip, and the button's own text must stay as it was even though
    // the section names the button.
    TranslateComponent(t.window.get(), ini, "W", "Hint");
    EXPECT_EQ(t.btArchive->toolTip(), "Open the archive");
    EXPECT_EQ(t.btArchive->text(), "Archive");
    // Asking for the text property does reach the line edit, which the caption pass leaves alone.
    TranslateComponent(t.window.get(), ini, "W", "text");
    EXPECT_EQ(t.edPath->text(), "typed");
}

TEST(Translation, ResolveLanguageFolderName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("en"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("De"));
    ASSERT_TRUE(test::WriteFileBytes(dir.filePath("fr"), "a file, not a folder"));
    struct Case {
        const char* name;
        const char* expected;
    };
    // A match gives the spelling found on disk, so de returns De. A plain file, a missing name, an
    // empty name, dots and names with a slash or backslash give an empty string, which keeps the
    // result to a single folder directly below the given one.
    const Case cases[] = {
        {"en", "en"}, {"En", "en"}, {"EN", "en"}, {"de", "De"}, {"fr", ""}, {"it", ""},
        {"", ""}, {".", ""}, {"..", ""}, {"../en", ""}, {"en/", ""}, {"..\\en", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveLanguageFolderName(dir.path(), c.name), QLatin1String(c.expected)) << c.name;
}

// The shipped English language files.

namespace {

// Filled during static initialisation, before the tests start, so SourceDir() has to work without
// a QApplication.
const QString kDist = kelvoro::test::SourceDir() + QStringLiteral("/dist");

// Checks the raw lines of an INI file: section names unique, every entry a
// key=value line, keys unique per section; returns the problems found.
QStringList RawProblems(const QString& path, const QStringList& freeKeySections)
{
    QStringList problems;
    // Works on the decoded text because an INI object answers by name and would not show that a
    // section or key was written twice.
    const QString text = DecodeIniText(test::ReadFileBytes(path));
    if (text.isEmpty())
        return {"empty or missing: " + path};
    // Accepts @ for the window title, or an identifier with an optional number after a dot. So
    // btOK and lvHistory.2 pass, while Button-7 and lvHistory.x are reported.
    static const QRegularExpression name(QStringLiteral("^(@|[A-Za-z_][A-Za-z0-9_]*(\\.[0-9]+)?)$"));
    QSet<QString> sections;
    QSet<QString> keys;
    QString section;
    // The pair has to come first in the pattern, otherwise a Windows line end would be split into
    // two.
    const QStringList lines = text.split(QRegularExpression("\r\n|\r|\n"));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
            // Names are compared in lower case because lookups ignore case: Main and MAIN would be
            // the same section.
            if (sections.contains(section.toLower()))
                problems << "section twice: " + section;
            sections.insert(section.toLower());
            // Keys need to be unique only within their section. If a section appears twice, its
            // keys start afresh and the repeated header is what gets reported.
            keys.clear();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // Covers a line without an equals sign, where eq is -1, one with nothing before it, where
        // eq is 0, and any entry ahead of the first section.
        if (section.isEmpty() || eq <= 0) {
            problems << "not an entry: " + line;
            continue;
        }
        const QString key = line.left(eq).trimmed();
        if (keys.contains(key.toLower()))
            problems << "key twice in " + section + ": " + key;
        keys.insert(key.toLower());
        // The free sections hold texts looked up by key and not by control, so their keys may have
        // any form. This comparison is case-sensitive, so the caller must spell a section as the
        // file does.
        if (!freeKeySections.contains(section) && !name.match(key).hasMatch())
            problems << "not a control name in " + section + ": " + key;
    }
    return problems;
}

} // namespace

TEST(DistLanguageFiles, EnglishLoggerIniIsSoundAndComplete)
{
    const QString path = kDist + "/Lang/en/logger.ini";
    // Comparing with an empty list makes a failure print the problems themselves.
    EXPECT_EQ(RawProblems(path, {"Strings", "TranslationStrings", "Archive.Columns"}), QStringList());

    const TMemIniFile ini(path);
    for (const char* section : {"Main", "Settings", "Source", "Archive", "Archive.Columns", "Scheduler",
                                "Prelisten", "Update.Captions", "Download.Captions", "Strings"})
        EXPECT_TRUE(ini.SectionExists(section)) << section;
    for (const char* key : {"confirm", "days", "hours", "firstrun"})
        EXPECT_FALSE(ini.ReadString("Strings", key, "").isEmpty()) << key;
    // The archive columns are keyed c0 to c4. A gap would leave one of the five without a heading.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(ini.ReadString("Archive.Columns", QString("c%1").arg(i), "").isEmpty()) << i;

    // Titles the program sets itself, or that two windows share a section for, have no "@".
    EXPECT_FALSE(ini.ValueExists("Main", "@"));
    EXPECT_FALSE(ini.ValueExists("Settings", "@"));
    EXPECT_EQ(ini.ReadString("Scheduler", "@", ""), "Scheduler");

    EXPECT_EQ(ini.ReadString("Main", "UpdateAvailable", ""), QString::fromUtf8("• A new version is available! •"));
    EXPECT_EQ(ini.ReadString("Main", "miAccessibility", ""), "Accessibility (Screen Reader)");
    EXPECT_TRUE(ini.ReadString("Settings", "MacroHint", "").contains('\t'));
    EXPECT_EQ(ini.ReadString("Strings", "confirm", ""), "Are you sure?");
}

TEST(DistLanguageFiles, SharedLangIniNameAndSetup)
{
    const QString lang = kDist + "/Lang/en/lang.ini";
    EXPECT_EQ(RawProblems(lang, {"Strings"}), QStringList());
    const TVXMemIniFile shared(lang);
    EXPECT_TRUE(shared.SectionExists("RenameForm.Captions"));
    EXPECT_TRUE(shared.SectionExists("TagsList.Captions"));
    EXPECT_EQ(shared.ReadString("RenameForm.Captions", "btOK", ""), "OK");
    EXPECT_EQ(shared.ReadString("RenameForm.Captions", "Button7", ""), "Cancel");
    EXPECT_FALSE(shared.ValueExists("RenameForm.Captions", "@"));

    const QString name = DecodeIniText(test::ReadFileBytes(kDist + "/Lang/en/name"));
    // The first line must be exactly the language name. With a Windows line end the carriage
    // return would stay on it and the comparison would fail.
    EXPECT_EQ(name.split('\n').first(), "English");

    const TMemIniFile setup(kDist + "/setup.ini");
    const QString language = setup.ReadString("Setup", "Language", "");
    // Whatever language setup.ini names must lead to a folder that exists under Lang, here en.
    EXPECT_EQ(ResolveLanguageFolderName(kDist + "/Lang", language), "en");
    EXPECT_EQ(ResolveLanguageFolderName(kDist + "/Lang", "En"), "en"); // the built-in default's spelling
}

#include "translation_test.moc"
