#pragma once
// Handle: how callers name the audio layer's streams, mixers, encoders, DSPs
// and syncs.
//
// A handle is 32 bits, 0 names nothing. Handles are generation-checked: once
// an object is freed its handle is stale for good, even when a new object
// takes over its slot, and a call with a stale or zero handle fails with
// AUDIO_ERROR_HANDLE instead of crashing.
#include <cstdint>

namespace kelvoro::audio {

using Handle = uint32_t;

} // namespace kelvoro::audio
