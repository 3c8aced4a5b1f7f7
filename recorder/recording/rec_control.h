#pragma once
// Starting and stopping recording files: the free-space check, the file
// name, the encoder fed from the recording mixer, the archive entry and, for
// an internet-stream source, the CUE sheet: Recorder's Start, Stop,
// BeginSegment and StopEncoder (recorder.h). Main thread, except
// RecorderEncoderNotification (an encoder thread).
//
// A start while recording switches files without a gap (see
// encoder_pipeline.h): the new encoder is started first and the old file
// keeps recording until the switch, so a new file whose encoder cannot be
// started at all (no mixer, no such program) leaves the old one recording.
#include "platform/audio/handles.h"

#include <QString>

#include <cstdint>

namespace kelvoro {

class TCueSheet;

// Bytes free for the user on a folder's file system (statvfs of the folder
// or its nearest existing parent); 0 for an empty folder name or a failed
// query. Any thread.
int64_t GetFolderFreeSpace(const QString& folder);
// Below this a recording is not started (1 GiB).
int64_t LowDiskSpaceLimit();
void SetLowDiskSpaceLimitForTesting(int64_t bytes); // <= 0 restores 1 GiB

// The encoders' notification: a died program is logged and told through
// its recorder's EncoderDied on the main thread. An encoder thread.
void RecorderEncoderNotification(audio::Handle handle, uint32_t status, void* user);

} // namespace kelvoro
