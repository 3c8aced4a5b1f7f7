#pragma once
// Starting and stopping recording files: the free-space check, the file
// name, the encoder on the recording mixer, the archive entry and, for an
// internet-stream source, the CUE sheet. Main thread, except
// EncoderNotification (an encoder thread).
//
// A start while recording switches files without a gap (see
// encoder_pipeline.h): the new encoder is started first and the old file
// keeps recording until the switch, so a new file whose encoder cannot be
// started at all (no mixer, no such program) leaves the old one recording.
#include "platform/audio/handles.h"

#include <QString>

#include <cstdint>
#include <functional>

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

// Bytes free for the user on the save folder's file system (statvfs of the
// folder or its nearest existing parent); 0 for an empty save folder or a
// failed query. Any thread.
int64_t GetSaveFolderFreeSpace();
// Below this a recording is not started (1 GiB).
int64_t LowDiskSpaceLimit();
void SetLowDiskSpaceLimitForTesting(int64_t bytes); // <= 0 restores 1 GiB

// The encoder's notification: a died program is logged and reported to the
// handler on the main thread with its encoder handle. An encoder thread.
void EncoderNotification(audio::Handle handle, uint32_t status, void* user);
// Who hears of a died encoder (the data module, which tells the window).
void SetEncoderDiedHandler(std::function<void(audio::Handle encoder)> handler);

// A stream title: a new track of the current CUE sheet at the whole second
// of the file reached so far.
void OnStreamTitle(const QString& Title);
TCueSheet* CurrentCueSheet();

// Checks the current file while recording (a timer of the data module calls
// it once a second): a save folder removed under the recording is reported
// to the handler, which starts a new file.
void WatchRecording();
void SetRecordingFolderLostHandler(std::function<void(const QString& file)> handler);

} // namespace kelvoro
