#include "recorder/archive/archive_index.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/persist/backup_file.h"
#include "core/settings/data_folders.h"
#include "core/settings/logger_ini.h"
#include "platform/os/file_io.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

#include <unistd.h>

namespace kelvoro {

QList<TArchiveItem> ArchiveList;

namespace {

TArchiveListView* g_view = nullptr;

const QDate kDayZero(1899, 12, 30);

QString ChangeExtension(const QString& fileName, const QString& ext)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    return (dot > slash ? fileName.left(dot) : fileName) + ext;
}

// The day values of dates from 1 Jan 0001 to 31 Dec 9999, the range the
// index's dates are written in.
constexpr double kFirstDay = -693593.0;
constexpr double kEndDay = 2958466.0;

bool IsDayInRange(double days)
{
    return std::isfinite(days) && days >= kFirstDay && days < kEndDay;
}

// Day values are written with "." whatever the locale and read with either
// separator, so a locale change never turns known dates into unknown ones. A
// number outside the years 1 to 9999 is no date: unknown, like text.
double ReadDays(QStringView text)
{
    QString s = text.trimmed().toString();
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(s, &ok);
    return ok && IsDayInRange(v) ? v : -1;
}

int ReadLength(QStringView text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : -1;
}

QString CleanFolder(const QString& folder)
{
    return QDir::cleanPath(QDir(NormalizeSeparators(folder)).absolutePath());
}

} // namespace

double DateTimeToDays(const QDateTime& dt)
{
    const QDateTime local = dt.toLocalTime();
    return double(kDayZero.daysTo(local.date())) + double(local.time().msecsSinceStartOfDay()) / 86400000.0;
}

QDateTime DaysToDateTime(double days)
{
    if (!IsDayInRange(days))
        return {};
    const double whole = std::floor(days);
    const qint64 ms = qint64(std::llround((days - whole) * 86400000.0));
    return QDateTime(kDayZero.addDays(qint64(whole)), QTime(0, 0)).addMSecs(ms);
}

int DaysBetween(double a, double b)
{
    // Half a millisecond of slack, so 31 days computed as 30.999999999 are 31.
    const double days = std::trunc(std::fabs(a - b) + 0.5 / 86400000.0);
    // More days than an int holds (or no number at all) count as the most.
    return days < double(std::numeric_limits<int>::max()) ? int(days) : std::numeric_limits<int>::max();
}

QString ArchiveFileName()
{
    return JoinPath(DataFolder, QStringLiteral("Log"), QStringLiteral("KelvoroArchive.xml"));
}

void SaveArchive()
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                  "<TracksList xmlns=\"tracks\">\r\n"
                                  "<Version version=\"1\"/>\r\n");
    for (const TArchiveItem& item : ArchiveList) {
        text += QStringLiteral("<Item DateTime = \"%1\" Len = \"%2\" FN = \"%3\" />\r\n")
                    .arg(QString::number(item.DT, 'g', 15))
                    .arg(item.Length)
                    .arg(XmlEscape(item.Filename));
    }
    text += QStringLiteral("</TracksList>\r\n");
    const QString file = ArchiveFileName();
    QDir().mkpath(FolderPart(file));
    WriteFileAtomically(file, QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    BackupFile(file);
}

namespace {

// The entries of one index file; false when it is not XML to its end (the
// entries before the fault are in items).
bool ReadArchiveFile(const QString& file, QList<TArchiveItem>& items, QString& fault)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        fault = f.errorString();
        return false;
    }
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.qualifiedName() != QLatin1String("Item"))
            continue;
        const QXmlStreamAttributes attrs = xml.attributes();
        TArchiveItem item;
        item.DT = attrs.hasAttribute(QLatin1String("DateTime")) ? ReadDays(attrs.value(QLatin1String("DateTime"))) : -1;
        item.Length = attrs.hasAttribute(QLatin1String("Len")) ? ReadLength(attrs.value(QLatin1String("Len"))) : -1;
        item.Filename = attrs.value(QLatin1String("FN")).toString();
        items.append(item);
    }
    if (xml.hasError()) {
        fault = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }
    return true;
}

} // namespace

