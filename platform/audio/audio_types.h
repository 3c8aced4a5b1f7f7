#pragma once
// Flags, enumerations and callback types of the audio layer's stream engine.
//
// Flag values are the ones stored settings and callers already use; the
// enumerations are open sets so further channel kinds, attributes and sync
// types can join without changing existing values.
#include "platform/audio/handles.h"

#include <cstdint>
#include <string>

namespace kelvoro::audio {

// Stream creation flags.
inline constexpr uint32_t SAMPLE_MONO = 0x2;          // file streams: decode to mono
inline constexpr uint32_t SAMPLE_LOOP = 0x4;          // file streams: start again at the end, without a gap
inline constexpr uint32_t SAMPLE_FLOAT = 0x100;       // 32-bit float samples (else 16-bit)
inline constexpr uint32_t STREAM_PRESCAN = 0x20000;   // file streams: exact length by a full scan
inline constexpr uint32_t STREAM_AUTOFREE = 0x40000;  // free when playback (or the mixer source) ends
inline constexpr uint32_t STREAM_DECODE = 0x200000;   // decode only: pulled with ChannelGetData, never played
inline constexpr uint32_t AUDIO_UNICODE = 0x80000000; // accepted and ignored: text is UTF-8 throughout

// Mixer creation flags.
inline constexpr uint32_t MIXER_END = 0x10000;        // the mixer ends when every source has ended
inline constexpr uint32_t MIXER_NONSTOP = 0x20000;    // produce silence rather than stall

// Mixer source flags.
inline constexpr uint32_t MIXER_CHAN_LIMIT = 0x4000;      // the mixer never produces more than this source holds
inline constexpr uint32_t MIXER_CHAN_DOWNMIX = 0x400000;  // down- or up-mix to the mixer's channel count

// Length flag of StreamPutData: no more data will follow.
inline constexpr uint32_t STREAMPROC_END = 0x80000000;

// Position modes.
enum PosMode : uint32_t { POS_BYTE = 0 };

// ChannelIsActive states.
enum ActiveState : int {
    ACTIVE_STOPPED = 0,
    ACTIVE_PLAYING = 1,
    ACTIVE_STALLED = 2,
    ACTIVE_PAUSED = 3,
};

// Channel attributes.
enum Attrib : uint32_t {
    ATTRIB_VOL = 2,        // volume, 0 (silent) .. 1 (full); above 1 amplifies
    ATTRIB_PAN = 3,        // panning of a stereo mix, -1 (left) .. 0 .. +1 (right)
    ATTRIB_TEMPO = 0x10000, // tempo streams (tempo.h): change in percent, 0 = as recorded
};

// Sync types; the high bits are modifiers.
enum SyncType : uint32_t {
    SYNC_POS = 0,    // the channel's position reached param (bytes, in the source's time)
    SYNC_END = 2,    // the channel reached its end
    SYNC_FREE = 8,   // the channel is being freed
    SYNC_MIXTIME = 0x40000000, // modifier: call at once on the thread that notices (always so here)
    SYNC_ONETIME = 0x80000000, // modifier: remove the sync after its first call
};

// Channel types reported by ChannelGetInfo.
enum ChannelType : uint32_t {
    CTYPE_STREAM = 0x10000,      // push stream
    CTYPE_STREAM_OGG = 0x10002,  // Ogg Vorbis
    CTYPE_STREAM_MP1 = 0x10003,
    CTYPE_STREAM_MP2 = 0x10004,
    CTYPE_STREAM_MP3 = 0x10005,
    CTYPE_STREAM_MIXER = 0x10800,
    CTYPE_STREAM_FLAC = 0x10900,
    CTYPE_STREAM_AAC = 0x10b00,
    CTYPE_STREAM_OPUS = 0x11200,
    CTYPE_STREAM_OTHER = 0x1ffff, // another format FFmpeg decodes
    CTYPE_STREAM_WAV_PCM = 0x50001,
    CTYPE_STREAM_WAV_FLOAT = 0x50003,
};

struct ChannelInfo {
    int freq = 0;         // sample rate
    int chans = 0;        // channel count
    uint32_t flags = 0;   // creation flags (SAMPLE_FLOAT, STREAM_DECODE, …)
    uint32_t ctype = 0;   // ChannelType
    int origres = 0;      // original resolution in bits, 0 when not known
    std::string filename; // file streams: the file's path
};

// DSP procedure: called on the pulling thread with 32-bit float samples
// (length in bytes), higher priority first; may change the samples in place.
using DspProc = void (*)(Handle dsp, Handle channel, float* buffer, uint32_t length, void* user);

// Sync procedure: data is the sync type's value (unused for END and FREE).
using SyncProc = void (*)(Handle sync, Handle channel, uint32_t data, void* user);

} // namespace kelvoro::audio
