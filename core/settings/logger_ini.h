#pragma once
// The recorder's settings, TLoggerIni, kept in logger.xml in the data folder
// as object text (core/object_text.h) with a logger.xml.bak copy.
#include "core/persist/object_text.h"
#include "core/settings/shared/email_service_type.h"

#include <QString>

#include <functional>

namespace kelvoro {

inline constexpr int kScheduleLength = 168;

class TLoggerIni : public TPersistentObject {
public:
    // Sets every default; SaveFolder's uses DataFolder, which must be set.
    TLoggerIni();

    const TPropertyTable& PropertyTable() const override;
    static const TPropertyTable& KeyTable();

    // logger.xml in the data folder.
    static QString FileName();

    // Fills the settings from logger.xml (restored from its backup when
    // missing or empty). A file that cannot be read whole is moved aside
    // under a dated name and the settings come from the backup; without a
    // good backup the keys read before the fault are kept and the rest get
    // their defaults. Either way a start-up notice says so. Chooses the
    // language on first use and normalises the loaded values.
    void Read();
    // Writes logger.xml (owner-only) and its backup. On failure sets
    // FLastSaveError and, unless silent, shows it; never raises. Secrets that
    // cannot be protected (no usable key) are left out of the file while the
    // other keys are saved; the log says so once.
    void Save(bool ASilent);

    // Schedule padded or cut to 168 characters of '0' and '1'; iSplitMin
    // within 1..60; a LangDir that is not a plain folder name counts as not
    // chosen.
    void Normalize();

    // Index of the configured input device among those of its kind, -1 when
    // it is not found.
    int DevIdx() const;

    // The published settings, in file order.
    bool FirstRun = true;
    QString DevID = QStringLiteral(":defloopback");
    QString DevName;
    int DevType = 1;
    int AsioChan0 = 0;
    int AsioChan1 = 0;
    bool EventDriven = false;
    int SourceType = 0;
    QString SourceURL;
    int PlayDev = 1;
    int SampleRate = 44100;
    QString curencprs = QStringLiteral("lame -r -s %SR -b 64 -a -m m - ::s");
    QString curencext;
    QString SaveFolder;
    QString SaveFilename = QStringLiteral("%y%m%d-%hh%mm%ss");
    int RecLifetime = 365;
    int iSplitMin = 60;
    bool SplitRecords = true;
    QString SerNumValue = QStringLiteral("0001");
    bool SerNumAutoIncrement = true;
    bool ShowButtonOnTaskbar = true;
    bool RecDeleteOld = true;
    bool LimitStreamRate = true;
    bool ScreenReaderMode = false;
    QString FSchedule;  // behind the property Schedule
    bool SchedulerEnabled = true;
    bool AskOnClose = true;
    int BottomdB = -24;
    QString LangDir = QStringLiteral("/");
    int State2 = -1;
    int X = 0;
    int Y = 0;
    int W2 = 0;
    int H2 = 0;
    bool IsWatchdog = false;
    QString StyleName;
    bool AutoCheckUpdates = true;
    QString InstanceName;
    bool PreventSleep = true;
    bool UseNotifications = false;
    bool NotificationsRecordingOnly = true;
    QString EmailTo;
    QString EmailSubj = QStringLiteral("Kelvoro - Silence");
    QString EmailFrom;
    QString EmailFromName = QStringLiteral("Kelvoro");
    TEmailServiceType EmailService = esNRV;
    QString EmailServiceKey;  // plain in memory, protected on disk
    QString SMTPServer;
    int SMTPPort = 465;
    QString SMTPUsername;
    QString SMTPPassword;  // plain in memory, protected on disk
    bool SMTPTLS = true;
    int SilenceSec = 10;
    int SilenceThreshold = -60;

    // The message of the last failed save; empty after a successful one.
    QString FLastSaveError;

private:
    // The fallback of Read for a file that could not be read whole.
    void ReadAfterDamage(const QString& file, const QString& fault, const TReaderErrorHandler& skipped);
    // A secret's stored form: protected, or empty (left out) when it cannot
    // be protected, with the reason in FSecretProblem.
    QString StoredSecret(const QString& plain) const;
    mutable QString FSecretProblem;
    bool FSecretProblemLogged = false;
};

// The one settings object, created by InitRecorderSettings.
extern TLoggerIni* Settings;

// Start-up of the settings: ProgramFolder (when not set yet), InitDataFolder,
// Settings created and read, LangFileName, LangStrings.
void InitRecorderSettings();
// Frees Settings (without saving) and LangStrings and clears the folders.
void FreeRecorderSettings();

// The configured source in one line for the main window: "(<kind>) <name>".
// A stream: "(Stream) <URL>", with WithStreamStatus "(Stream) <status or
// title> <URL>", where StreamStatus is the stream reader's caption (its
// status text or the stream's title, which the window asks the reader for)
// and "undefined" when empty; the URL never shows a user name or password. A
// device: "(Input) <name>", "(Capture) <name>" for a loopback, and "(Input)
// Error!" when the device is not there. The caller escapes ampersands where
// its label needs it.
// Main thread.
QString GetSourceCaption(bool WithStreamStatus, const QString& StreamStatus = QString());

} // namespace kelvoro
