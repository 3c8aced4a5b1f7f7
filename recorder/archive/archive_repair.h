#pragma once
// TUnfinishedFile and the repair of the archive index at start-up: entries
// that a program which ended without finishing its files left behind (it
// crashed, was killed or hung and was restarted) still carry the length 0 of
// a file being recorded. At the next start their files are measured off the
// main thread, the hidden second names (".<name>.keep") their recording left
// are cleared, and the results are written back on the main thread: a file
// that holds audio gets its real length, a file that holds nothing goes with
// its entry.
#include <QList>
#include <QString>

namespace kelvoro {

struct TUnfinishedFile {
    QString FileName;
    double DT = 0;          // the entry's start (days, as in the index)
    int Seconds = 0;        // measured whole seconds (MeasureUnfinishedFile)
    int Ms = 0;             // the same in milliseconds
    bool HoldsNothing = false; // missing (its folder there), empty, or a bare header
    bool Unreadable = false;   // has data that cannot be measured: left as it is
    bool HadKeepLink = false;  // a hidden second name was left beside it
};

// The files of the entries whose length was never set (0). Main thread.
QList<TUnfinishedFile> FindUnfinishedArchiveFiles();

// Clears the hidden second names of the file (putting the file back from one
// first when the encoder had removed it), then measures it. Any thread.
void MeasureUnfinishedFile(TUnfinishedFile& file);

// The whole seconds a recording holds once its encoder has ended, as
// MeasureUnfinishedFile finds them: -1 when it holds nothing (the file goes
// with its entry), 0 when it cannot be measured. Any thread.
int SettledLength(const QString& file);

// Writes measured results into ArchiveList: lengths set, entries whose file
// holds nothing removed with their files; the index is saved when it
// changed. Returns the end of the last interrupted recording's audio as
// seconds since the epoch (its start plus its length), -1 when none held
// anything to go by. Main thread.
double SettleUnfinishedArchiveFiles(const QList<TUnfinishedFile>& files);

// When the newest recording's audio ended, as seconds since the epoch: a
// measured file's start plus what it holds, any other entry of ArchiveList
// its start plus its length; -1 when no entry tells. Main thread.
double LastRecordedAudioEnd(const QList<TUnfinishedFile>& measured);

} // namespace kelvoro
