#pragma once
// A recorder in a temporary program folder: settings, data and save folders
// of its own, the scriptable audio back end, a test clock, a recorder of its
// own on that clock (or the data module's, once a test made one), and a
// program log whose lines the test can read.
#include "core/log/program_log.h"
#include "core/threads/clock.h"
#include "recorder/recording/recorder.h"
#include "platform/audio/testing/test_backend.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelvoro {
class TdmMain;
}

namespace kelvoro::test {

// Collects the program log's lines (without their time stamps).
class CapturedLogView : public TLogView {
public:
    void AppendLogLine(const QString& line, bool) override { lines << line.mid(line.indexOf(QLatin1Char(']')) + 2); }
    QStringList lines;
};

class RecorderFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The log's lines so far (queued lines from other threads are taken in first).
    QStringList LogLines();
    bool LogHas(const QString& line);
    // Waits (running main-thread calls) until the log holds the line.
    bool WaitForLog(const QString& line, int timeoutMs = 10000);
    int CountLog(const QString& line);
    // Lines from index `from` on.
    QStringList LogSince(int from);

    // A WASAPI-style input of the test back end, and settings that record it.
    void AddWasapiInput(const std::string& id, int rate = 48000, int channels = 2, int intervalMs = 10);
    // The same, delivering silence without end (a file begins only while its
    // source delivers).
    void AddDeliveringInput(const std::string& id);
    void UseWasapiInput(const std::string& id);
    // An input "in" that delivers silence without end, recorded through an
    // encoder that writes a header of its own, as a real one does (simulated
    // hours hold next to no audio, and no file is taken for an empty one),
    // into .raw files; nothing scheduled.
    void RecordHeaderedInputOnEmptySchedule();
    // The recorder the test drives: the fixture's own, or the data module's
    // after UseRecorderOf.
    Recorder& Rec() { return *recorder; }
    TRecState& State() { return recorder->State(); }
    // Drives the recorder a test's data module owns from now on, and the
    // fixture's own again once that data module is gone.
    void UseRecorderOf(TdmMain& dm);
    // Hands the settings to the recorder, as the data module does after a
    // change: the next file is made with them.
    void ApplySettings();
    // Hands the settings to the recorder, builds its mixer and opens its
    // source from them.
    bool InitMixer();
    // Starts a new file / stops recording, as the data module's calls do.
    bool RecStart(const QString& reason);
    void RecStop();
    // Waits until the recorder has had a block from its source.
    bool WaitForFirstBlock();
    // The files in the save folder (recursively), sorted, relative to it.
    QStringList SavedFiles();
    // Ends whatever records and waits for the files being finished.
    void StopAll();

    QTemporaryDir root;
    QString programFolder;
    QString saveFolder;
    std::unique_ptr<audio::testbackend::Scope> backend;
    std::unique_ptr<TTestClock> clock;
    CapturedLogView view;
    bool setTz = false;
    std::unique_ptr<Recorder> ownRecorder;
    Recorder* recorder = nullptr;
};

// A ramp every sample of which is predictable: frame n holds n mod 32768 on
// the left and its negative on the right, as 16-bit values in float.
std::vector<float> Ramp(int64_t startFrame, int64_t frames, int channels);
// The 16-bit samples of an audio file decoded by the ffmpeg program.
std::vector<int16_t> DecodeWithFfmpeg(const QString& file, int channels, int rate);

} // namespace kelvoro::test
