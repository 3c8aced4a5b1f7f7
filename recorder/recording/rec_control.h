#pragma once
// Starting and stopping recording files: the free-space check, the file
// name, the encoder fed from the recording mixer, the archive entry and, for
// an internet-stream source, the CUE sheet. The calls here act on the
// program's recorder (recorder.h). Main thread, except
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

// Starts recording into a new file, finishing the one in progress; logs
// Reason once the new encoder runs. True also when it refuses for lack of
// disk space (the schedule then counts the hour as handled).
bool RecStart(const QString& Reason);
// Stops recording: the archive entry gets its length (or goes, when no file
// was written), the CUE sheet is saved, the encoder is drained off the main
// thread.
void RecStop();
// Starts the encoder of a new file and switches to it. False (logged) when
// the mixer is missing or the encoder cannot be started.
bool BeginSegment();
// Stops the current file's encoder and finishes its archive entry.
void StopEncoder();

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

// A stream title: a new track of the current CUE sheet at the whole second
// of the file reached so far.
void OnStreamTitle(const QString& Title);
TCueSheet* CurrentCueSheet();

// Checks the current file while recording (a timer of the data module calls
// it once a second): a save folder removed under the recording is told
// through the recorder's FolderLost, and the data module starts a new file.
void WatchRecording();

} // namespace kelvoro
