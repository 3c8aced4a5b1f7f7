/*
 * Turns starting with the desktop session on and off through .desktop files, which are the only
 * record of the choice. UpdateAutostart builds the Exec value with DesktopExecLine, compares it
 * with what ExecValueOf reads from each file in the folder, removes the matches and then writes or
 * deletes this instance's own file. IsAutostartEnabled looks at the disk at each call.
 */
#include "ui/dialogs/autostart.h"

#include "core/persist/backup_file.h"
#include "core/settings/data_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelvoro {

namespace {

// The Exec value of a desktop entry's [Desktop Entry] group, as written;
// empty when there is none.
QString ExecValueOf(const QString& fileName)
{
    QFile file(fileName);
    // An unreadable file counts as having no Exec. UpdateAutostart then leaves it alone, because
    // the value it looks for has at least its two quotes and is never empty.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const int eq = int(line.indexOf(QLatin1Char('=')));
        // The whole key must match, so TryExec or a commented "#Exec" is passed over, and the
        // first Exec in the group wins.
        if (eq > 0 && line.left(eq).trimmed() == QLatin1String("Exec"))
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}

} // namespace

QString AutostartFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    // The cleaned path matters to UpdateAutostart, which recognises its own file by comparing path
    // strings.
    return QDir::cleanPath(config + QStringLiteral("/autostart"));
}

QString AutostartFileName()
{
    const QString uid = IsPlainFolderName(InstanceUID) ? InstanceUID : QString();
    return AutostartFolder() + QStringLiteral("/Kelvoro_") + uid + QStringLiteral(".desktop");
}

// Quoting must come before the string escapes, as the backslashes it adds need doubling too:
// /opt/a$b%c becomes "/opt/a\$b%%c" and finally "/opt/a\\$b%%c".
QString DesktopExecLine(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The string escapes of a desktop entry value come on top of the quoting.
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    return value;
}

bool IsAutostartEnabled()
{
    return QFileInfo::exists(AutostartFileName());
}

void UpdateAutostart(bool enable, const QString& program)
{
    const QString folder = AutostartFolder();
    const QString exec = DesktopExecLine(program);
    const QString own = AutostartFileName();
    const QDir dir(folder);
    // The names are collected before anything is removed; a missing folder gives an empty list.
    const QStringList entries = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : entries) {
        const QString path = dir.filePath(name);
        if (path == own && enable)
            continue;  // rewritten below
        // Both sides are in escaped form, so nothing has to be unescaped first.
        if (ExecValueOf(path).compare(exec, Qt::CaseInsensitive) != 0)
            continue;
        if (!QFile::remove(path))
            throw EAutostartError(QStringLiteral("Cannot remove the autostart entry %1.").arg(path));
    }
    if (!enable) {
        // The loop removes by Exec value, so an own entry that names another path, say after the
        // program was moved, is still there and goes here.
        if (QFileInfo::exists(own) && !QFile::remove(own))
            throw EAutostartError(QStringLiteral("Cannot remove the autostart entry %1.").arg(own));
        return;
    }
    if (!QDir().mkpath(folder))
        throw EAutostartError(QStringLiteral("Cannot create the folder %1.").arg(folder));
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Kelvoro\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n")
                             .arg(exec);
    try {
        WriteFileAtomically(own, text.toUtf8());
    } catch (const std::exception& e) {
        // Both arguments go into one arg call, so a "%2" within the path is not taken for the
        // second placeholder.
        throw EAutostartError(QStringLiteral("Cannot write the autostart entry %1: %2")
                                  .arg(own, QString::fromUtf8(e.what())));
    }
}

} // namespace kelvoro
