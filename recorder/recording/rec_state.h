#pragma once
// TRecState, RecState: the state of the recording that the window, the
// silence check and the recorder share: the packed stereo peak level with
// the tick of its last update, the bytes recorded into the current file, the
// current encoder and whether recording has been asked for. Each recorder
// holds one (recorder.h).
//
// Threads: Level and LastUpd are written by the peak meter on the pulling
// thread (a capture thread or the stream reader) and read by the main
// thread, both under LevelLock. RecordedBytes is written by the feed on the
// pulling thread and read anywhere. Everything else belongs to the main
// thread unless its comment says otherwise.
#include "core/threads/clock.h"
#include "platform/audio/handles.h"
#include "recorder/archive/archive_index.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace kelvoro {

struct TRecState {
    explicit TRecState(TClock& clock)
        : FClock(clock)
    { }
    TRecState(const TRecState&) = delete;
    TRecState& operator=(const TRecState&) = delete;

    TArchiveItem ArchiveData; // the archive entry of the file being recorded (main thread)
    std::atomic<int64_t> RecordedBytes {0}; // float bytes in the current file
    std::atomic<int64_t> BytesPerSecond {0}; // of the recording mixer, 0 without one
    std::atomic<audio::Handle> Encoder {0}; // the current file's encoder, 0 when none
    uint32_t Level = 0; // left peak in bits 0-15, right in 16-31, 32768 = full scale
    int64_t LastUpd = 0; // tick of the last peak update, 0 = never
    std::atomic<bool> FExpectedRecording {false}; // recording has been asked for (stays set after a failed start)
    // Recording is wanted but no file is begun until the source delivers
    // (the source health sets it; the window shows it). Any thread.
    std::atomic<bool> WaitsForSource {false};
    // Guards Level and LastUpd.
    mutable std::shared_mutex LevelLock;

    // The packed peak pair; a value older than 15 s is returned one last
    // time, then 0 until the meter runs again. Any thread.
    uint32_t GetLevel();
    // Sets the level (with the clock's tick) or, with 0, drops it. Any thread.
    void SetLevel(uint32_t level);
    // Whole seconds recorded into the current file, never negative. Any thread.
    int64_t GetRecordedSeconds() const;
    // An encoder exists and its program runs. Any thread.
    bool IsRecording() const;
    bool GetExpectedRecording() const { return FExpectedRecording.load(); }

private:
    TClock& FClock;
};

// Set by the main window when it closes; the source health then opens
// nothing any more. Any thread.
extern std::atomic<bool> ProgramClosing;

// Adds text to the program log on the main thread: at once when called there,
// queued (without waiting) from any other thread.
void ReportError(const QString& text);

} // namespace kelvoro
