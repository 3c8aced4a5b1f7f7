#pragma once
// TSegment: one recording file while it is fed and finished: its archive
// entry, its encoder program, the audio handed to it, its kept second name
// and, for a stream source, its CUE sheet. The recorder makes it, the
// encoder pipeline feeds it and hands it to a retire worker (see
// encoder_pipeline.h for the threads).
#include "platform/audio/handles.h"
#include "recorder/archive/archive_index.h"
#include "recorder/archive/cue_sheet.h"
#include "recorder/recording/kept_output.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelvoro {

class Recorder;

struct TSegment {
    TArchiveItem Item; // the file's archive entry (main thread)
    Recorder* Owner = nullptr; // the recorder whose file this is
    audio::Handle Encoder = 0; // fed float samples at Rate and Chans
    int Rate = 0;
    int Chans = 0;
    std::atomic<int64_t> Bytes {0}; // float bytes handed to the encoder
    // When its first sample was taken, ms since the epoch; 0 until its first
    // block was handed over (written once by the pull thread).
    std::atomic<int64_t> FirstSampleUtcMs {0};
    std::atomic<bool> Died {false}; // the encoder program ended by itself
    KeptOutput Kept; // main thread until retired, then the retire worker
    std::unique_ptr<TCueSheet> CueSheet; // stream sources only (main thread)
    bool FolderLost = false; // its folder vanished (main thread)

    const QString& FileName() const { return Item.Filename; }
    // Whole seconds of audio handed over, rounded half to even.
    int LengthSeconds() const;
};

} // namespace kelvoro
