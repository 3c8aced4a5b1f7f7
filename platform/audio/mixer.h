#pragma once
// Mixers: channels that mix their source channels at their own rate and
// channel count, and the calls that add and remove sources.
//
// A decode mixer advances only when pulled (ChannelGetData), on the pulling
// thread. Sources are resampled to the mixer's rate and, with
// MIXER_CHAN_DOWNMIX, down- or up-mixed to its channel count: mono is put on
// every side; a multichannel source onto stereo or mono puts its centre on
// both sides at -3 dB and its surrounds on their side at -3 dB, leaves the
// LFE out and is scaled so it cannot clip. What a pull gives:
//  - with a MIXER_CHAN_LIMIT source: no more than that source holds;
//  - otherwise as much as the fullest source holds (the others are padded
//    with silence up to that), nothing when every source is stalled, ended or
//    absent;
//  - with MIXER_NONSTOP: always what was asked, silence where sources lack.
// Any thread may make these calls, also a DSP or a sync running in a pull.
#include "platform/audio/audio_types.h"

namespace kelvoro::audio {

// Creates a mixer (flags: STREAM_DECODE, SAMPLE_FLOAT, MIXER_NONSTOP,
// MIXER_END). 0 with the last error set on failure.
Handle MixerStreamCreate(int freq, int chans, uint32_t flags);

// Adds a decode channel to a mixer (flags: MIXER_CHAN_DOWNMIX,
// MIXER_CHAN_LIMIT, STREAM_AUTOFREE). A channel can be in one mixer only
// (AUDIO_ERROR_ALREADY); it must be a decode channel (AUDIO_ERROR_DECODE).
bool MixerStreamAddChannel(Handle mixer, Handle channel, uint32_t flags);

// Takes a channel out of its mixer.
bool MixerChannelRemove(Handle channel);

// The mixer a channel is in, 0 when none.
Handle MixerChannelGetMixer(Handle channel);

// Mixer source flags of the playout side.
inline constexpr uint32_t MIXER_CHAN_PAUSE = 0x20000;      // the source is not pulled (its owner may pull it)
inline constexpr uint32_t MIXER_CHAN_NORAMPIN = 0x800000;  // accepted: sources always join without a ramp here

// MixerStreamAddChannel with a start delay and a length limit, both in the
// mixer's bytes: the source gives `start` bytes of silence first (counted
// from the next pull), then at most `length` bytes of its audio (0: no
// limit), after which it has ended (and, with STREAM_AUTOFREE, is freed, its
// FREE syncs called). Flags as MixerStreamAddChannel, plus MIXER_CHAN_PAUSE.
bool MixerStreamAddChannelEx(Handle mixer, Handle channel, uint32_t flags, uint64_t start, uint64_t length);

// Sets (in `mask`, to their value in `flags`) a source's flags
// MIXER_CHAN_PAUSE, STREAM_AUTOFREE, MIXER_CHAN_LIMIT and
// MIXER_CHAN_NORAMPIN; returns the source's flags afterwards, or -1 with the
// last error set (AUDIO_ERROR_HANDLE: no channel, or not a mixer source).
// A paused source keeps what the mixer holds of it for when it goes on.
int64_t MixerChannelFlags(Handle channel, uint32_t flags, uint32_t mask);

// The sources of a mixer: their number, and the first `count` of their
// handles in `channels` (which may be null when count is 0). -1 on error.
int MixerStreamGetChannels(Handle mixer, Handle* channels, int count);

// Volume envelope of a source: linear between nodes; before the first node
// the first value holds, after the last the last value. Node positions are
// the mixer's bytes counted from the first frame of the source's own audio
// in the mixer (after any start delay). Null nodes or count 0 remove the
// envelope. Only MIXER_ENV_VOL; positions must not go back.
inline constexpr uint32_t MIXER_ENV_VOL = 2;
struct MixerNode {
    uint64_t pos = 0;
    float value = 0.0f;
};
bool MixerChannelSetEnvelope(Handle channel, uint32_t type, const MixerNode* nodes, uint32_t count);

// A seek of a mixer source (ChannelSetPosition) drops what the mixer holds of
// it and clears its resampler: nothing from before the seek follows it.

} // namespace kelvoro::audio
