#pragma once
// The plug-in host: effect plug-ins (LV2) run in a channel's DSP chain,
// through the entry points the DSP chain calls.
//
// A plug-in is named by its URI ("http://…") or by the absolute path of its
// bundle folder (which must hold exactly one plug-in, or the first is
// taken); it is never searched for along a path a user gave. It is loaded
// into this process. Its audio ports must match the channel: as many
// inputs and outputs as the channel has channels (one instance), or one
// input and one output (an instance per channel, with the same parameters).
//
// Parameters are the plug-in's control inputs in port order, each seen as
// a value from 0 to 1 mapped onto the port's range (logarithmically for a
// logarithmic port, rounded for an integer one, off below 0.5 for a
// toggle). A new value takes effect from the next block.
//
// The editor of a plug-in is not offered here. Every call sets the audio
// layer's per-thread last error (platform/audio/audio_errors.h), 0 on
// success. Any thread; the DSP runs on the channel's pulling thread and
// allocates nothing there.
#include "platform/audio/handles.h"

#include <cstdint>
#include <string>

namespace kelvoro::plugins {

using audio::Handle;

struct VstInfo {
    std::string name;
    std::string uri;
    int inputs = 0;     // audio inputs of one instance
    int outputs = 0;    // audio outputs of one instance
    int instances = 0;  // instances running on the channel
    int params = 0;
};

// The text fields of one parameter, each at most 15 bytes and a zero,
// cut on a character boundary (UTF-8).
struct VstParamInfo {
    char name[16] = {};
    char unit[16] = {};    // the port's unit symbol ("dB", "Hz"), empty when it has none
    char display[16] = {}; // the current value as the plug-in's range has it
    float defaultValue = 0.0f; // 0 .. 1
};

// Loads a plug-in into the channel's DSP chain at `priority`; its handle,
// or 0 with the last error set: AUDIO_ERROR_HANDLE (the channel),
// AUDIO_ERROR_ILLPARAM (a path that is not absolute and not a URI),
// AUDIO_ERROR_FILEOPEN (no such plug-in or bundle), AUDIO_ERROR_FILEFORM
// (a bundle or binary that does not load), AUDIO_ERROR_FORMAT (ports that
// do not fit the channel), AUDIO_ERROR_NOTAVAIL (it needs a feature this
// host does not give). flags are accepted for the callers' sake.
Handle VstChannelSetDSP(Handle channel, const std::string& plugin, uint32_t flags, int priority);
// Takes a plug-in off its channel (returns once it can no longer run) and
// frees it. A plug-in also goes when its channel is freed.
bool VstChannelRemoveDSP(Handle channel, Handle plugin);
// Always false (AUDIO_ERROR_NOTAVAIL): no editor windows here.
bool VstEmbedEditor(Handle plugin, void* parentWindow);
bool VstGetInfo(Handle plugin, VstInfo* info);
// The parameter's value (0 .. 1); -1 with the last error set on failure.
float VstGetParam(Handle plugin, int index);
// Sets a parameter; a value outside 0 .. 1 (or NaN) fails with AUDIO_ERROR_ILLPARAM.
bool VstSetParam(Handle plugin, int index, float value);
// The number of parameters; -1 on failure.
int VstGetParamCount(Handle plugin);
bool VstGetParamInfo(Handle plugin, int index, VstParamInfo* info);

// Copies text into a field of VstParamInfo: at most 15 bytes, cut before a
// character that would not fit whole, and a zero.
void CopyParamText(char (&field)[16], const std::string& text);

} // namespace kelvoro::plugins
