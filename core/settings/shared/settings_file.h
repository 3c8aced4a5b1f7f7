#pragma once
// Reading and saving one shared settings file (player.ini, system.ini,
// base.ini, a profile, a style): object text with the ".bak" rule.
#include "core/persist/object_text.h"

#include <QString>

namespace kelvoro {

enum class SharedReadResult {
    Read,        // the file was read
    FromBackup,  // the file could not be read; its backup was
    Defaults,    // neither: the keys keep their defaults (a missing file, too)
};

// Restores a missing or empty file from its backup (restore errors raise
// when raiseRestoreErrors, else they are shown), then reads the file whole.
// A file that exists but cannot be read or parsed is logged and left as it
// is; its backup is read instead when that works, else nothing is set. Keys
// the component does not know are logged and skipped.
SharedReadResult ReadSharedSettingsFile(TPersistentObject& component, const QString& fileName,
                                        bool raiseRestoreErrors);

// Writes the file atomically and then, when backup, its ".bak" copy.
// Returns the error's message, empty after a good save.
QString SaveSharedSettingsFile(const TPersistentObject& component, const QString& fileName, bool backup);

} // namespace kelvoro
