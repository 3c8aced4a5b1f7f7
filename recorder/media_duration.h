#pragma once
// The playing time of a media file, for the playout engine's track
// information loader.
#include <QString>

namespace kelvoro {

// Length of the media in milliseconds, 0 when it cannot be found. Video
// files are measured from their container; other files are opened as audio
// streams; an entry that is no file (a stream URL, a line input, a pause)
// gets the duration written in its last word. Context is not read.
int GetMediaDurationMs(const QString& FileName, void* Context = nullptr);

} // namespace kelvoro
