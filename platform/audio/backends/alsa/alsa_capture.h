#pragma once
// ALSA back end for the plain recording devices.
#include "platform/audio/backends/capture.h"

namespace kelvoro::audio::backend::alsa {

// "default" first, then every PCM ALSA names that can capture. Cached; the
// cache is renewed when sound cards come or go, and at most every few seconds.
std::vector<CaptureDeviceDesc> ListRecordDevices();

// Captures 16-bit frames at the asked rate and channel count; ALSA's plug
// layer converts whatever the device gives.
std::unique_ptr<CaptureSession> OpenRecord(const CaptureDeviceDesc& dev, int rate, int channels,
                                           CaptureCallbacks cb);

} // namespace kelvoro::audio::backend::alsa
