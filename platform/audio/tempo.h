#pragma once
// Tempo streams: a decode channel played faster or slower with its pitch
// kept (SoundTouch).
//
// The tempo stream pulls its source (whose DSPs run first) and stands for
// it: its position, its length, its seeks and the positions of its syncs
// are in the source's time, so a mark computed from the source's length
// needs no conversion. The tempo is the attribute ATTRIB_TEMPO, a change in
// percent: 0 plays as recorded (and passes the audio on untouched), 25 plays
// a quarter faster, -20 a fifth slower. It may change and slide while the
// stream plays.
//
// Every call sets the calling thread's last error: 0 on success. Any thread.
#include "platform/audio/audio_types.h"

namespace kelvoro::audio {

// TempoCreate flag: freeing the tempo stream frees its source too.
inline constexpr uint32_t FX_FREESOURCE = 0x10000;

// The tempo range (percent): from a tenth of the speed to ten times it.
inline constexpr float kTempoMinPercent = -90.0f;
inline constexpr float kTempoMaxPercent = 900.0f;

// Wraps a decode channel that is not in a mixer. Flags: STREAM_DECODE,
// SAMPLE_FLOAT, STREAM_AUTOFREE, FX_FREESOURCE; others are ignored. The
// source stays valid (its DSPs and syncs work) but only the tempo stream
// pulls it. 0 with the last error set: AUDIO_ERROR_HANDLE,
// AUDIO_ERROR_DECODE (not a decode channel), AUDIO_ERROR_ALREADY (in a mixer
// or wrapped already). A tempo outside the range, or NaN, fails with
// AUDIO_ERROR_ILLPARAM.
Handle TempoCreate(Handle source, uint32_t flags);

} // namespace kelvoro::audio