bool LoadArchive()
{
    const QString file = ArchiveFileName();
    RestoreFromBackup(file, false);
    if (!QFile::exists(file))
        return false;
    QList<TArchiveItem> items;
    QString fault;
    if (ReadArchiveFile(file, items, fault)) {
        ArchiveList.append(items);
        return true;
    }
    // A damaged index: its backup is read instead when it is whole, and the
    // damaged file is kept aside, so the next save (and the backup copy
    // after it) never replaces the entries with fewer.
    const QString backup = BackupFileName(file);
    QList<TArchiveItem> fromBackup;
    QString backupFault;
    const bool backupGood = QFile::exists(backup) && ReadArchiveFile(backup, fromBackup, backupFault);
    QString why;
    const QString aside = SetDamagedFileAside(file, &why);
    const QString kept = aside.isEmpty() ? QStringLiteral("it could not be kept aside (%1)").arg(why)
                                         : QStringLiteral("it was kept as %1").arg(aside);
    if (backupGood) {
        ArchiveList.append(fromBackup);
        os::CopyFileAtomically(backup, file);
        AddStartupNotice(QStringLiteral("Error: the archive index %1 is damaged (%2); %3. The index was read from "
                                        "the backup %4 (%5).")
                             .arg(file, fault, kept, backup,
                                  fromBackup.size() == 1 ? QStringLiteral("1 entry")
                                                         : QStringLiteral("%1 entries").arg(fromBackup.size())));
        return true;
    }
    ArchiveList.append(items);
    const QString used = items.isEmpty() ? QStringLiteral("No entry before the fault is used")
                         : items.size() == 1 ? QStringLiteral("The 1 entry before the fault is used")
                                             : QStringLiteral("The %1 entries before the fault are used").arg(items.size());
    AddStartupNotice(QStringLiteral("Error: the archive index %1 is damaged (%2) and %3; %4. %5.")
                         .arg(file, fault,
                              backupFault.isEmpty() ? QStringLiteral("has no backup")
                                                    : QStringLiteral("its backup is damaged too (%1)").arg(backupFault),
                              kept, used));
    return false;
}

void AddArchiveItem(const TArchiveItem& Item, bool Replace)
{
    if (Replace && !ArchiveList.isEmpty() && ArchiveList.last().Filename == Item.Filename)
        ArchiveList.last() = Item;
    else
        ArchiveList.append(Item);
    if (!g_view)
        return;
    // A view scrolled to its end keeps showing the newest file; one scrolled
    // back stays where it is.
    const int rows = g_view->RowCount();
    bool follow = true;
    if (rows > 2)
        follow = g_view->IsRowVisible(rows - 2) || rows < 2;
    follow = follow && rows >= 1;
    g_view->SetRowCount(int(ArchiveList.size()), true);
    if (follow)
        g_view->ScrollToRow(int(ArchiveList.size()) - 1);
}

void DeleteArchiveItem(int Index, bool KeepFile)
{
    if (Index < 0 || Index >= ArchiveList.size())
        return;
    const QString fn = ArchiveList.at(Index).Filename;
    const bool shared = IsArchiveFileShared(fn, Index);
    bool ok = true;
    if (!fn.isEmpty() && QFileInfo::exists(fn) && !KeepFile && !shared) {
        ok = QFile::remove(fn);
        QFile::remove(ChangeExtension(fn, QStringLiteral(".cue")));
        RemoveEmptyFolders(FolderPart(fn), 0);
    }
    if (ok) {
        ArchiveList.removeAt(Index);
        if (g_view)
            g_view->SetRowCount(int(ArchiveList.size()), false);
    }
}

bool SetArchiveItemLength(int Index, int Length)
{
    if (Index < 0 || Index >= ArchiveList.size() || ArchiveList.at(Index).Length == Length)
        return false;
    ArchiveList[Index].Length = Length;
    if (g_view)
        g_view->RefreshRow(Index);
    return true;
}

bool SetArchiveItemStart(int Index, double DT)
{
    if (Index < 0 || Index >= ArchiveList.size() || ArchiveList.at(Index).DT == DT)
        return false;
    ArchiveList[Index].DT = DT;
    if (g_view)
        g_view->RefreshRow(Index);
    return true;
}

bool IsArchiveFileShared(const QString& FileName, int ExceptIndex)
{
    for (int i = 0; i < ArchiveList.size(); ++i)
        if (i != ExceptIndex && ArchiveList.at(i).Filename.compare(FileName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void RemoveEmptyFolders(const QString& Folder, int Depth)
{
    // Only folders inside the save folder go: the save folder itself (which
    // may be a mount point) and everything above it stay.
    if (Depth > 10 || !Settings || Settings->SaveFolder.isEmpty() || Folder.isEmpty())
        return;
    const QString folder = CleanFolder(Folder);
    const QString save = CleanFolder(Settings->SaveFolder);
    if (folder == save || !IsPathInFolder(folder, save))
        return;
    if (::rmdir(QFile::encodeName(folder).constData()) == 0)
        RemoveEmptyFolders(FolderPart(folder), Depth + 1);
}

void SetArchiveListView(TArchiveListView* View)
{
    g_view = View;
}

} // namespace kelvoro
