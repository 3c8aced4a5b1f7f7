#pragma once
// TArchiveItem, ArchiveList: the archive index, the list of every file the
// recorder has written and not yet deleted, kept in Log/KelvoroArchive.xml in
// the data folder (UTF-8 with a byte-order mark, CR LF lines, a .bak copy
// after every save). Main thread only.
//
// The file:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <TracksList xmlns="tracks">
//   <Version version="1"/>
//   <Item DateTime = "45356.2968865741" Len = "3600" FN = "/rec/a.mp3" />   (one per entry)
//   </TracksList>
// DateTime is the start as days since 30 Dec 1899 with the time of day as
// the fraction (local time), written with "." and read with "." or ","; a
// value outside the years 1 to 9999 reads as unknown (-1). FN is XML-escaped.
#include <QDateTime>
#include <QList>
#include <QString>

namespace kelvoro {

struct TArchiveItem {
    double DT = 0; // start, days since 30 Dec 1899 (local); -1 when unreadable
    int Length = 0; // whole seconds; 0 while recording; -1 when unreadable
    QString Filename; // full path of the recording
    bool Pending = false; // still being recorded (never stored)
    bool Playing = false; // being pre-listened to (never stored)
};

// Local date and time <-> days since 30 Dec 1899 with the time as fraction.
// Days outside the years 1 to 9999 (or no number) give an invalid QDateTime.
double DateTimeToDays(const QDateTime& dt);
QDateTime DaysToDateTime(double days);
// Whole days between two day values (the truncated absolute difference), at
// most INT_MAX.
int DaysBetween(double a, double b);

// The archive browser's list view in owner-data mode: it draws row i from
// entry i of ArchiveList. Main thread.
class TArchiveListView {
public:
    virtual ~TArchiveListView() = default;
    virtual int RowCount() const = 0;
    // Sets the row count; repaint tells whether to repaint at once (else
    // the view is only invalidated).
    virtual void SetRowCount(int count, bool repaint) = 0;
    virtual bool IsRowVisible(int row) const = 0;
    // Scrolls so that the row is fully visible.
    virtual void ScrollToRow(int row) = 0;
    // Draws the row again from its entry.
    virtual void RefreshRow(int row) = 0;
};

// Oldest first; while recording, the last entry is the file in progress.
extern QList<TArchiveItem> ArchiveList;

// DataFolder + "Log/KelvoroArchive.xml".
QString ArchiveFileName();

// Writes the index file atomically, then its .bak copy. Raises EWriteError
// when the file cannot be written.
void SaveArchive();
// Appends the entries of the index file to ArchiveList (restored from .bak
// when missing or empty). A file that is not XML to its end is moved aside
// under a dated name and the entries come from a whole .bak; without one the
// entries before the fault are used. Either way a start-up notice says so.
// False when there is no file or no whole one was read.
bool LoadArchive();
// Appends Item; with Replace, overwrites the last entry instead when it names
// the same file (letter case counts). A view scrolled to its end follows.
void AddArchiveItem(const TArchiveItem& Item, bool Replace);
// Removes entry Index. Unless KeepFile, its file (when no other entry names
// it), the file's CUE sheet and the folders left empty (up to the save
// folder) are deleted too; an entry whose file cannot be deleted stays.
void DeleteArchiveItem(int Index, bool KeepFile);
// Sets entry Index's length in seconds and redraws its row. False when there
// is no such entry or it already has that length.
bool SetArchiveItemLength(int Index, int Length);
// Sets entry Index's start (days, as DT) and redraws its row. False when
// there is no such entry or it already has that start.
bool SetArchiveItemStart(int Index, double DT);
// True when an entry other than ExceptIndex names the file (case ignored).
bool IsArchiveFileShared(const QString& FileName, int ExceptIndex);
// Removes Folder and then its parents while they are empty, at most 11
// levels, never the save folder or anything above it.
void RemoveEmptyFolders(const QString& Folder, int Depth);
// The archive browser registers its view (nullptr to unregister).
void SetArchiveListView(TArchiveListView* View);

} // namespace kelvoro
