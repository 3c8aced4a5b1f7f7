#pragma once
// Audio that did not reach a file, told in the program log: the audio layer's
// loss reports (capture overruns, a full encoder queue, an encoder that
// stopped reading, a push stream at its cap) become log lines, at most one a
// minute per source, each with how much was lost and how many reports were
// folded into it since the last line. The recorder whose audio it is gives
// the clock and the rates the lengths are told in.
#include "platform/audio/loss.h"

#include <QString>

namespace kelvoro {

class Recorder;

// Installs the handler of the audio layer's loss reports for recorder (the
// data module does at its Init; the recorder must outlive the handler) /
// removes it. Main thread.
void InstallAudioLossReport(const Recorder& recorder);
void RemoveAudioLossReport();

// Takes one loss report: logs its line now when the source had none for a
// minute, else holds it for a later line. Any thread (the audio layer calls it).
void OnAudioLoss(const Recorder& recorder, const audio::LossReport& report);
// Writes the line of every source whose held-back losses are due (a timer
// calls it), so a loss is told within a minute even when no other follows.
// Any thread.
void FlushAudioLossReports(const Recorder& recorder);
// Forgets the sources' last lines (a new start, and tests). Any thread.
void ResetAudioLossReports(const Recorder& recorder);

// The log line of a report that stands for `folded` more. Any thread.
QString AudioLossLine(const Recorder& recorder, const audio::LossReport& report, uint64_t folded);

} // namespace kelvoro
