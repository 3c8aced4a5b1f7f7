/*
 * Holds the recorder's settings in one global object and moves them between memory and logger.xml
 * through a table of named keys. InitRecorderSettings settles the folders first, because the
 * constructor and FileName build on DataFolder, and picks the language file last, because Read
 * decides LangDir. Read falls back to the backup when the file is damaged and finishes by
 * normalising what it loaded. Save goes through the same table and renews the backup only after
 * the file itself was written. GetSourceCaption describes the configured source from the same
 * object.
 */
#include "core/settings/logger_ini.h"

#include "core/persist/backup_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/device_lookup.h"
#include "core/persist/ini_file.h"
#include "core/base/message_box.h"
#include "core/base/paths.h"
#include "core/net/http_client.h"
#include "platform/os/file_io.h"
#include "platform/os/secrets.h"

#include <QDir>

namespace kelvoro {

// Null before InitRecorderSettings and again after FreeRecorderSettings, which own the object
// between them.
TLoggerIni* Settings = nullptr;

// "Log" is appended as it stands, so DataFolder must already end in a separator. FSchedule has its
// full length even before a Read.
TLoggerIni::TLoggerIni()
    : SaveFolder(DataFolder + QStringLiteral("Log")), FSchedule(kScheduleLength, QLatin1Char('0'))
{
}

// Built on the first call and shared by all later ones. The key names are the file format, so a
// renamed key no longer matches files already written. The two secrets use a getter and setter
// pair instead of a member pointer: saving calls StoredSecret and loading calls UnprotectSecret,
// which keeps the conversion out of the rest of the class.
const TPropertyTable& TLoggerIni::KeyTable()
{
    using T = TLoggerIni;
    // Integer, Boolean and enumeration keys declare no default, so they are
    // always written; strings are written when not empty.
    static const TPropertyTable table =
        TPropertyTableBuilder<T>(QStringLiteral("TLoggerIni"))
            .Boolean(QStringLiteral("FirstRun"), &T::FirstRun)
            .String(QStringLiteral("DevID"), &T::DevID)
            .String(QStringLiteral("DevName"), &T::DevName)
            .Integer(QStringLiteral("DevType"), &T::DevType)
            .Integer(QStringLiteral("AsioChan0"), &T::AsioChan0)
            .Integer(QStringLiteral("AsioChan1"), &T::AsioChan1)
            .Boolean(QStringLiteral("EventDriven"), &T::EventDriven)
            .Integer(QStringLiteral("SourceType"), &T::SourceType)
            .String(QStringLiteral("SourceURL"), &T::SourceURL)
            .Integer(QStringLiteral("PlayDev"), &T::PlayDev)
            .Integer(QStringLiteral("SampleRate"), &T::SampleRate)
            .String(QStringLiteral("curencprs"), &T::curencprs)
            .String(QStringLiteral("curencext"), &T::curencext)
            .String(QStringLiteral("SaveFolder"), &T::SaveFolder)
            .String(QStringLiteral("SaveFilename"), &T::SaveFilename)
            .Integer(QStringLiteral("RecLifetime"), &T::RecLifetime)
            .Integer(QStringLiteral("iSplitMin"), &T::iSplitMin)
            .Boolean(QStringLiteral("SplitRecords"), &T::SplitRecords)
            .String(QStringLiteral("SerNumValue"), &T::SerNumValue)
            .Boolean(QStringLiteral("SerNumAutoIncrement"), &T::SerNumAutoIncrement)
            .Boolean(QStringLiteral("ShowButtonOnTaskbar"), &T::ShowButtonOnTaskbar)
            .Boolean(QStringLiteral("RecDeleteOld"), &T::RecDeleteOld)
            .Boolean(QStringLiteral("LimitStreamRate"), &T::LimitStreamRate)
            .Boolean(QStringLiteral("ScreenReaderMode"), &T::ScreenReaderMode)
            .String(QStringLiteral("Schedule"), &T::FSchedule)
            .Boolean(QStringLiteral("SchedulerEnabled"), &T::SchedulerEnabled)
            .Boolean(QStringLiteral("AskOnClose"), &T::AskOnClose)
            .Integer(QStringLiteral("BottomdB"), &T::BottomdB)
            .String(QStringLiteral("LangDir"), &T::LangDir)
            .Integer(QStringLiteral("State2"), &T::State2)
            .Integer(QStringLiteral("X"), &T::X)
            .Integer(QStringLiteral("Y"), &T::Y)
            .Integer(QStringLiteral("W2"), &T::W2)
            .Integer(QStringLiteral("H2"), &T::H2)
            .Boolean(QStringLiteral("IsWatchdog"), &T::IsWatchdog)
            .String(QStringLiteral("StyleName"), &T::StyleName)
            .Boolean(QStringLiteral("AutoCheckUpdates"), &T::AutoCheckUpdates)
            .String(QStringLiteral("InstanceName"), &T::InstanceName)
            .Boolean(QStringLiteral("PreventSleep"), &T::PreventSleep)
            .Boolean(QStringLiteral("UseNotifications"), &T::UseNotifications)
            .Boolean(QStringLiteral("NotificationsRecordingOnly"), &T::NotificationsRecordingOnly)
            .String(QStringLiteral("EmailTo"), &T::EmailTo)
            .String(QStringLiteral("EmailSubj"), &T::EmailSubj)
            .String(QStringLiteral("EmailFrom"), &T::EmailFrom)
            .String(QStringLiteral("EmailFromName"), &T::EmailFromName)
            .Enumeration(QStringLiteral("EmailService"), &T::EmailService,
                         {QStringLiteral("esNRV"), QStringLiteral("esSMTP")})
            .String(QStringLiteral("EmailServiceKey"),
                    [](const T& s) { return s.StoredSecret(s.EmailServiceKey); },
                    [](T& s, const QString& v) { s.EmailServiceKey = UnprotectSecret(v); })
            .String(QStringLiteral("SMTPServer"), &T::SMTPServer)
            .Integer(QStringLiteral("SMTPPort"), &T::SMTPPort)
            .String(QStringLiteral("SMTPUsername"), &T::SMTPUsername)
            .String(QStringLiteral("SMTPPassword"),
                    [](const T& s) { return s.StoredSecret(s.SMTPPassword); },
                    [](T& s, const QString& v) { s.SMTPPassword = UnprotectSecret(v); })
            .Boolean(QStringLiteral("SMTPTLS"), &T::SMTPTLS)
            .Integer(QStringLiteral("SilenceSec"), &T::SilenceSec)
            .Integer(QStringLiteral("SilenceThreshold"), &T::SilenceThreshold)
            .Build();
    return table;
}

const TPropertyTable& TLoggerIni::PropertyTable() const { return KeyTable(); }

QString TLoggerIni::FileName() { return DataFolder + QStringLiteral("logger.xml"); }

// Works on the values in place, and a second run changes nothing more.
void TLoggerIni::Normalize()
{
    // A stored "1x1" becomes "101" and then gains 165 zeros; a text of 200 characters loses its
    // last 32.
    QString schedule = FSchedule.left(kScheduleLength);
    for (QChar& c : schedule) {
        if (c != QLatin1Char('1'))
            c = QLatin1Char('0');
    }
    // After the cut the size is at most kScheduleLength, so the fill count cannot be negative.
    schedule += QString(kScheduleLength - schedule.size(), QLatin1Char('0'));
    FSchedule = schedule;
    // 0 becomes 1 and 90 becomes 60.
    iSplitMin = qBound(1, iSplitMin, 60);
    // "/" marks a language not chosen yet, so it passes without a log line. The name goes into a
    // path later, which is why anything but a plain folder name is turned back into that marker.
    if (LangDir != QLatin1String("/") && !IsPlainFolderName(LangDir)) {
        SettingsLog(QStringLiteral("logger.xml: LangDir is not a plain folder name; the language is chosen again."));
        LangDir = QStringLiteral("/");
    }
}

void TLoggerIni::Read()
{
    const QString file = FileName();
    // Comes before the existence test, as it may bring a missing file back. If there is still
    // none, the values stand as they are and only the steps after the load run.
    RestoreFromBackup(file, false);
    if (QFile::exists(file)) {
        const auto skipped = [](const QString& name, const QString& message) {
            SettingsLog(QStringLiteral("logger.xml: key %1 skipped (%2).").arg(name, message));
        };
        // A file that cannot be read whole sets nothing: its backup is tried
        // instead, and the damaged file is kept aside, so neither the next
        // save nor the backup copy after it loses the settings.
        try {
            LoadComponentFromTextFile(*this, file, TLoadMode::WholeOrNothing, skipped);
        } catch (const EPersistError& e) {
            ReadAfterDamage(file, e.Message(), skipped);
        }
    }
    // Has to run before the test for "/", since it may put that marker in place of a bad LangDir.
    Normalize();
    if (LangDir == QLatin1String("/")) {
        // "En" stands unless setup.ini names a language whose folder exists under Lang;
        // Language=De counts only if Lang/De is there. The choice is made in memory and reaches
        // logger.xml with the next Save.
        LangDir = QStringLiteral("En");
        const TMemIniFile setup(JoinPath(ProgramFolder, QStringLiteral("setup.ini")));
        const QString lang = setup.ReadString(QStringLiteral("Setup"), QStringLiteral("Language"), QStringLiteral("En"));
        if (IsPlainFolderName(lang) && QDir(JoinPath(ProgramFolder, QStringLiteral("Lang"), lang)).exists())
            LangDir = lang;
    }
}

// Entered with the object unchanged by the failed load. The backup is tried before the damaged
// file is moved, and the outcome decides between putting the backup in place and a partial read.
void TLoggerIni::ReadAfterDamage(const QString& file, const QString& fault, const TReaderErrorHandler& skipped)
{
    const QString backup = BackupFileName(file);
    bool fromBackup = false;
    QString backupFault;
    if (QFile::exists(backup)) {
        try {
            LoadComponentFromTextFile(*this, backup, TLoadMode::WholeOrNothing, skipped);
            // Reached only when the load did not throw, so the flag means a complete set of
            // settings.
            fromBackup = true;
        } catch (const EPersistError& e) {
            // Stays empty when there is no backup at all; the notice at the end uses that to tell
            // a missing backup from a damaged one.
            backupFault = e.Message();
        }
    }
    QString why;
    // An empty result means the move failed, with the reason in why; the file is then still under
    // its old name.
    const QString aside = SetDamagedFileAside(file, &why);
    const QString kept = aside.isEmpty()
        ? QStringLiteral("it could not be kept aside (%1)").arg(why)
        : QStringLiteral("it was kept as %1").arg(aside);
    if (fromBackup) {
        // The good copy becomes the file again; a failed copy is harmless, as
        // the next save writes the file from these values.
        os::CopyFileAtomically(backup, file);
        // The texts go in through one arg call, which replaces in a single pass. With chained
        // calls, a "%2" inside a path or fault text would be taken for a placeholder.
        AddStartupNotice(QStringLiteral("Error: the settings file %1 is damaged (%2); %3. The settings were read "
                                        "from the backup %4.")
                             .arg(file, fault, kept, backup));
        return;
    }
    // No good backup: what can be read before the fault is used, and the
    // rest keeps its defaults.
    try {
        // Reads the damaged file from where it now lies. It is expected to fail at the same fault
        // again, and the notice already carries that message, so the catch has nothing to add.
        LoadComponentFromTextFile(*this, aside.isEmpty() ? file : aside, TLoadMode::KeepReadSoFar, skipped);
    } catch (const EPersistError&) {
    }
    AddStartupNotice(QStringLiteral("Error: the settings file %1 is damaged (%2) and %3; %4. The settings read "
                                    "before the fault are used, the others have their defaults: check them.")
                         .arg(file, fault,
                              backupFault.isEmpty() ? QStringLiteral("has no backup")
                                                    : QStringLiteral("its backup is damaged too (%1)").arg(backupFault),
                              kept));
}

// Called through the key table while a save is running, on a const object, which is why
// FSecretProblem is mutable. The empty result drops the key because empty strings are not written.
// The plain value stays in memory, so the next save tries again. If both secrets fail, the later
// reason replaces the earlier.
QString TLoggerIni::StoredSecret(const QString& plain) const
{
    try {
        return ProtectSecret(plain);
    } catch (const ESecretError& e) {
        // Never stored in the clear: left out, so the rest can still be saved.
        FSecretProblem = QString::fromUtf8(e.what());
        return {};
    }
}

void TLoggerIni::Save(bool ASilent)
{
    // Both texts are cleared first so that they describe this save alone; StoredSecret fills
    // FSecretProblem during the write below.
    FLastSaveError.clear();
    FSecretProblem.clear();
    const QString file = FileName();
    try {
        TSaveOptions options;
        options.mode = 0600;  // the file carries the protected secrets
        SaveComponentToTextFile(*this, file, options);
    } catch (const std::exception& e) {
        FLastSaveError = QStringLiteral("Error saving settings (logger.xml): %1.").arg(QString::fromUtf8(e.what()));
        if (!ASilent)
            SettingsMessageBox(FLastSaveError, QStringLiteral("Error"), MB_ICONERROR);
        // Leaves before BackupFile, so a failed write does not replace the previous backup.
        return;
    }
    // Said once, not at every save after each serial number, until the
    // secrets can be protected again.
    if (FSecretProblem.isEmpty()) {
        // Arms the log line again: two failing saves in a row log once, and a failure after a good
        // save logs anew.
        FSecretProblemLogged = false;
    } else if (!FSecretProblemLogged) {
        FSecretProblemLogged = true;
        SettingsLog(QStringLiteral("logger.xml: the e-mail password and service key cannot be protected (%1); they are "
                                   "not saved until they can be. The other settings were saved.")
                        .arg(FSecretProblem));
    }
    BackupFile(file);
}

// Looked up at each call from the stored kind, ID and name; the index itself is not kept here.
int TLoggerIni::DevIdx() const
{
    return FindStoredDeviceIndex(DevType, DevID, DevName);
}

QString GetSourceCaption(bool WithStreamStatus, const QString& StreamStatus)
{
    // Before start-up and after shutdown there is no source to describe.
    if (!Settings)
        return {};
    QString kind = QStringLiteral("Input");
    QString name;
    if (Settings->SourceType != 0) {
        kind = QStringLiteral("Stream");
        name = HTTPDisplayUrl(Settings->SourceURL);
        if (WithStreamStatus) {
            const QString status = StreamStatus.isEmpty() ? QStringLiteral("undefined") : StreamStatus;
            name = QStringLiteral("%1 %2").arg(status, name);
        }
    } else {
        // A DevType without a matching kind leaves the name empty, which ends in the same "Error!"
        // as a device that is not found.
        const std::optional<DeviceKind> device = StoredDeviceKind(Settings->DevType);
        bool loopback = false;
        if (device)
            name = FindDeviceName(*device, Settings->DevIdx(), &loopback);
        // The empty name is tested first, so a missing loopback device is shown as Input, not
        // Capture.
        if (name.isEmpty())
            name = QStringLiteral("Error!");
        else if (device == DeviceKind::Wasapi && loopback)
            kind = QStringLiteral("Capture");
    }
    // A URL may contain sequences such as "%20"; inserting both texts in one arg call keeps them
    // from being read as placeholders.
    return QStringLiteral("(%1) %2").arg(kind, name);
}

void InitRecorderSettings()
{
    if (ProgramFolder.isEmpty())
        InitProgramFolder();
    // Must precede the constructor, which copies DataFolder into SaveFolder.
    InitDataFolder();
    // Allows a repeated start-up; unsaved changes are dropped and pointers to the old object
    // become invalid.
    delete Settings;
    Settings = new TLoggerIni();
    Settings->Read();
    // Follows Read, which has replaced the "/" marker by a real folder name.
    LangFileName = MakeLangFileName(Settings->LangDir);
    LoadLangStrings();
}

void FreeRecorderSettings()
{
    delete Settings;
    // With the pointer null, a second call deletes nothing and GetSourceCaption returns an empty
    // text. The cleared ProgramFolder makes the next InitRecorderSettings determine it again.
    Settings = nullptr;
    LangStrings.clear();
    ProgramFolder.clear();
    DataFolder.clear();
    InstanceUID.clear();
    LangFileName.clear();
}

} // namespace kelvoro
