#pragma once
// Atomic saves and the ".bak" copy of settings files.
//
// A save writes "<name>.tmp", syncs it, renames it over the file and syncs the
// folder; then the saved file is copied to "<name>.bak" the same way. A save
// stopped at any point (error, crash, power loss) leaves either the old file
// or the new one whole. Before a load a missing or empty file is restored
// from its backup. The temporary files a killed save or copy leaves beside
// the file (they may hold protected secrets) are removed at the next load or
// save of that file.
#include <QByteArray>
#include <QString>

#include <functional>

namespace kelvoro {

// The steps of an atomic write, reported to TSaveOptions::stepHook.
enum class TSaveStep {
    TempOpened,   // the temporary file exists, empty
    TempWritten,  // all data written, not yet synced
    TempSynced,   // data on disk, not yet renamed
    Renamed,      // the file now holds the new data
};

struct TSaveOptions {
    // Called at each step; throwing from it stops the save there (used to
    // check that an interrupted save leaves a whole file).
    std::function<void(TSaveStep)> stepHook;
    // Permission bits of the file written (for example 0600); -1: those of the
    // file it replaces, or the usual ones (0666 less the umask) for a new file.
    int mode = -1;
};

// Writes data to fileName atomically. Raises EWriteError with the system's
// message; the file is then unchanged and the temporary file removed.
void WriteFileAtomically(const QString& fileName, const QByteArray& data, const TSaveOptions& options = {});

// Reads a whole settings file (at most kMaxSettingsFileSize bytes). Raises
// EStreamError when it cannot be opened or read.
QByteArray ReadSettingsFile(const QString& fileName);

// Removes the temporary files that interrupted saves, backups and restores of
// fileName left behind: "<name>.tmp" and the copies' ".<name>.copy-XXXXXX" and
// ".<name>.bak.copy-XXXXXX". Files of a save or copy still running stay.
void RemoveLeftoverTempFiles(const QString& fileName);

// "logger.xml" -> "logger.xml.bak".
QString BackupFileName(const QString& fileName);

// Copies the file to its backup name (atomically, with the file's permission
// bits), replacing an older backup. A failed copy shows
// "Copy failed: %s (%s)" and never raises.
void BackupFile(const QString& fileName);

// Restores a missing or empty file from its backup. Errors of a missing
// folder or file, an input/output error and a bad or too long path are
// ignored; others raise EWriteError when raiseErrors, else they show
// "Unable to load file %s (%s). Failed to restore file from backup. Loading default settings.".
void RestoreFromBackup(const QString& fileName, bool raiseErrors);

// Message boxes of the settings files go through here (MyMessageBox unless a
// test has installed its own function; an empty function restores it).
using TMessageBoxFunction = std::function<int(const QString& text, const QString& caption, int flags)>;
void SetSettingsMessageBox(TMessageBoxFunction fn);
int SettingsMessageBox(const QString& text, const QString& caption, int flags);

} // namespace kelvoro
