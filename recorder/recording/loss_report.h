#pragma once
// Audio that did not reach a file, told in the program log: at most one line
// a minute per source, with how much was lost and how many reports were held
// back since the last line. Main thread.
#include <QString>

#include <cstdint>

namespace kelvoro {

// source names where the loss happened ("encoder", "capture", a device
// name); why says how. frames at rate give the length lost.
void ReportAudioLoss(const QString& source, uint64_t frames, int rate, const QString& why);
// Writes the line of every source whose held-back losses are due (a timer
// calls it), so a loss is told within a minute even when no other follows.
void FlushAudioLossReports();
// Forgets the sources' last report times (a new start, and tests).
void ResetAudioLossReports();

} // namespace kelvoro
