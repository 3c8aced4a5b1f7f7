#pragma once
// The settings shared with the sibling playout product: the shared data
// folder and what is copied into it, player.ini and system.ini read at
// start-up, the 82 shared message strings of lang.ini, and the stream user
// agent handed to the audio layer. The shared windows are translated and
// given their font by core/gui/shared_forms.h.
//
// Start-up is one explicit call from the program's start, before the
// recorder's settings (InitRecorderSettings) and before any window:
//   InitSharedSettings(startup);  InitRecorderSettings();  ...
// and FreeSharedSettings() at the end. Everything here runs on the main
// thread; the settings objects are read, not written, after start-up.
// Folders end with "/".
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace kelvoro {

class TPlayerIni;
class TSystemIni;
class TProfile;

inline constexpr int kSharedStringCount = 82;

// The folder of the running executable (ProgramFolder).
extern QString SharedProgramFolder;
// [Settings] UID of uid.ini; empty when none (or not a plain folder name).
extern QString SharedUID;
// The shared data folder: the program folder without a UID; else the
// common data folder (/var/lib/Kelvoro/Pelomar_<UID>/) when uid.ini's
// Allusers is "A" and that folder can be created and written, otherwise the
// user's (<data home>/Kelvoro/Pelomar_<UID>/).
extern QString SharedDataFolder;
// SharedDataFolder + "Profile/run.ini", "Profile/lastprofile.ini",
// "Profile/resumeplayback.ini" (paths only).
extern QString RunIniFile;
extern QString LastProfileIniFile;
extern QString ResumePlaybackIniFile;
// The shared player and system settings, read at start-up.
extern TPlayerIni* PlayerIni;
extern TSystemIni* SystemIni;
// The sibling's current profile: nothing here assigns it, so it stays null.
extern TProfile* CurrentProfile;
// True when the user's locale starts the week on Monday.
extern bool SharedMondayFirst;
// The shared message strings s0..s81 of lang.ini.
extern std::array<QString, kSharedStringCount> SharedStrings;
// The user agent handed to the audio layer (SystemIni's StreamUserAgent
// without CR and LF), kept until FreeSharedSettings.
extern QByteArray StreamUserAgentAnsi;

// What the start-up takes from the program's start.
struct SharedSettingsStartup {
    // The command-line arguments after the program's name; unset: those of
    // the running application.
    std::optional<QStringList> arguments;
};

// The start-up, in this order: SharedProgramFolder (= ProgramFolder, set
// when still empty), the shared data folder and the profile paths, player.ini,
// system.ini (which may set the screen-reader bit of ApplicationTag), the
// shared strings, the first day of the week, the tag lists' windowpos.ini,
// and the user agent of the audio layer's network streams.
void InitSharedSettings(const SharedSettingsStartup& startup = {});
// Frees PlayerIni and SystemIni (nothing is saved), empties the strings and
// clears the folders.
void FreeSharedSettings();

// Sets SharedUID and SharedDataFolder from uid.ini and prepares the folder:
// on the first start for a UID the folder with Profile/, Log/, VoiceTracks/
// and a copy of the program folder's Presets/; at every start line.in and
// line2.in when absent, Style/ and Templates/ without replacing files, the
// four built-in .pmstyle files and textconversion-example.txt over older
// copies. With the sibling's switch as the first argument another product
// word names the folder, which is only created. A failed folder copy is
// logged and the rest goes on.
void InitSharedDataFolder(const QStringList& arguments);
void InitProfilePaths();

// A stored path that starts with one "\" (and is at least two characters
// long) is relative to the shared data folder; any other is returned as it
// is. A trailing separator is removed in both cases.
QString ResolveDataPath(const QString& Path);
// ResolveDataPath of PlayerIni's VoiceTracksFolder.
QString GetVoiceTracksFolder();
// The current local date and time.
QDateTime GetCurrentDateTime();
// Sets SharedMondayFirst from the user's locale.
void InitFirstDayOfWeek();
// SharedProgramFolder + "Lang/" + SystemIni's LangDir + "/" + Name; an empty
// Name gives lang.ini.
QString GetSharedLangFileName(const QString& Name);
// Fills SharedStrings from lang.ini's [Strings] s0..s81 (each entry's
// current text as default); a TAB in a value becomes CR LF.
void LoadSharedStrings();

// The first argument that makes the sibling product use its other shared
// folder, and the product words of the two folders.
inline constexpr char kSiblingFolderSwitch[] = "+?pelomar_alt";
inline constexpr char kSharedProductWord[] = "Pelomar";
inline constexpr char kSiblingProductWord[] = "PelomarAlt";

// The common application-data folder ("/var/lib/" unless set for tests).
void SetCommonDataFolderForTesting(const QString& folder);

} // namespace kelvoro
