#pragma once
// Recording devices (ALSA): the plain sound-card inputs.
//
// Numbering: device 0 is the system's default device, then every PCM that
// can capture. A device is initialised (RecordInit), selected per thread
// (RecordSetDevice), and records with RecordStart: the callback gets
// interleaved signed 16-bit little-endian (or, with SAMPLE_FLOAT, 32-bit
// float) frames at the asked rate and channel count, on a thread of the
// layer, and returns false to stop.
//
// Sharing: several users may record from one device. Each RecordInit counts
// (a second one answers AUDIO_ERROR_ALREADY, which callers take as
// success) and each RecordFree gives one back; the device closes with the
// last. Users are told apart by the user pointer of their RecordStart:
// RecordFree ends the recordings of the user the calling thread selected
// (RecordSetDevice's user, or its own last RecordStart), and only the last
// RecordFree ends the others.
//
// Each recording is a capture of its own: the default, PulseAudio and
// dsnoop devices take any number at once, a plain hardware device (hw:…)
// only one.
//
// A recording's handle stands for a channel of its format: ChannelStop ends
// that recording alone, ChannelSeconds2Bytes and ChannelBytes2Seconds
// convert in its format, ChannelIsActive tells whether it records, and
// ChannelGetInfo gives its format. It goes stale when its RecordFree comes.
// Captured audio waits for the callback in a buffer of at least two seconds;
// what a callback too slow for it, or the device itself, loses is counted and
// told through the loss handler (loss.h).
// Every call sets the thread's last error (audio_errors.h), 0 on success.
#include "platform/audio/audio_types.h"
#include "platform/audio/device_list.h"

#include <cstdint>
#include <string>

namespace kelvoro::audio {

struct RecordDeviceInfo {
    std::string name;    // for people
    std::string driver;  // the stable key: the ALSA PCM name ("default", "pulse", "hw:CARD=…")
    uint32_t flags = 0;  // 1 enabled, 2 default, 4 initialised
};

// Returns true to go on recording.
using RecordProc = bool (*)(uint32_t handle, const void* buffer, uint32_t length, void* user);

// Information of device i; false (AUDIO_ERROR_DEVICE) past the last device.
bool RecordGetDeviceInfo(int device, RecordDeviceInfo* info);
// Initialises a device (-1 = the default, 0) and makes it the thread's
// current one. AUDIO_ERROR_ALREADY when it is initialised already.
bool RecordInit(int device);
// Makes an initialised device the calling thread's current one, for the
// user whose recordings RecordFree is to end (null: the one that gave none).
bool RecordSetDevice(int device, void* user = nullptr);
// The calling thread's current device, -1 (AUDIO_ERROR_INIT) when none.
int RecordGetDevice();
// Starts recording on the current device; returns the recording's handle
// (never 0), or 0 on failure. Flags: 0 (16-bit) or SAMPLE_FLOAT; others fail
// with AUDIO_ERROR_FORMAT. A user with a running recording on the device
// gets AUDIO_ERROR_ALREADY.
uint32_t RecordStart(int freq, int chans, uint32_t flags, RecordProc proc, void* user);
// 1 while the recording delivers; 0 when it stopped (its callback said so,
// or the device failed: RecordGetStatus tells why) or the handle is unknown.
int RecordIsActive(uint32_t handle);
// Status of the current device (of the selected user's recording).
bool RecordGetStatus(DeviceStatus* status);
// Ends the selected user's recordings and gives back one initialisation of
// the current device; the last one frees it, ending every recording.
bool RecordFree();

} // namespace kelvoro::audio
