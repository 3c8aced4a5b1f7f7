/*
 * Loads and saves a settings component as object text, with a backup copy as the fallback. A read
 * first lets the backup replace a missing or empty file, then tries the file itself, then the
 * backup, and otherwise leaves the component's defaults. A save renews the backup only after the
 * main write has succeeded.
 */
#include "core/settings/shared/settings_file.h"

#include "core/base/paths.h"
#include "core/persist/backup_file.h"
#include "core/settings/data_folders.h"

#include <QFile>

namespace kelvoro {

namespace {

// Turns a persistence error into false plus its message; other exception types pass through to the
// caller. Loading whole or not at all matters because the caller may retry the same component with
// the backup, which must not mix with half-read keys.
bool TryLoad(TPersistentObject& component, const QString& fileName, const QString& name, QString* error)
{
    try {
        LoadComponentFromTextFile(component, fileName, TLoadMode::WholeOrNothing,
                                  [&name](const QString& key, const QString& message) {
                                      SettingsLog(QStringLiteral("%1: key %2 skipped (%3).").arg(name, key, message));
                                  });
        return true;
    } catch (const EPersistError& e) {
        *error = e.Message();
        return false;
    }
}

} // namespace

SharedReadResult ReadSharedSettingsFile(TPersistentObject& component, const QString& fileName,
                                        bool raiseRestoreErrors)
{
    // This must precede the existence check, since it can bring a missing file back.
    RestoreFromBackup(fileName, raiseRestoreErrors);
    if (!QFile::exists(fileName))
        return SharedReadResult::Defaults;
    const QString name = FileNamePart(fileName);
    QString error;
    if (TryLoad(component, fileName, name, &error))
        return SharedReadResult::Read;
    // The damaged file stays for the user to look at; its last good copy
    // gives the settings.
    const QString backup = BackupFileName(fileName);
    QString backupError;
    if (QFile::exists(backup) && TryLoad(component, backup, name, &backupError)) {
        SettingsLog(QStringLiteral("%1 could not be read (%2); its backup copy was read instead.").arg(name, error));
        return SharedReadResult::FromBackup;
    }
    SettingsLog(QStringLiteral("%1 could not be read (%2); its default settings are used.").arg(name, error));
    return SharedReadResult::Defaults;
}

QString SaveSharedSettingsFile(const TPersistentObject& component, const QString& fileName, bool backup)
{
    try {
        SaveComponentToTextFile(component, fileName);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // A failed save has already returned, so the previous backup survives it.
    if (backup)
        BackupFile(fileName);
    return {};
}

} // namespace kelvoro
