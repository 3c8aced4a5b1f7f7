#pragma once
// The program folder, the per-instance data folder, the language choice and
// its named strings, and positions in the weekly schedule.
//
// These are set once at start-up, in this order: InitProgramFolder,
// InitDataFolder, the settings (core/logger_ini.h), LangFileName,
// LoadLangStrings. Folders end with "/".
#include <QString>
#include <QStringList>

namespace kelvoro {

// The vendor folder under the user's data folder (shared with the shared settings).
inline constexpr char kVendorFolderName[] = "Kelvoro";

// The folder of the running executable.
extern QString ProgramFolder;
// [Settings] UID of uid.ini in the program folder; empty when none.
extern QString InstanceUID;
// The per-instance data folder (logger.xml, Log.txt, Log/, lock file).
extern QString DataFolder;
// ProgramFolder + "Lang/" + LangDir + "/logger.ini".
extern QString LangFileName;
// name=value lines of the language file's [Strings] section.
extern QStringList LangStrings;
// True when the user's locale starts the week on Monday.
extern bool MondayFirst;

// Sets ProgramFolder (the executable's folder when folder is empty).
void InitProgramFolder(const QString& folder = QString());

// Sets InstanceUID and DataFolder from uid.ini:
// - no UID: the program folder when it is writable (a portable copy), else
//   the user's data folder + "Kelvoro/Kelvoro/";
// - a UID: the user's data folder + "Kelvoro/Kelvoro_<UID>/".
// The folder and its Log/ subfolder are created when missing. A UID that is
// not a plain folder name is refused (logged) and counts as none.
void InitDataFolder();

// A plain folder name: not empty, no "/" or "\", not "." or "..", no control
// characters.
bool IsPlainFolderName(const QString& name);

// ProgramFolder + "Lang/" + langDir + "/logger.ini".
QString MakeLangFileName(const QString& langDir);

// Fills LangStrings from the [Strings] section of LangFileName; each of
// "confirm", "days", "hours" and "firstrun" that is missing or empty there
// gets its built-in English text.
void LoadLangStrings();
// The value of a named string of LangStrings (empty when none).
QString LangString(const QString& name);

// 1-based position in the 168-character schedule. Day 1..7 (Sunday = 1),
// Hour 1..24 (hour of day + 1); FromGrid with MondayFirst takes grid column 1
// as Monday.
int GetScheduleIndex(int Day, int Hour, bool FromGrid);

// Sets MondayFirst from the user's locale.
void ReadFirstDayOfWeek();

// A warning of the settings, through the kelvoro.settings category: standard
// error while they load (no program log exists yet), the program log later.
void SettingsLog(const QString& line);

// A problem found while the data folder and the settings are chosen and
// loaded that the user must see: it goes to standard error at once (through
// SettingsLog) and is kept until the program log exists, which then shows it
// (TakeStartupNotices). Main thread.
void AddStartupNotice(const QString& line);
// The notices added since the last call, oldest first; the list is emptied.
QStringList TakeStartupNotices();

// Moves a damaged settings file aside to "<name>.damaged-<yyyyMMdd-hhmmss>"
// beside it (a number is added when that name is taken), so a fallback never
// overwrites it. The new name, or "" (with the reason in why) when it could
// not be moved.
QString SetDamagedFileAside(const QString& fileName, QString* why = nullptr);

} // namespace kelvoro
