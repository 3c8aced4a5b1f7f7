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

} // namespace kelvoro::audio
