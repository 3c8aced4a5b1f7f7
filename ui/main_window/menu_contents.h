#pragma once
// The contents of the main window's Language and Style menus, read from the
// program folder's Lang/ and Style/ folders, sorted by name without regard to
// letter case.
//
// A language is a folder of Lang/ with a "name" file whose first line is the
// language's name (UTF-8, or the encoding of its byte-order mark); the item
// keeps the whole folder name. A folder without a name file, with an empty
// first line or with a name file that cannot be read is left out.
//
// A style is a readable UTF-8 Qt style sheet (*.qss) in Style/; the item is
// named after the file without its extension. The first Style item is the
// system style (no sheet).
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvoro {

struct TLanguageMenuItem {
    QString folder;   // the folder's name, e.g. "de" or "pt-BR"
    QString caption;  // the first line of its name file
    bool checked = false;
};

// The items for the languages under langRoot; the one whose folder equals
// langDir (without regard to letter case) is checked. Entries left out for
// a file error are described in problems.
QList<TLanguageMenuItem> LanguageMenuItems(const QString& langRoot, const QString& langDir,
                                           QStringList* problems = nullptr);

struct TStyleMenuItem {
    QString caption;
    QString path;  // empty for the system style
    bool checked = false;
};

inline constexpr char kSystemStyleCaption[] = "System";

// The system style, then the valid style files of styleRoot. The item whose
// path equals styleName (without regard to letter case) is checked, the system
// style when styleName is empty.
QList<TStyleMenuItem> StyleMenuItems(const QString& styleRoot, const QString& styleName);

// The style sheet in a style file: a readable regular file named *.qss whose
// text is valid UTF-8 (a UTF-8 byte-order mark is allowed). Nothing otherwise.
std::optional<QString> ReadStyleFile(const QString& path);
inline bool IsValidStyleFile(const QString& path) { return ReadStyleFile(path).has_value(); }

} // namespace kelvoro
