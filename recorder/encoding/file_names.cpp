/*
 * Builds the full names of recordings from a folder and a template, and checks whether a folder
 * can take them. All names go through Expand, which fills in the serial number, date and time and
 * can move the serial on. The settings-based calls save an advanced serial at once, while
 * MakeSegmentFileName changes only the naming object it is given, so its caller has to store the
 * new value. That function also creates the folder and avoids names already taken.
 */
#include "recorder/encoding/file_names.h"

#include "core/base/paths.h"
#include "core/settings/logger_ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro {

namespace {

void ReplaceToken(QString& s, const char* token, const QString& value)
{
    s.replace(QLatin1String(token), value, Qt::CaseInsensitive);
}

QString TwoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// The serial number after serial: a run of digits counts on in decimal
// however long it is ("0099" → "0100", "2147483647" → "2147483648"); other
// numbers ("-5") go up by one, zero-padded to the old length; text that is no
// number starts again at 1, so padded.
QString NextSerial(const QString& serial)
{
    const bool digits = !serial.isEmpty()
        && std::all_of(serial.begin(), serial.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (digits) {
        // Works on the text from the right, so no integer type limits the length: each trailing 9
        // becomes 0 and the digit before them goes up. If all were 9 a digit is added, so "999"
        // becomes "1000".
        QString next = serial;
        qsizetype i = next.size() - 1;
        for (; i >= 0 && next[i] == QLatin1Char('9'); --i)
            next[i] = QLatin1Char('0');
        if (i >= 0)
            next[i] = QChar(next[i].unicode() + 1);
        else
            next.prepend(QLatin1Char('1'));
        return next;
    }
    bool ok = false;
    qlonglong n = serial.toLongLong(&ok);
    // The largest value restarts at 1 as well, because adding one to it would overflow.
    if (!ok || n == std::numeric_limits<qlonglong>::max())
        n = 0;
    // The precision pads the digits and leaves the sign out of the count: "-5" gives "-04", and
    // "abc" gives "001".
    return QString::asprintf("%.*lld", int(serial.size()), n + 1);
}

// The template with its tokens replaced. serial (null: none) is the serial
// number, advanced when advance is set.
QString Expand(const QString& Folder, const QString& Template, const QString& Ext, QString* serial, bool advance,
    const TClock& clock)
{
    // The folder is joined on before the replacements, so tokens in the folder part are expanded
    // too.
    QString s = WithTrailingSeparator(NormalizeSeparators(Folder)) + NormalizeSeparators(Template);
    // The clock is read once, so date and time in a name belong to the same moment.
    const QDateTime now = clock.Now();
    ReplaceToken(s, "%sn", serial ? *serial : QString());
    // The name above already holds the old number. The serial moves on even if the template has no
    // %sn.
    if (advance && serial)
        *serial = NextSerial(*serial);
    const QDate date = now.date();
    const QTime time = now.time();
    ReplaceToken(s, "%hh", TwoDigits(time.hour()));
    // Minutes must be replaced before the month: with %m first, "%mm" in March would turn into
    // "03m". Case is ignored, so %M means the month as well.
    ReplaceToken(s, "%mm", TwoDigits(time.minute()));
    ReplaceToken(s, "%ss", TwoDigits(time.second()));
    ReplaceToken(s, "%y", QString::number(date.year()));
    ReplaceToken(s, "%m", TwoDigits(date.month()));
    ReplaceToken(s, "%d", TwoDigits(date.day()));
    ReplaceToken(s, "%wd", QLocale::system().dayName(date.dayOfWeek(), QLocale::ShortFormat));
    if (!Ext.isEmpty())
        s += QLatin1Char('.') + Ext;
    return s;
}

} // namespace

QString ExpandFileNameTemplate(
    const QString& Folder, const QString& Template, const QString& Ext, bool Preview, const TClock& clock)
{
    return ExpandFileNameTemplate(Settings, Folder, Template, Ext, Preview, clock);
}

QString ExpandFileNameTemplate(TLoggerIni* ini, const QString& Folder, const QString& Template, const QString& Ext,
    bool Preview, const TClock& clock)
{
    // A preview shows the current serial without using it up.
    const bool advance = !Preview && ini && ini->SerNumAutoIncrement;
    const QString name = Expand(Folder, Template, Ext, ini ? &ini->SerNumValue : nullptr, advance, clock);
    if (advance)
        ini->Save(true);
    return name;
}

QString MakeSegmentFileName(TFileNaming& naming, const TClock& clock)
{
    const auto expand = [&](const QString& Template) {
        return Expand(naming.Folder, Template, naming.Ext, &naming.Serial, naming.SerialAutoIncrement, clock);
    };
    QString name = expand(naming.Template);
    QDir().mkpath(FolderPart(name));
    // exists() follows links and is false for a dangling one, hence the extra link test. Each try
    // expands the template again, so an auto-incremented serial advances once per try: with
    // "rec%sn" at 07 and rec07 taken, the next try is "rec08 (1)".
    for (int n = 1; QFileInfo(name).exists() || QFileInfo(name).isSymLink(); ++n)
        name = expand(QStringLiteral("%1 (%2)").arg(naming.Template).arg(n));
    return name;
}

QString SaveFolderProblem(const QString& folder)
{
    QString path = WithoutTrailingSeparator(NormalizeSeparators(folder));
    if (folder.trimmed().isEmpty())
        return QStringLiteral("no folder is set");
    // The folder wasn't blank, so an empty path here means the root.
    if (path.isEmpty())
        path = QStringLiteral("/");
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return QString::fromLocal8Bit(std::strerror(ENOTDIR));
            // Creating an entry in a directory needs both write and search permission on it.
            if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
                return QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
        // Only a missing path leads on to its parent: for /data/a/b with just /data present, /data
        // is judged, since the rest can still be created. Other errors are reported as they are.
        if (errno != ENOENT)
            return QString::fromLocal8Bit(std::strerror(errno));
        const QString parent = QFileInfo(path).path();
        // The root and "." are their own parents, so this ends the climb.
        if (parent.isEmpty() || parent == path)
            return QString::fromLocal8Bit(std::strerror(ENOENT));
        path = parent;
    }
}

} // namespace kelvoro
