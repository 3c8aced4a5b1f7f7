#pragma once
// Names of recording files: the name template of the settings (SaveFilename)
// with its tokens, the serial number, and the " (n)" suffixes that keep a new
// file from replacing an existing one. Main thread.
//
// Tokens, replaced in this order, every occurrence, letter case ignored:
// %sn serial number, %hh hour, %mm minute, %ss second, %y year, %m month,
// %d day, %wd the locale's short weekday name. One reading of the given
// clock serves a whole name. "\" in the folder or template counts as "/".
#include "core/threads/clock.h"

#include <QString>

namespace kelvoro {

class TLoggerIni;

// Folder + "/" + Template with the tokens replaced, then "." + Ext when Ext
// is not empty. Unless Preview, an auto-incremented serial number advances
// (zero-padded to its old width) and the settings are saved silently. The
// first form takes the serial number from the program's settings.
QString ExpandFileNameTemplate(
    const QString& Folder, const QString& Template, const QString& Ext, bool Preview, const TClock& clock);
QString ExpandFileNameTemplate(TLoggerIni* ini, const QString& Folder, const QString& Template, const QString& Ext,
    bool Preview, const TClock& clock);

// What the names of recordings are made from: the save folder (SaveFolder),
// the name template (SaveFilename), the extension (curencext) and the serial
// number (SerNumValue), which advances with every name when
// SerialAutoIncrement (SerNumAutoIncrement).
struct TFileNaming {
    QString Folder;
    QString Template;
    QString Ext;
    QString Serial;
    bool SerialAutoIncrement = true;
};

// The name of the next recording, with its folder created. When the file
// exists, the template is tried again with " (1)", " (2)" … appended (each
// try reads the clock and advances the serial number again). The serial
// number advances in naming only: the recorder has the settings saved once
// the file's encoder runs, so that a slow disk never holds up a new file.
QString MakeSegmentFileName(TFileNaming& naming, const TClock& clock);

// Why recordings cannot be written into folder, in the system's words ("Not
// a directory", "Permission denied", "Read-only file system"), or "" when
// they can: the folder is one this user may write into, or it is missing and
// its nearest existing parent is such a folder (recording creates it).
// "no folder is set" for an empty name. Any thread.
QString SaveFolderProblem(const QString& folder);

} // namespace kelvoro
