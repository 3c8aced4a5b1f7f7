#pragma once
// SinkRecording: what a PulseAudio sink plays, recorded from its monitor by
// parecord (48 kHz, 32-bit float, 200 ms latency) into a file, for the
// end-to-end tests that check what a listener would hear.
#include "tests/support/real_back_ends.h"

#include <QProcess>
#include <QString>

#include <vector>

namespace kelvoro::test {

class SinkRecording {
public:
    static constexpr int kRate = 48000;

    // Starts parecord on the monitor and waits (up to five seconds) until
    // the first samples are in the file, so that nothing played from now on
    // is missed.
    explicit SinkRecording(const QString& file, int channels = 1, const char* monitor = kNullMonitor);
    // Ends a recording still running.
    ~SinkRecording();
    SinkRecording(const SinkRecording&) = delete;
    SinkRecording& operator=(const SinkRecording&) = delete;

    // parecord runs and has delivered samples.
    bool Recording() const { return recording_; }
    // Ends the recording; the interleaved samples recorded.
    std::vector<float> Stop();

private:
    void End();

    QProcess process_;
    QString file_;
    bool recording_ = false;
};

} // namespace kelvoro::test
