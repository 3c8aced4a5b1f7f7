#pragma once
// TRecState, RecState: the state of the recording that the window, the
// silence check and the recorder share: the packed stereo peak level with
// the tick of its last update, the bytes recorded into the current file, the
// current encoder and whether recording has been asked for. Also the
// recorder's other shared handles and flags, its clock and ReportError.
//
// Threads: Level and LastUpd are written by the peak meter on the pulling
// thread (a capture thread or the stream reader) and read by the main
// thread, both under LevelLock. RecordedBytes is written by the file switch
// on the pulling thread and read anywhere. Everything else belongs to the
// main thread unless its comment says otherwise.
#include "core/threads/clock.h"
#include "platform/audio/handles.h"
#include "recorder/archive/archive_index.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace kelvoro {

struct TRecState {
    TArchiveItem ArchiveData; // the archive entry of the file being recorded (main thread)
    std::atomic<int64_t> RecordedBytes {0}; // float bytes in the current file
    std::atomic<audio::Handle> Encoder {0}; // the current file's encoder, 0 when none
    uint32_t Level = 0; // left peak in bits 0-15, right in 16-31, 32768 = full scale
    int64_t LastUpd = 0; // tick of the last peak update, 0 = never
    std::atomic<bool> FExpectedRecording {false}; // recording has been asked for (stays set after a failed start)

    // The packed peak pair; a value older than 15 s is returned one last
    // time, then 0 until the meter runs again. Any thread.
    uint32_t GetLevel();
    // Whole seconds recorded into the current file, never negative. Any thread.
    int64_t GetRecordedSeconds();
    // An encoder exists and its program runs. Any thread.
    bool IsRecording();
    bool GetExpectedRecording() const { return FExpectedRecording.load(); }
};

extern TRecState RecState;
// Guards RecState.Level and RecState.LastUpd.
extern std::shared_mutex LevelLock;

// The recording mixer (decode-only float mixer at SampleRate, 1 or 2
// channels) and the source channel added to it. Written on the main thread,
// read by the pulling threads.
extern std::atomic<audio::Handle> RecMixer;
extern std::atomic<audio::Handle> SourceChan;
// The kind (0 recording device, 1 WASAPI, 2 ASIO) and index of the device
// opened, -1 for none. Main thread.
extern int SourceDevType;
extern int SourceDevIndex;
// Tick of the last WASAPI capture callback, 0 = no data yet. Any thread.
extern std::atomic<int64_t> LastDataTick;
// Set by the main window when it closes; the stall monitor and its re-init
// threads then give up. Any thread.
extern std::atomic<bool> ProgramClosing;

// While set, the capture callbacks push data but do not pull the recording
// mixer (the audio collects in the source stream). Any thread.
void SetFeedSuspended(bool Value);
bool IsFeedSuspended();

// The clock of every time rule of the recorder (SystemClock() unless a test
// set another one). Any thread; set before the recorder starts.
TClock& RecorderClock();
void SetRecorderClock(TClock* clock);

// Adds S to the program log on the main thread: at once when called there,
// queued (without waiting) from any other thread.
void ReportError(const QString& S);

} // namespace kelvoro
