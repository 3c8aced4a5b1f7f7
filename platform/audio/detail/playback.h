#pragma once
// The output side as the engine sees it: which device a channel belongs to,
// and the playback of a channel on it (output.cpp).
#include "platform/audio/output.h"

#include <cstdint>

namespace kelvoro::audio {

class Channel;

// Any thread. True when a channel with these flags can be created now (its
// device is initialised); otherwise false with AUDIO_ERROR_INIT.
bool CanCreateChannel(uint32_t flags);
// Any thread. Ends a channel's playback; returns at once even when the
// device is paused.
void StopPlaybackOf(Channel& channel, bool forFree);
// Any thread. The channel is being freed: its device forgets it.
void ForgetChannelOfDevice(Channel& channel);
// Any thread. Frames of the channel heard so far.
int64_t PlaybackPositionFrames(Channel& channel);
// Any thread. Drops what the device holds of the channel but has not played.
void FlushPlaybackOf(Channel& channel);
// Any thread. ActiveState of a playing channel.
int PlaybackStateOf(Channel& channel);

} // namespace kelvoro::audio
