/*
 * Builds the settings that the rest of the program reads through the globals below.
 * InitSharedSettings finds the program folder, picks the shared data folder from uid.ini, derives
 * the paths under it, reads the two ini objects and then loads the strings, whose language folder
 * comes from SystemIni. Later steps read globals that earlier ones set, so the order matters.
 * FreeSharedSettings deletes the two objects and empties the strings and paths.
 */
#include "core/settings/shared/shared_settings.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/persist/ini_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/shared/application_tag.h"
#include "core/settings/shared/player_ini.h"
#include "core/settings/shared/system_ini.h"
#include "core/settings/shared/tag_list_forms.h"
#include "core/threads/clock.h"
#include "platform/audio/config.h"
#include "platform/os/file_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <unistd.h>

namespace kelvoro {

QString SharedProgramFolder;
QString SharedUID;
QString SharedDataFolder;
QString RunIniFile;
QString LastProfileIniFile;
QString ResumePlaybackIniFile;
TPlayerIni* PlayerIni = nullptr;
TSystemIni* SystemIni = nullptr;
TProfile* CurrentProfile = nullptr;
bool SharedMondayFirst = false;
std::array<QString, kSharedStringCount> SharedStrings;
QByteArray StreamUserAgentAnsi;
std::atomic<int> ApplicationTag{0};

namespace {

// No shared window uses a message string of its own in this program, so
// every entry starts empty; a language file supplies the texts it has.
const std::array<QString, kSharedStringCount> kBuiltInSharedStrings{};

// Empty means that the system's own common folder is used.
QString gCommonDataFolderForTesting;

QString CommonDataFolder()
{
    return gCommonDataFolderForTesting.isEmpty() ? GetSpecialFolderPath(CSIDL_COMMON_APPDATA)
                                                 : WithTrailingSeparator(gCommonDataFolderForTesting);
}

// Creating a file in a folder needs both write and search permission, hence the two flags. The
// name is converted to the bytes the file system uses before the system call sees it.
bool IsWritableFolder(const QString& folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// Copies a folder of the program folder into the shared folder; a failure
// is logged and the start goes on.
void CopySharedFolder(const QString& name, bool overwrite)
{
    try {
        CopyFolder(SharedProgramFolder + name, SharedDataFolder + name, overwrite, true);
    } catch (const EDirCopyException& e) {
        SettingsLog(QStringLiteral("Copying %1 into the shared settings folder failed: %2").arg(name, e.Message()));
    }
}

// Copies one file of the program folder into the shared folder; a missing
// source is skipped, a failed copy is not reported.
void CopySharedFile(const QString& name, bool overwrite)
{
    const QString source = SharedProgramFolder + name;
    const QString target = SharedDataFolder + name;
    // Without overwrite an existing target is kept, so changes made to it in the shared folder
    // survive the next start.
    if (!QFile::exists(source) || (!overwrite && QFile::exists(target)))
        return;
    os::CopyFileAtomically(source, target);
}

// With base "/var/lib/", word "Pelomar" and UID "7" the folder name is "Pelomar_7", below the
// vendor's folder. SharedUID must be set and not empty, or the name would end in a bare "_".
QString SharedFolderUnder(const QString& base, const QString& word)
{
    return WithTrailingSeparator(JoinPath(base, QLatin1String(kVendorFolderName), word + QLatin1Char('_') + SharedUID));
}

} // namespace

void SetCommonDataFolderForTesting(const QString& folder) { gCommonDataFolderForTesting = folder; }

// SharedProgramFolder must be set first, with its trailing separator, because file names are
// appended to it directly.
void InitSharedDataFolder(const QStringList& arguments)
{
    const TMemIniFile uid(SharedProgramFolder + QStringLiteral("uid.ini"));
    SharedUID = uid.ReadString(QStringLiteral("Settings"), QStringLiteral("UID"), QString());
    // The UID becomes part of a folder name, so a text that is not a plain name is dropped. The
    // start then goes on as if there were no UID.
    if (!SharedUID.isEmpty() && !IsPlainFolderName(SharedUID)) {
        SettingsLog(QStringLiteral("uid.ini: the UID is not a plain folder name and is ignored."));
        SharedUID.clear();
    }
    const bool allUsers = uid.ReadString(QStringLiteral("Settings"), QStringLiteral("Allusers"), QString()) ==
                          QLatin1String("A");
    // The switch counts only as the first argument; further back in the list it has no effect.
    const bool sibling = !arguments.isEmpty() && arguments.first() == QLatin1String(kSiblingFolderSwitch);
    const QString word = QLatin1String(sibling ? kSiblingProductWord : kSharedProductWord);

    // Here source and target folder are the same, so there is nothing to create or copy, and the
    // product word plays no part.
    if (SharedUID.isEmpty()) {
        SharedDataFolder = SharedProgramFolder;
        return;
    }
    const QString userFolder = SharedFolderUnder(GetSpecialFolderPath(CSIDL_APPDATA), word);
    // The user's folder is set first and replaced only if the common one passes both tests below,
    // so a failure there still leaves a folder chosen.
    SharedDataFolder = userFolder;
    if (allUsers) {
        const QString common = SharedFolderUnder(CommonDataFolder(), word);
        // mkpath also succeeds for a folder that already exists, perhaps one made by another user,
        // so write access is tested separately.
        if (QDir().mkpath(common) && IsWritableFolder(common)) {
            SharedDataFolder = common;
        } else {
            SettingsLog(QStringLiteral("The shared settings folder %1 cannot be created or written; %2 is used.")
                            .arg(common, userFolder));
        }
    }
    if (sibling) {
        QDir().mkpath(SharedDataFolder);
        return;
    }

    // The Profile folder marks a finished first start. Presets are copied only while it is
    // missing, so presets deleted later do not come back at the next start.
    if (!QDir(SharedDataFolder + QStringLiteral("Profile")).exists()) {
        QDir().mkpath(SharedDataFolder);
        for (const char* sub : {"Profile", "Log", "VoiceTracks"})
            QDir().mkpath(SharedDataFolder + QLatin1String(sub));
        CopySharedFolder(QStringLiteral("Presets"), false);
    }
    CopySharedFile(QStringLiteral("line.in"), false);
    CopySharedFile(QStringLiteral("line2.in"), false);
    CopySharedFolder(QStringLiteral("Style"), false);
    // These four replace their copies after the Style folder was filled without overwriting, so
    // they follow the program folder. Changes made to them in the shared folder last until the
    // next start.
    for (const char* style : {"Light", "Dark", "Flat", "Black"})
        CopySharedFile(QStringLiteral("Style/%1.pmstyle").arg(QLatin1String(style)), true);
    CopySharedFolder(QStringLiteral("Templates"), false);
    CopySharedFile(QStringLiteral("textconversion-example.txt"), true);
}

void InitProfilePaths()
{
    // These are copies made from SharedDataFolder, so this has to run again whenever that folder
    // changes.
    RunIniFile = SharedDataFolder + QStringLiteral("Profile/run.ini");
    LastProfileIniFile = SharedDataFolder + QStringLiteral("Profile/lastprofile.ini");
    ResumePlaybackIniFile = SharedDataFolder + QStringLiteral("Profile/resumeplayback.ini");
}

QString ResolveDataPath(const QString& Path)
{
    QString result = Path;
    // The length test makes reading the second character valid. "\Log" is joined to the data
    // folder, while a path starting with two backslashes, as network paths do, is left alone.
    if (Path.size() >= 2 && Path.at(0) == QLatin1Char('\\') && Path.at(1) != QLatin1Char('\\'))
        result = NormalizeSeparators(WithoutTrailingSeparator(SharedDataFolder) + Path);
    // At most one separator goes. A lone "/" is kept because it is the root folder, but a lone "\"
    // becomes empty.
    if (result.endsWith(QLatin1Char('\\')) || (result.endsWith(QLatin1Char('/')) && result.size() > 1))
        result.chop(1);
    return result;
}

QString GetVoiceTracksFolder() { return PlayerIni ? ResolveDataPath(PlayerIni->VoiceTracksFolder) : QString(); }

QDateTime GetCurrentDateTime() { return SystemClock().Now(); }

void InitFirstDayOfWeek() { SharedMondayFirst = QLocale().firstDayOfWeek() == Qt::Monday; }

QString GetSharedLangFileName(const QString& Name)
{
    // Before start-up and after FreeSharedSettings there is no SystemIni, and "En" stands in. The
    // first GetLangDir call may still have to choose the language.
    const QString langDir = SystemIni ? SystemIni->GetLangDir() : QStringLiteral("En");
    return SharedProgramFolder + QStringLiteral("Lang/") + langDir + QLatin1Char('/') +
           (Name.isEmpty() ? QStringLiteral("lang.ini") : Name);
}

void LoadSharedStrings()
{
    const TVXMemIniFile ini(GetSharedLangFileName(QStringLiteral("lang.ini")));
    for (int i = 0; i < kSharedStringCount; ++i) {
        QString& entry = SharedStrings[std::size_t(i)];
        // The entry is its own default, so a key missing from the file keeps the present text. On
        // a change of language, reset the array first, or old texts remain where the new file has
        // gaps.
        entry = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s%1").arg(i), entry);
        // An ini value is a single line, so a TAB marks the place of a line break.
        entry.replace(QLatin1Char('\t'), QLatin1String("\r\n"));
    }
}

void InitSharedSettings(const SharedSettingsStartup& startup)
{
    if (ProgramFolder.isEmpty())
        InitProgramFolder();
    SharedProgramFolder = ProgramFolder;

    QStringList arguments;
    // A list that is given but empty is taken as it is and does not fall back to the application's
    // arguments. Without an application object the list stays empty.
    if (startup.arguments)
        arguments = *startup.arguments;
    else if (QCoreApplication::instance())
        arguments = QCoreApplication::arguments().mid(1);
    InitSharedDataFolder(arguments);
    InitProfilePaths();

    // Deleting null does nothing, so the first call needs no test, and a second call frees the
    // objects of the first.
    delete PlayerIni;
    PlayerIni = new TPlayerIni();
    PlayerIni->Read();
    delete SystemIni;
    SystemIni = new TSystemIni();
    SystemIni->Read();

    // This has to come before LoadSharedStrings, which uses the present entries as defaults.
    SharedStrings = kBuiltInSharedStrings;
    LoadSharedStrings();
    InitFirstDayOfWeek();
    TPMTagForms::SetWindowPosFile(SharedDataFolder + QStringLiteral("windowpos.ini"));

    // The audio layer sends this in an HTTP header: no line breaks.
    QString agent = SystemIni->StreamUserAgent;
    // Both characters are removed, not replaced: "Radio\r\nX" becomes "RadioX".
    agent.remove(QLatin1Char('\r'));
    agent.remove(QLatin1Char('\n'));
    // The bytes are held in a global, not a local, so the pointer passed on below stays valid
    // after this function returns.
    StreamUserAgentAnsi = agent.toUtf8();
    audio::SetConfigPtr(audio::CONFIG_NET_AGENT, StreamUserAgentAnsi.constData());
}

void FreeSharedSettings()
{
    // The pointers are set to null so that GetVoiceTracksFolder and GetSharedLangFileName take
    // their fallbacks afterwards, and a second call deletes nothing twice.
    delete PlayerIni;
    PlayerIni = nullptr;
    delete SystemIni;
    SystemIni = nullptr;
    SharedStrings = {};
    StreamUserAgentAnsi.clear();
    SharedProgramFolder.clear();
    SharedUID.clear();
    SharedDataFolder.clear();
    RunIniFile.clear();
    LastProfileIniFile.clear();
    ResumePlaybackIniFile.clear();
    TPMTagForms::SetWindowPosFile(QString());
}

} // namespace kelvoro
