/*
 * Decides where the program keeps its data, and holds the folders, language texts and week layout
 * in namespace-level globals. InitDataFolder looks for uid.ini below ProgramFolder, so that must
 * be set first, and LoadLangStrings reads whatever file LangFileName names at that moment.
 * Problems go to the settings log category, and those added as startup notices are also kept in a
 * list until they are taken.
 */
#include "core/settings/data_folders.h"

#include "core/log/log_categories.h"
#include "core/persist/ini_file.h"
#include "core/base/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvoro {

QString ProgramFolder;
QString InstanceUID;
QString DataFolder;
QString LangFileName;
QStringList LangStrings;
bool MondayFirst = false;

namespace {

QString UserDataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

bool IsWritableFolder(const QString& folder)
{
    // Creating files in a folder needs both write and search permission, so W_OK alone would not
    // do.
    return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

struct BuiltInString {
    const char* name;
    const char* text;
};
constexpr BuiltInString kBuiltInStrings[] = {
    {"confirm", "Are you sure?"},
    {"days", "days"},
    {"hours", "hours"},
    {"firstrun", "This is the first time that you have run this program. Do you want to view the Quick Start guide?"},
};

} // namespace

void SettingsLog(const QString& line) { qCWarning(lcSettings).noquote() << line; }

namespace {

QStringList& StartupNotices()
{
    // A function-local static is built on first use, so a notice can be added whatever the order
    // of static initialisation.
    static QStringList notices;
    return notices;
}

} // namespace

void AddStartupNotice(const QString& line)
{
    SettingsLog(line);
    StartupNotices() << line;
}

QStringList TakeStartupNotices()
{
    // Exchanging with an empty list returns and empties it in one step, so no notice is handed out
    // twice.
    return std::exchange(StartupNotices(), {});
}

QString SetDamagedFileAside(const QString& fileName, QString* why)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QByteArray from = QFile::encodeName(fileName);
    // Tries up to 100 names: the stamp alone, then with -1 to -99 added. Only EEXIST moves on to
    // the next name; another error, such as a missing source file, would recur with every name and
    // ends the search at once.
    for (int n = 0; n < 100; ++n) {
        const QString to = fileName + QStringLiteral(".damaged-") + stamp + (n ? QStringLiteral("-%1").arg(n) : QString());
        // A hard link never replaces a file already there; the damaged name
        // then goes, so the fallback can write a whole file in its place.
        if (::link(from.constData(), QFile::encodeName(to).constData()) == 0) {
            ::unlink(from.constData());
            return to;
        }
        if (errno != EEXIST) {
            if (why)
                *why = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
    }
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(EEXIST));
    return {};
}

void InitProgramFolder(const QString& folder)
{
    ProgramFolder = WithTrailingSeparator(folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder);
}

// The UID becomes part of a single path component, so a separator, as in "a/b", would put the data
// folder a level deeper.
bool IsPlainFolderName(const QString& name)
{
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 32 || c.unicode() == 127)
            return false;
    }
    return true;
}

void InitDataFolder()
{
    const TMemIniFile uid(JoinPath(ProgramFolder, QStringLiteral("uid.ini")));
    InstanceUID = uid.ReadString(QStringLiteral("Settings"), QStringLiteral("UID"), QString()).trimmed();
    if (!InstanceUID.isEmpty() && !IsPlainFolderName(InstanceUID)) {
        SettingsLog(QStringLiteral("uid.ini: the UID is not a plain folder name and is ignored."));
        InstanceUID.clear();
    }

    if (InstanceUID.isEmpty()) {
        if (IsWritableFolder(ProgramFolder)) {
            DataFolder = ProgramFolder;
        } else {
            DataFolder = WithTrailingSeparator(
                JoinPath(UserDataHome(), QLatin1String(kVendorFolderName), QStringLiteral("Kelvoro")));
            // A portable copy whose folder became read-only: its settings are
            // not used, and a fresh data folder may have an empty schedule.
            if (QFileInfo::exists(JoinPath(ProgramFolder, QStringLiteral("logger.xml"))))
                AddStartupNotice(QStringLiteral("Error: the program folder %1 holds settings but cannot be written; "
                                                "Kelvoro uses the data folder %2 instead, with the settings, log "
                                                "and archive index found there.")
                                     .arg(ProgramFolder, DataFolder));
        }
    } else {
        DataFolder = WithTrailingSeparator(JoinPath(UserDataHome(), QLatin1String(kVendorFolderName),
                                                    QStringLiteral("Kelvoro_") + InstanceUID));
    }
    // The folder and its Log/ subfolder, at every start (the recordings and
    // the archive index default into Log/).
    if (!QDir().mkpath(JoinPath(DataFolder, QStringLiteral("Log"))))
        SettingsLog(QStringLiteral("Cannot create the data folder %1").arg(JoinPath(DataFolder, QStringLiteral("Log"))));
}

QString MakeLangFileName(const QString& langDir)
{
    return JoinPath(ProgramFolder, QStringLiteral("Lang"), langDir) + QLatin1String("/logger.ini");
}

void LoadLangStrings()
{
    LangStrings.clear();
    const TMemIniFile ini(LangFileName);
    for (const auto& pair : ini.SectionValues(QStringLiteral("Strings")))
        LangStrings << pair.first + QLatin1Char('=') + pair.second;
    // A translation that lacks one of the named texts gets the English one
    // rather than an empty question.
    for (const BuiltInString& s : kBuiltInStrings) {
        // LangString passes over empty values, so an unfinished "days=" line can stay in the list:
        // a lookup goes on to the "days=days" appended here.
        if (LangString(QLatin1String(s.name)).isEmpty())
            LangStrings << QLatin1String(s.name) + QLatin1Char('=') + QLatin1String(s.text);
    }
}

QString LangString(const QString& name)
{
    // The first "=" ends the name, so the line "a=b=c" gives "b=c" for the name "A". An empty
    // value does not end the search, which lets a later line of the same name supply the text.
    for (const QString& line : LangStrings) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            const QString value = line.mid(eq + 1);
            if (!value.isEmpty())
                return value;
        }
    }
    return {};
}

int GetScheduleIndex(int Day, int Hour, bool FromGrid)
{
    // With Monday first, grid columns 1 to 6 become days 2 to 7 and column 7 becomes day 1. Column
    // 1 at Hour 1 thus gives position 2, and column 7 at Hour 24 gives 23 * 7 + 1 = 162. Hours are
    // the outer step: positions 1 to 7 are the seven days of the first hour.
    if (FromGrid && MondayFirst)
        Day = ((Day + 7) % 7) + 1;
    return (Hour - 1) * 7 + Day;
}

void ReadFirstDayOfWeek() { MondayFirst = QLocale().firstDayOfWeek() == Qt::Monday; }

} // namespace kelvoro
