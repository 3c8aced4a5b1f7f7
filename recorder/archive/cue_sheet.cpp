#include "recorder/archive/cue_sheet.h"

#include "core/base/general_routines.h"
#include "core/base/paths.h"
#include "core/log/program_log.h"
#include "core/persist/backup_file.h"
#include "core/persist/object_text.h"

namespace kelvoro {

namespace {

QString WithoutControls(QString s)
{
    for (QChar& c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return s;
}

// A CUE sheet has no way to write a double quote inside a quoted text: it
// would end the text there, and readers take the rest for more commands.
QString QuotableTitle(const QString& s)
{
    QString out = WithoutControls(s);
    out.replace(QLatin1Char('"'), QLatin1Char('\''));
    return out;
}

} // namespace

TCueSheet::TCueSheet(const QString& ARecordFN, const QString& AComment, const TClock& clock)
    : FRecordFN(ARecordFN)
{
    const QString name = FileNamePart(ARecordFN);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? name.mid(dot + 1) : QString();
    AddLine(QStringLiteral("REM DATE %1").arg(clock.Now().date().year()));
    AddLine(QStringLiteral("REM COMMENT  \"%1\"").arg(QuotableTitle(AComment)));
    AddLine(QStringLiteral("FILE \"%1\" %2").arg(WithoutControls(name), ext.toUpper()));
}

TCueSheet::~TCueSheet()
{
    if (FTrackIdx > 0)
        Save();
}

void TCueSheet::AddTrack(const QString& ATitle, int64_t ATimeMS)
{
    const QString title = QuotableTitle(ATitle);
    // A stream that reconnects tells an empty title before the real one: no
    // track of its own.
    if (title.trimmed().isEmpty())
        return;
    const int64_t seconds = std::max<int64_t>(ATimeMS, 0);
    // The last track lasted no time (a file split just as the title changed,
    // or two titles in one second): this title takes its place.
    if (!FTracks.isEmpty() && seconds <= FTracks.last().Seconds) {
        const TTrack last = FTracks.takeLast();
        FCueSheet.resize(last.FirstLine);
        --FTrackIdx;
        if (!FTracks.isEmpty() && FTracks.last().Title == title) {
            Save(); // the track before simply goes on
            return;
        }
        AppendTrack(title, last.Seconds);
        return;
    }
    // Track numbers have two digits: readers refuse a sheet with a track 100.
    // Titles past track 99 are left out, and the log says so once.
    if (FTrackIdx >= kMaxCueTracks) {
        if (!FFull)
            LogFromAnyThread(QStringLiteral("CUE sheet %1 is full: stream titles after track %2 are not listed.")
                            .arg(FileName())
                            .arg(kMaxCueTracks));
        FFull = true;
        return;
    }
    AppendTrack(title, seconds);
}

void TCueSheet::AppendTrack(const QString& title, int64_t seconds)
{
    const QString previous = FTracks.isEmpty() ? QString() : FTracks.last().Title;
    FTracks.append({title, seconds, FCueSheet.size()});
    ++FTrackIdx;
    AddLine(QString::asprintf("  TRACK %.2d AUDIO", FTrackIdx));
    if (title != previous)
        AddLine(QStringLiteral("    TITLE \"%1\"").arg(title));
    AddLine(QStringLiteral("    INDEX 01 %1").arg(MsToCueTime(uint64_t(seconds) * 1000)));
    // Written at every title (atomically), so a crash keeps the titles so far.
    Save();
}

QString TCueSheet::FileName() const
{
    const qsizetype dot = FRecordFN.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = FRecordFN.lastIndexOf(QLatin1Char('/'));
    return (dot > slash ? FRecordFN.left(dot) : FRecordFN) + QStringLiteral(".cue");
}

void TCueSheet::Save()
{
    QString text;
    for (const QString& line : FCueSheet)
        text += line + QStringLiteral("\r\n");
    try {
        WriteFileAtomically(FileName(), QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    } catch (const EPersistError&) {
        // The file cannot be created or written: the sheet is lost.
    }
}

void TCueSheet::AddLine(const QString& S)
{
    FCueSheet.append(S);
}

} // namespace kelvoro
