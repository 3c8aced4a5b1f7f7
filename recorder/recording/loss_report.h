#pragma once
// Audio that did not reach a file, told in the program log: the audio layer's
// loss reports (capture overruns, a full encoder queue, an encoder that
// stopped reading, a push stream at its cap) become log lines, at most one a
// minute per source, each with how much was lost and how many reports were
// folded into it since the last line.
#include "platform/audio/loss.h"

#include <QString>

namespace kelvoro {

// Installs the recorder's handler of the audio layer's loss reports (the
// data module does at its Init) / removes it. Main thread.
void InstallAudioLossReport();
void RemoveAudioLossReport();

// Takes one loss report: logs its line now when the source had none for a
// minute, else holds it for a later line. Any thread (the audio layer calls it).
void OnAudioLoss(const audio::LossReport& report);
// Writes the line of every source whose held-back losses are due (a timer
// calls it), so a loss is told within a minute even when no other follows.
// Any thread.
void FlushAudioLossReports();
// Forgets the sources' last lines (a new start, and tests). Any thread.
void ResetAudioLossReports();

// The log line of a report that stands for `folded` more. Any thread.
QString AudioLossLine(const audio::LossReport& report, uint64_t folded);

} // namespace kelvoro
