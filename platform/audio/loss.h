#pragma once
// Loss reports: every frame of audio the layer could not pass on is counted
// and told through one handler, and LossRateLimiter, which keeps the log of
// such reports readable.
//
// Sources of loss: a capture device that overran or skipped (ALSA overruns,
// JACK xruns, gaps in PulseAudio's stream), a capture callback too slow for
// the capture buffer, an encoder whose queue was full or whose program
// stopped reading or ended with audio still queued, and a push stream whose
// queue reached its cap.
#include "platform/audio/handles.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace kelvoro::audio {

enum class LossSource { Record = 0, Wasapi = 1, Asio = 2, Encoder = 3, PushStream = 4 };

struct LossReport {
    LossSource source = LossSource::Record;
    int device = -1;     // Record, Wasapi, Asio: the device number; -1 otherwise
    Handle handle = 0;   // Encoder, PushStream: its handle (it may be freed by now); 0 otherwise
    uint64_t frames = 0; // frames lost in this event
    std::string reason;  // what happened, for the log
};

// Gets every loss report. Called on a thread of the layer (a capture's
// delivery thread, an encoder's thread, the thread that put data into a push
// stream), never on a real-time thread and never with a lock of the layer
// held; it may call the layer. Keep it short: count, queue a log line.
using LossHandler = std::function<void(const LossReport& report)>;

// Any thread. Installs the process's one handler; an empty function removes it.
void SetLossHandler(LossHandler handler);

// Rate limit for whoever logs the reports: at most one line per source (its
// kind, device and handle) per interval, carrying the reports suppressed
// since the last line. Times are milliseconds of any steady clock the caller
// keeps (the recorder passes its TClock's tick), so tests run it in simulated
// time. Any thread (a mutex inside).
class LossRateLimiter {
public:
    struct Line {
        LossReport report;       // the latest report; frames = all frames lost since the last line
        uint64_t suppressed = 0; // reports folded into this line besides the latest
    };

    explicit LossRateLimiter(int64_t intervalMs = 60000) : intervalMs_(intervalMs) {}

    // Any thread. Takes a report seen at nowMs. True, with the line in *line,
    // when a line is due now; false when the report is held back for a later
    // line.
    bool Offer(const LossReport& report, int64_t nowMs, Line* line);
    // Any thread. Lines for sources whose held-back reports have waited a
    // whole interval (call it from a timer, so a burst's tail is told without
    // a new loss).
    std::vector<Line> Due(int64_t nowMs);

private:
    using Key = std::tuple<int, int, Handle>;
    void ForgetIdle(int64_t nowMs);
    struct Slot {
        int64_t lastLineMs = 0;
        Line pending;
        bool havePending = false;
    };
    std::mutex mutex_;
    const int64_t intervalMs_;
    std::map<Key, Slot> slots_;
};

} // namespace kelvoro::audio
