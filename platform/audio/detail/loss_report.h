#pragma once
// ReportLoss: how the layer's own parts hand a loss report to the process's
// loss handler (loss.h).
#include "platform/audio/loss.h"

namespace kelvoro::audio::detail {

// Any thread but a real-time one, with no lock of the layer held. Reports
// of zero frames are not passed on.
void ReportLoss(const LossReport& report);

} // namespace kelvoro::audio::detail
