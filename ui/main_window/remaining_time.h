#pragma once
// RemainingTimeEstimate: how many bytes one second of recording takes on the
// disk, from which the main window tells how long the free space lasts.
//
// An encoder command that names its bit rate gives it: 128 bytes a second for
// each kbit/s. A command without one is measured. First on the archive: the
// recent finished files of the format (its file extension), newest first, up
// to kArchiveMeasureSeconds of audio, their bytes over their seconds; a rate
// of a variable-rate format (FLAC) taken over an hour does not jump with one
// quiet minute. Without such files, on the file being recorded: its size
// over the seconds of audio in it, once it holds kMinMeasuredSeconds (so the
// encoder's first buffers and the file's header do not count for much); the
// last measurement stays after the recording ends, until the format changes.
// Until a lossless format (FLAC) has been measured, the rate of its raw
// 16-bit samples is taken, which it does not exceed: the time shown is then
// too short rather than too long. A lossy command without a bit rate that
// was not measured yet keeps the rate its description gives (0 for none).
// Main thread.
#include "recorder/archive/archive_index.h"

#include <QList>
#include <QString>

namespace kelvoro {

// Seconds of audio a file must hold before its size says its rate.
inline constexpr qint64 kMinMeasuredSeconds = 30;
// The audio of the archive's recent files the rate is taken over.
inline constexpr qint64 kArchiveMeasureSeconds = 3600;
// How many of the archive's newest entries are looked at, at most.
inline constexpr int kArchiveMeasureEntries = 200;
// Observations between two readings of the archive's files when the archive
// did not change (a file's final length and size come after its end).
inline constexpr int kArchiveMeasureEvery = 60;

class RemainingTimeEstimate {
public:
    // The recorder's format: its encoder command and the recording mixer's
    // sample rate. Another format forgets what was measured.
    void SetFormat(const QString& encoderCommand, int sampleRate);
    // The file being recorded: its name, its size so far and the whole
    // seconds of audio recorded into it. A file counts only when it was seen
    // young (under kMinMeasuredSeconds): at a file switch the seconds may
    // still be the old file's for a moment, beside the new file's size.
    void Observe(const QString& fileName, qint64 fileBytes, qint64 recordedSeconds);
    // The archive (oldest first): its files are read again when it changed,
    // or every kArchiveMeasureEvery calls.
    void ObserveArchive(const QList<TArchiveItem>& archive);
    // Bytes a second of recording takes; 0 when not known.
    double ByteRate() const;
    // A file of this format has been measured.
    bool Measured() const { return measured_ > 0 || archiveRate_ > 0; }

private:
    QString command_;
    int sampleRate_ = 0;
    double measured_ = 0;
    QString file_;      // the file observed last
    bool seenYoung_ = false; // ... and it was once seen young
    double archiveRate_ = 0; // of the archive's recent files of the format
    QString archiveKey_;     // what the archive looked like when it was read
    int archiveCalls_ = 0;   // calls since
};

} // namespace kelvoro
