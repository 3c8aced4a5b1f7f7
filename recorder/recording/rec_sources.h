#pragma once
// The recording source: the one configured input (a recording device, a
// WASAPI-style input or loopback, one or two ASIO-style channels, or an
// internet stream) opened into the recorder's source channel, and the
// capture callbacks that push each captured block into it and have the
// recorder pull its mixer (recorder.h). The capture callbacks' user pointer
// is the recorder.
#include <cstdint>

namespace kelvoro {

// The capture callbacks of the three device families. Pull thread.
bool RecordDeviceProc(uint32_t handle, const void* buffer, uint32_t length, void* user);
uint32_t WasapiInputProc(void* buffer, uint32_t length, void* user);
uint32_t AsioInputProc(bool input, uint32_t channel, void* buffer, uint32_t length, void* user);

} // namespace kelvoro
