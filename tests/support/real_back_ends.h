#pragma once
// The real audio back ends for end-to-end tests: the services of
// scripts/test-services (the PulseAudio null sink, the JACK server with its
// dummy driver), started here when they do not answer, so a test never
// depends on a service started by hand; the real back ends put in place of
// the scriptable test back end; the services' devices found by their stable
// ids; and RealBackEndTest, the fixture of tests that need nothing else.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>

namespace kelvoro::test {

inline constexpr const char* kNullSink = "kelvoro_null";
inline constexpr const char* kNullMonitor = "kelvoro_null.monitor";
inline constexpr const char* kJackServer = "kelvoro_test";

// Runs scripts/test-services start unless PulseAudio and jackd already
// answer; false (with the script's output in *error) when they still don't.
bool EnsureAudioServices(QString* error);

// The services are up and the real back ends in use (the test back end, if
// a fixture installed it, is taken out); false with the reason in *error.
bool UseRealBackEnds(QString* error);

// Runs a program (no shell); true when it exited with status 0.
bool RunProgram(const QString& program, const QStringList& args, QByteArray* output = nullptr,
                int timeoutMs = 15000);

// Loads a PulseAudio null sink of that name (further options as pactl takes
// them, "rate=48000" say); the module's number for UnloadModule, empty when
// it failed.
QString LoadNullSink(const QString& name, const QStringList& options = {});
// Unloads a PulseAudio module by the number its loading gave; true when
// pactl did.
bool UnloadModule(const QString& module);

// Where each thread of a process waits, one line a thread: its id, name,
// state, the kernel function it sleeps in and its system call (number and
// arguments, as /proc tells them), then each thread's stack where gdb can
// attach. For a test's failure message, when a program stopped answering.
QString DescribeThreads(qint64 pid);

// The output device number (2 and up) of the PulseAudio sink with that
// name, waiting up to `wait` for it to be listed; -1 when none. The layer
// learns of the server's devices in the background: the first listing of a
// process, or of a sink just made, can take a while on a busy machine.
int FindOutputDevice(const std::string& sinkName, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
// The WASAPI-style device number of the device with that id, waiting up to
// `wait` for it to be listed; -1 when none.
int FindWasapiDevice(const std::string& id, std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// A test on the real back ends.
class RealBackEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(UseRealBackEnds(&error)) << error.toStdString();
    }
};

} // namespace kelvoro::test
