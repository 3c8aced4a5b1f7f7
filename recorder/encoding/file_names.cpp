#include "recorder/encoding/file_names.h"

#include "core/base/paths.h"
#include "core/settings/logger_ini.h"
#include "recorder/recording/rec_state.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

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

} // namespace

QString ExpandFileNameTemplate(const QString& Folder, const QString& Template, const QString& Ext, bool Preview)
{
    QString s = WithTrailingSeparator(NormalizeSeparators(Folder)) + NormalizeSeparators(Template);
    const QDateTime now = RecorderClock().Now();
    const QString serial = Settings ? Settings->SerNumValue : QString();
    ReplaceToken(s, "%sn", serial);
    if (!Preview && Settings && Settings->SerNumAutoIncrement) {
        bool ok = false;
        int n = serial.toInt(&ok);
        if (!ok)
            n = 0;
        Settings->SerNumValue = QString::asprintf("%.*d", int(serial.size()), n + 1);
        Settings->Save(true);
    }
    const QDate date = now.date();
    const QTime time = now.time();
    ReplaceToken(s, "%hh", TwoDigits(time.hour()));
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

QString MakeSegmentFileName()
{
    QString name = ExpandFileNameTemplate(Settings->SaveFolder, Settings->SaveFilename, Settings->curencext, false);
    QDir().mkpath(FolderPart(name));
    for (int n = 1; QFileInfo(name).exists() || QFileInfo(name).isSymLink(); ++n)
        name = ExpandFileNameTemplate(Settings->SaveFolder,
            QStringLiteral("%1 (%2)").arg(Settings->SaveFilename).arg(n), Settings->curencext, false);
    return name;
}

} // namespace kelvoro
