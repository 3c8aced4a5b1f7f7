#pragma once
// Effects of the layer: a peaking equaliser and a compressor on a channel's
// 32-bit float audio. An effect runs in the channel's DSP chain at its
// priority (higher first, among the DSPs) and goes with the channel when it
// is freed; its handle then goes stale. Changing its parameters waits for a
// pull of the channel in progress, so a block is processed with one set.
//
// Every call sets the calling thread's last error: 0 on success. Any thread.
#include "platform/audio/audio_types.h"

namespace kelvoro::audio {

// Effect types of ChannelSetFX.
inline constexpr uint32_t FX_BFX_PEAKEQ = 0x10004;
inline constexpr uint32_t FX_BFX_COMPRESSOR2 = 0x10011;

// Channel selection of an effect: every channel, or a bit per channel
// (FX_CHAN1 the first).
inline constexpr int FX_CHANALL = -1;
inline constexpr int FX_CHAN1 = 1;
inline constexpr int FX_CHAN2 = 2;

// The peaking equaliser: bands of second-order peaking filters, each
// raising or cutting `gain` dB around `center` Hz. A band's width is `q`
// when above 0, else `bandwidth` octaves (between the -3 dB points of a
// boost of the same size). Setting a band number that does not exist yet
// adds the band (up to kPeakEqMaxBands); reading takes `band` from the
// record and fills the rest. A new effect has band 0 at 1000 Hz (or a
// quarter of the sample rate when that is lower), 1 octave, gain 0 dB, all
// channels: it changes nothing until set.
// Limits: center above 0 and below half the sample rate; bandwidth above 0
// and at most 10 octaves (when q is 0); q 0 or 0.1 .. 100; gain -60 .. +60 dB.
inline constexpr int kPeakEqMaxBands = 64;
struct FxPeakEq {
    int band = 0;
    float bandwidth = 1.0f; // octaves
    float q = 0.0f;
    float center = 1000.0f; // Hz
    float gain = 0.0f;      // dB
    int channel = FX_CHANALL;
};

// The compressor: above `threshold` dB (full scale 0 dB) the level rises by
// only 1/`ratio` of what the input rises; `gain` dB is added after it. The
// level is the largest magnitude of the selected channels, held with
// `release` decay; the gain reduction follows a rise in `attack` ms and a
// fall in `release` ms (time constants). A new effect has gain 0 dB,
// threshold -15 dB, ratio 3, attack 20 ms, release 200 ms, all channels.
// Limits: gain -60 .. +60 dB, threshold -60 .. 0 dB, ratio 1 .. 100,
// attack 0.01 .. 1000 ms, release 0.01 .. 5000 ms.
struct FxCompressor2 {
    float gain = 0.0f;
    float threshold = -15.0f;
    float ratio = 3.0f;
    float attack = 20.0f;
    float release = 200.0f;
    int channel = FX_CHANALL;
};

// Puts an effect on a channel; its handle, 0 with the last error set
// (AUDIO_ERROR_HANDLE, AUDIO_ERROR_ILLTYPE for an unknown type).
Handle ChannelSetFX(Handle channel, uint32_t type, int priority);
// Takes an effect off its channel; returns once it can no longer run.
bool ChannelRemoveFX(Handle channel, Handle fx);
// Sets / reads the parameters: params points to the effect type's record.
// AUDIO_ERROR_ILLPARAM for a value out of its limits (NaN too) or a band
// that does not exist (reading).
bool FXSetParameters(Handle fx, const void* params);
bool FXGetParameters(Handle fx, void* params);
// Clears the effect's state (filter memory, gain reduction).
bool FXReset(Handle fx);

} // namespace kelvoro::audio
