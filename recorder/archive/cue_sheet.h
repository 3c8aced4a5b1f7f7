#pragma once
// TCueSheet: the CUE sheet of a recording of an internet stream, one track
// per stream title, written beside the recording with the extension ".cue"
// (UTF-8 with a byte-order mark, CR LF lines) at every track added, so a
// program that ends abruptly leaves the titles so far.
//
//   REM DATE 2024
//   REM COMMENT  "Created in Kelvoro"
//   FILE "x.mp3" MP3
//     TRACK 01 AUDIO
//       TITLE "Some title"
//       INDEX 01 00:00:00
// Titles come from the stream's server: control characters in them are
// replaced by blanks, so a title can never add lines of its own, and double
// quotes by single ones, so it cannot end its quotes early. A sheet holds at
// most 99 tracks (two-digit numbers). Main thread.
#include "core/threads/clock.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kelvoro {

// The most tracks a sheet holds.
inline constexpr int kMaxCueTracks = 99;

class TCueSheet {
public:
    // The first three lines; the year is the clock's.
    TCueSheet(const QString& ARecordFN, const QString& AComment, const TClock& clock);
    // Saves when at least one track was added.
    ~TCueSheet();
    TCueSheet(const TCueSheet&) = delete;
    TCueSheet& operator=(const TCueSheet&) = delete;

    // Adds a track starting ATimeMS whole seconds (seconds, not milliseconds)
    // into the file; the TITLE line only when the title differs from the
    // previous track's; then saves the sheet. A track lasts some time and has
    // a title: an empty (or blank) title adds nothing, and a title that
    // starts no later than the last track replaces that track, which lasted
    // no time (dropped when the track before it has the same title). Past
    // kMaxCueTracks nothing is added (logged once).
    void AddTrack(const QString& ATitle, int64_t ATimeMS);
    // Writes the sheet beside the recording; a sheet that cannot be written
    // is lost without a message.
    void Save();
    void AddLine(const QString& S);

    // The sheet's path: the recording's with the extension ".cue".
    QString FileName() const;
    const QStringList& Lines() const { return FCueSheet; }

private:
    struct TTrack {
        QString Title;       // as written (cleaned)
        int64_t Seconds;     // its start
        qsizetype FirstLine; // its TRACK line in FCueSheet
    };
    void AppendTrack(const QString& title, int64_t seconds);

    QStringList FCueSheet;
    QString FRecordFN;
    int FTrackIdx = 0;
    QList<TTrack> FTracks;
    bool FFull = false; // a title past the last track came (and was logged)
};

} // namespace kelvoro
