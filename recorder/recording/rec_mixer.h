#pragma once
// The recording mixer (RecMixer): a decode-only float mixer at SampleRate
// with 1 or 2 channels, advanced by whoever pulls it (the capture callback or
// the stream reader). Its DSPs are the peak meter and the encoder pipeline's
// file switch; the input monitor window may hang one of its own on it.
#include "platform/audio/handles.h"

#include <QString>

#include <cstdint>

namespace kelvoro {

// Builds the mixer and opens the configured source: stops the encoder, the
// source and the stream reader first. On an audio error logs
// "Source channel init error: " with the message and returns false, leaving
// what was built so far. Main thread.
bool InitRecordingMixer();

// The mixer's channel count for an encoder command: 1 only for an ffmpeg or
// flac command that asks for one channel.
int RecordingChannelsFor(const QString& encoderCommand);

// The peak meter: the largest sample magnitude of each channel (mono: both
// halves the same), 32768 = full scale, clamped there, packed into
// RecState.Level with the tick in LastUpd. Pull thread.
void PeakLevelDSP(audio::Handle dsp, audio::Handle channel, float* buffer, uint32_t length, void* user);

} // namespace kelvoro
