#pragma once
// The calls every channel answers (push streams, file streams and mixers):
// freeing, pulling decode channels, information, length and position,
// activity, attributes, DSPs and syncs.
//
// Every call sets the calling thread's last error: 0 on success. Any thread
// may make them; ChannelGetData runs the channel's DSP chain on the calling
// thread.
//
// Callbacks (DSPs, syncs, stream procedures) run on the pulling thread.
// - A DSP runs inside the pull, with the channel's pull lock held (no
//   global lock): it may call the layer for any channel, set or remove DSPs
//   and syncs (its own included; a DSP added there runs from the next pull),
//   but must not wait for another thread that pulls.
// - A sync runs after the pull that made it due has let go of every lock
//   (for a mixer's source: after the mixer's pull), so it may free its own
//   channel or its mixer, set or remove syncs (itself included), seek, or
//   add and remove mixer sources.
// - ChannelRemoveDSP returns only when the DSP can no longer run;
//   ChannelRemoveSync returns only when the sync is not being called on
//   another thread and will not be called again. Both may be called from
//   inside the callback they remove.
// - A position sync (SYNC_POS, param in bytes) is called when the channel's
//   position reaches param: a pull stops there first, so on a channel
//   pulled directly the callback sees the position exactly at param. A sync
//   set behind the current position is called only when the position comes
//   back to it (a seek, a loop); after a seek, syncs at or after the new
//   position are called again unless SYNC_ONETIME removed them.
#include "platform/audio/audio_types.h"

namespace kelvoro::audio {

bool StreamFree(Handle handle);
// Pulls a decode channel: returns the bytes written (whole frames), 0 while
// it is stalled, -1 once it has ended (AUDIO_ERROR_ENDED) or on error.
int64_t ChannelGetData(Handle handle, void* buffer, uint32_t length);
bool ChannelGetInfo(Handle handle, ChannelInfo* info);
// -1 (AUDIO_ERROR_NOTAVAIL) for a channel without a length.
int64_t ChannelGetLength(Handle handle, PosMode mode = POS_BYTE);
int64_t ChannelGetPosition(Handle handle, PosMode mode = POS_BYTE);
bool ChannelSetPosition(Handle handle, uint64_t pos, PosMode mode = POS_BYTE);
double ChannelBytes2Seconds(Handle handle, int64_t bytes); // < 0 on error
int64_t ChannelSeconds2Bytes(Handle handle, double seconds); // -1 on error
int ChannelIsActive(Handle handle); // ActiveState; ACTIVE_STOPPED for a bad handle
bool ChannelSetAttribute(Handle handle, Attrib attrib, float value);
bool ChannelGetAttribute(Handle handle, Attrib attrib, float* value);
Handle ChannelSetDSP(Handle handle, DspProc proc, void* user, int priority);
bool ChannelRemoveDSP(Handle handle, Handle dsp);
Handle ChannelSetSync(Handle handle, uint32_t type, uint64_t param, SyncProc proc, void* user);
bool ChannelRemoveSync(Handle handle, Handle sync);

} // namespace kelvoro::audio
