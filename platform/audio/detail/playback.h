#pragma once
// The output side as the channels' makers see it: whether a channel can be
// made on the current device (output.cpp).
#include "platform/audio/output.h"

#include <cstdint>

namespace kelvoro::audio {

// Any thread. True when a channel with these flags can be created now (its
// device is initialised); otherwise false with AUDIO_ERROR_INIT.
bool CanCreateChannel(uint32_t flags);

} // namespace kelvoro::audio
