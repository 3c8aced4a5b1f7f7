#pragma once
// JACK back end for the ASIO-style devices: one device per running JACK
// server; its "input channels" are the audio output ports of that server
// (hardware capture ports first, then other clients' outputs), which our own
// input ports connect from.
#include "platform/audio/backends/capture.h"

namespace kelvoro::audio::backend::jack {

std::vector<CaptureDeviceDesc> ListDevices();
std::unique_ptr<AsioDriver> Open(const CaptureDeviceDesc& dev);

} // namespace kelvoro::audio::backend::jack
