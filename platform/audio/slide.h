#pragma once
// Attribute slides: an attribute of a channel (volume, pan, tempo) moves to a
// target over a time, in a straight line, timed by the channel's own audio:
// a slide moves on as the channel's audio is mixed or played, and waits while
// the channel is paused or not pulled.
//
// Every call sets the calling thread's last error: 0 on success. Any thread.
#include "platform/audio/audio_types.h"

namespace kelvoro::audio {

// Slides attrib from its current value to `value` over timeMs
// milliseconds of the channel's audio (0: at once); a new slide of the same
// attribute replaces a running one, and setting the attribute ends it.
// ATTRIB_VOL: 0 or more, or -1 to fade to silence and then stop the channel
// (a mixer source that stops ends, and with STREAM_AUTOFREE is freed).
// ATTRIB_PAN: -1 .. +1. ATTRIB_TEMPO: as ChannelSetAttribute allows (tempo.h).
// AUDIO_ERROR_ILLPARAM for a value or time out of range (NaN too),
// AUDIO_ERROR_ILLTYPE for an attribute the channel does not have.
bool ChannelSlideAttribute(Handle handle, Attrib attrib, float value, uint32_t timeMs);

// True while attrib slides (0: any attribute). False with AUDIO_ERROR_HANDLE
// for a bad handle.
bool ChannelIsSliding(Handle handle, uint32_t attrib);

} // namespace kelvoro::audio
