#pragma once
// The recording mixer (RecMixer): a decode-only float mixer at SampleRate
// with 1 or 2 channels, which the recorder pulls once per captured block (or
// per block of the stream reader) into a buffer of its own (recorder.h).
#include <QString>

#include <cstdint>

namespace kelvoro {

// The mixer's channel count for an encoder command: 1 only for an ffmpeg or
// flac command that asks for one channel.
int RecordingChannelsFor(const QString& encoderCommand);

} // namespace kelvoro
