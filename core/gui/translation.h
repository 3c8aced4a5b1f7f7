#pragma once
// Run-time translation of windows from the language files (Lang/<dir>/logger.ini
// for the recorder's windows, lang.ini beside it for the shared windows).
//
// A window is translated from one section of the file, whose keys are the
// objectNames of the window's own widgets and actions; "@" is the window's
// title. Before that, [TranslationStrings] translates by text: every
// translatable text that equals one of its keys (without regard to letter case)
// gets the key's value. The section's names therefore win over the text table.
//
// What belongs to a window: its descendant QObjects (widgets, QActions, and
// the QMenus of its menu bar and pop-ups), but not other top-level windows
// parented to it (dialogs) and not the inside of embedded frames (widgets
// marked with MarkAsFrame), which are their own scope; a frame's own widgets
// are translated only when IncludeFrames is true.
//
// The property "Caption" is mapped per widget class:
//   widget or object with a QString Q_PROPERTY "caption" (our own controls) → that property
//   QLabel → text, always shown as plain text (no markup or links from a file)
//   QAbstractButton (push, tool, check and radio buttons), QAction → text
//   QGroupBox, QMenu → title
//   a page of a QTabWidget → its tab text
//   QTreeView/QTableView (QTreeWidget, QTableWidget) → the horizontal header
//     titles: key "<objectName>.<column>" (column from 0), e.g. "lvLog.0=Message";
//     the text pass looks every column title up.
// "Hint" is mapped to the tool tip; any other property name sets a QString
// Q_PROPERTY of that name. Line edits, combo boxes, timers and other objects
// have no caption and are left alone.
#include <QHash>
#include <QString>

class QObject;
class QWidget;

namespace kelvoro {

class TMemIniFile;

// The [TranslationStrings] table: English text → translation, looked up without
// regard to letter case. Setting an empty value removes the entry.
class TTranslationStrings {
public:
    void SetValue(const QString& name, const QString& value);
    // The translation of name; empty when there is none.
    QString Value(const QString& name) const;
    int Count() const { return static_cast<int>(FValues.size()); }
    bool IsEmpty() const { return FValues.isEmpty(); }

private:
    QHash<QString, QString> FValues; // case-folded name → value
};

// Translates component (normally a window) from langFile: the text pass with
// [TranslationStrings], then the name pass with [section]. Keys that name
// nothing, a missing section or a missing file change nothing and report nothing.
void TranslateComponent(QObject* component, const QString& langFile, const QString& section,
                        const QString& propName = QStringLiteral("Caption"), bool includeFrames = false);
// The same from a file already read (callers that read more sections of it).
void TranslateComponent(QObject* component, const TMemIniFile& ini, const QString& section,
                        const QString& propName = QStringLiteral("Caption"), bool includeFrames = false);

// The [TranslationStrings] section of an open language file, values exactly as written.
TTranslationStrings LoadTranslationStrings(const TMemIniFile& ini);

// The text pass over the widgets and actions of component (not component itself).
void TranslateStringProps(QObject* component, const QString& propName, const TTranslationStrings& list);

// Embedded frames: a widget marked here is a scope of its own for translation.
void MarkAsFrame(QWidget* widget, bool isFrame = true);
bool IsFrame(const QObject* object);

// The translatable text of one object under propName ("Caption", "Hint" or a
// property name); false when the object has no such text.
bool ReadTranslatableText(const QObject* object, const QString& propName, QString* text);
// Sets it; false when the object has no such text.
bool WriteTranslatableText(QObject* object, const QString& propName, const QString& text);

// The name of the language folder under langRoot that matches name without
// regard to letter case (the exact spelling first); empty when name is not a
// plain folder name (empty, ".", "..", or holding "/" or "\") or no folder matches.
QString ResolveLanguageFolderName(const QString& langRoot, const QString& name);

} // namespace kelvoro
