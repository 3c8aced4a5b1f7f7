#include "recorder/archive/archive_repair.h"

#include "core/base/paths.h"
#include "core/persist/object_text.h"
#include "recorder/archive/archive_index.h"
#include "recorder/media_duration.h"
#include "recorder/recording/kept_output.h"
#include "recorder/recording/rec_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvoro {

namespace {

// An encoder writes its header before any audio; a file no larger than this
// that does not measure as audio is such a bare header. A larger file that
// cannot be measured is kept for a person to look at.
constexpr qint64 kBareHeaderBytes = 16 * 1024;

// The hidden second names a recording may have made beside its file.
QStringList KeepLinkNames(const QString& file)
{
    QStringList names;
    for (int n = 0; n < kKeepLinkNames; ++n)
        names << KeepLinkName(file, n);
    return names;
}

bool SameInode(const QByteArray& a, const QByteArray& b)
{
    struct stat sa { }, sb { };
    return ::stat(a.constData(), &sa) == 0 && ::stat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// Clears the hidden names left beside file. The file goes back under its own
// name from a hidden one when it is missing; a hidden name that holds other
// data than the file (the file was replaced since) is left alone.
bool ClearKeepLinks(const QString& file)
{
    bool found = false;
    const QByteArray native = QFile::encodeName(file);
    for (const QString& link : KeepLinkNames(file)) {
        const QByteArray l = QFile::encodeName(link);
        struct stat st { };
        if (::lstat(l.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        found = true;
        struct stat fs { };
        if (::lstat(native.constData(), &fs) != 0 && errno == ENOENT && ::link(l.constData(), native.constData()) == 0)
            ReportError(QStringLiteral("The unfinished file %1 was missing; what its encoder had written was put back.")
                            .arg(file));
        if (SameInode(l, native))
            ::unlink(l.constData());
    }
    return found;
}

} // namespace

QList<TUnfinishedFile> FindUnfinishedArchiveFiles()
{
    QList<TUnfinishedFile> files;
    for (const TArchiveItem& item : ArchiveList) {
        if (item.Length != 0 || item.Pending || item.Filename.isEmpty())
            continue;
        TUnfinishedFile f;
        f.FileName = item.Filename;
        f.DT = item.DT;
        files << f;
    }
    return files;
}

void MeasureUnfinishedFile(TUnfinishedFile& f)
{
    f.HadKeepLink = ClearKeepLinks(f.FileName);
    const QFileInfo info(f.FileName);
    if (!info.exists()) {
        // Missing with its folder there: the encoder never made it. A missing
        // folder (a drive not mounted now) says nothing about the file.
        f.HoldsNothing = QDir(FolderPart(f.FileName)).exists();
        f.Unreadable = !f.HoldsNothing;
        return;
    }
    if (info.size() == 0) {
        f.HoldsNothing = true;
        return;
    }
    const int ms = GetMediaDurationMs(f.FileName);
    if (ms <= 0) {
        f.HoldsNothing = info.size() <= kBareHeaderBytes;
        f.Unreadable = !f.HoldsNothing;
        return;
    }
    f.Ms = ms;
    f.Seconds = int(std::nearbyint(ms / 1000.0));
}

int SettledLength(const QString& file)
{
    TUnfinishedFile f;
    f.FileName = file;
    MeasureUnfinishedFile(f);
    return f.HoldsNothing ? -1 : f.Unreadable ? 0 : f.Seconds;
}

namespace {

// The end of audio that began at days (as the index keeps it) and lasts ms;
// -1 when the start is unknown.
double AudioEnd(double days, qint64 ms)
{
    const QDateTime start = days > 0 ? DaysToDateTime(days) : QDateTime();
    return start.isValid() ? double(start.toMSecsSinceEpoch() + ms) / 1000.0 : -1;
}

} // namespace

double SettleUnfinishedArchiveFiles(const QList<TUnfinishedFile>& files)
{
    bool changed = false;
    double end = -1;
    for (const TUnfinishedFile& f : files) {
        if (!f.Unreadable)
            end = std::max(end, AudioEnd(f.DT, f.Ms));
        for (qsizetype i = ArchiveList.size() - 1; i >= 0; --i) {
            const TArchiveItem& item = ArchiveList.at(i);
            if (item.Filename != f.FileName || item.Length != 0 || item.Pending)
                continue;
            if (f.HoldsNothing) {
                DeleteArchiveItem(int(i), false);
                changed = true;
            } else if (!f.Unreadable && SetArchiveItemLength(int(i), f.Seconds)) {
                changed = true;
            }
            break;
        }
    }
    if (changed) {
        try {
            SaveArchive();
        } catch (const EPersistError& e) {
            ReportError(QStringLiteral("Error saving the archive index: %1").arg(e.Message()));
        }
    }
    return end;
}

double LastRecordedAudioEnd(const QList<TUnfinishedFile>& measured)
{
    double end = -1;
    QStringList measuredNames;
    for (const TUnfinishedFile& f : measured) {
        measuredNames << f.FileName;
        if (!f.Unreadable && !f.HoldsNothing)
            end = std::max(end, AudioEnd(f.DT, f.Ms));
    }
    for (const TArchiveItem& item : ArchiveList)
        if (item.Length > 0 && !measuredNames.contains(item.Filename))
            end = std::max(end, AudioEnd(item.DT, qint64(item.Length) * 1000));
    return end;
}

} // namespace kelvoro
