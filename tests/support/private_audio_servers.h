#pragma once
// Sound servers of one test alone, which it may stop and start again without
// disturbing the shared services of scripts/test-services: a PulseAudio
// server on its own socket (with a null sink, its default, and a tone a
// client plays into it), and a JACK server of its own name with the dummy
// driver and jack_simple_client playing into it. Each is stopped by its
// process id, never by name. (Header only: a test program links the test
// support of its kind, which these use.)
#include "platform/os/process.h"
#include "tests/support/real_back_ends.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

namespace kelvoro::test {

namespace private_servers {

inline os::SpawnOptions Quiet()
{
    os::SpawnOptions o;
    o.out = os::StdStream::Null;
    o.err = os::StdStream::Null;
    o.in = os::StdStream::Null;
    return o;
}

// Options that send a child's output and errors to a new temporary file
// (the one before it is removed) and take nothing from standard input.
inline bool ToFile(std::unique_ptr<QTemporaryFile>& file, os::SpawnOptions& o)
{
    file = std::make_unique<QTemporaryFile>();
    if (!file->open())
        return false;
    o = Quiet();
    o.out = o.err = os::StdStream::Fd;
    o.outFd = o.errFd = file->handle();
    return true;
}

// The last 2000 characters of such a file.
inline QByteArray Tail(const std::unique_ptr<QTemporaryFile>& file)
{
    QFile f(file ? file->fileName() : QString());
    return f.open(QIODevice::ReadOnly) ? f.readAll().right(2000) : QByteArray();
}

// Sends sig to child while it runs (SIGSTOP freezes a server, SIGCONT lets
// it run again).
inline void Signal(os::ChildProcess& child, int sig)
{
    if (child.Valid() && !child.HasExited())
        child.Signal(sig);
}

// Ends the child with sig, killing it when it is still there after 5 s.
inline void Kill(os::ChildProcess& child, int sig = SIGKILL)
{
    if (child.Valid() && !child.HasExited()) {
        child.Signal(sig);
        if (sig != SIGKILL && child.Wait(5000) != 0)
            child.Signal(SIGKILL);
    }
    if (child.Valid())
        child.Wait(10000);
    child = os::ChildProcess();
}

} // namespace private_servers

class PrivateSoundServer {
public:
    // folder holds its socket, state and log.
    explicit PrivateSoundServer(const QString& folder)
        : folder_(folder)
    { }
    ~PrivateSoundServer() { Stop(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // The null sink, the server's default output.
    static constexpr const char* kSink = "kv_private";
    QString Socket() const { return folder_ + QStringLiteral("/native"); }
    // What PULSE_SERVER says to reach it.
    std::string Address() const { return "unix:" + Socket().toStdString(); }

    // Starts the server and waits until it answers.
    bool Start()
    {
        ScopedEnv runtime("PULSE_RUNTIME_PATH", (folder_ + QStringLiteral("/run")).toStdString());
        ScopedEnv state("PULSE_STATE_PATH", (folder_ + QStringLiteral("/state")).toStdString());
        ScopedEnv home("HOME", folder_.toStdString());
        if (os::Spawn(
                {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n", "--use-pid-file=false",
                    std::string("--load=module-null-sink sink_name=") + kSink + " rate=48000",
                    "--load=module-native-protocol-unix socket=" + Socket().toStdString() + " auth-anonymous=1",
                    "--log-target=file:" + (folder_ + QStringLiteral("/log")).toStdString()},
                private_servers::Quiet(), server_)
            != 0)
            return false;
        return WaitUntil([&] { return Answers(); }, std::chrono::seconds(10));
    }
    bool Answers() const
    {
        ScopedEnv server("PULSE_SERVER", Address());
        return RunProgram(QStringLiteral("pactl"), {QStringLiteral("info")});
    }
    // Plays a sine into the sink (left and right at their own frequency) for
    // the given seconds, in the background.
    bool PlayTone(double seconds, int leftHz, int rightHz)
    {
        private_servers::Kill(player_);
        ScopedEnv server("PULSE_SERVER", Address());
        const auto sine = [&](int hz) {
            return "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000:duration=" + std::to_string(seconds);
        };
        return os::Spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", sine(leftHz), "-f", "lavfi",
                             "-i", sine(rightHz), "-filter_complex", "[0:a][1:a]amerge=inputs=2", "-ac", "2", "-f",
                             "pulse", "-device", kSink, "kelvoro-test-tone"},
                   private_servers::Quiet(), player_)
            == 0;
    }
    // Kills the tone's player and the server.
    void Stop()
    {
        private_servers::Kill(player_);
        private_servers::Kill(server_);
    }
    // The server stops answering, as one stuck in a device does (Stop ends
    // it all the same).
    void Freeze() { private_servers::Signal(server_, SIGSTOP); }

private:
    QString folder_;
    os::ChildProcess server_;
    os::ChildProcess player_;
};

class PrivateJackServer {
public:
    // The server's name (JACK_DEFAULT_SERVER of its clients) is name with
    // this process's id after it: a server left running by a test run that
    // was killed is never taken for this test's own.
    explicit PrivateJackServer(const std::string& name)
        : name_(name + "_" + std::to_string(::getpid()))
    { }
    ~PrivateJackServer()
    {
        StopClient();
        Stop();
    }
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;

    const std::string& Name() const { return name_; }
    // jackd -d dummy at 48000 Hz with 2 capture and 2 playback channels,
    // waited for until a client can connect.
    bool Start()
    {
        ScopedEnv noStart("JACK_NO_START_SERVER", std::string("1"));
        os::SpawnOptions o;
        if (!private_servers::ToFile(serverLog_, o))
            return false;
        if (os::Spawn({"jackd", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "1024", "-C", "2", "-P", "2"}, o,
                server_)
            != 0)
            return false;
        return WaitUntil([&] { return HasPort("system:capture_1"); }, std::chrono::seconds(10));
    }
    // As a server is stopped (its clients are told it shuts down); a frozen
    // one runs again first.
    void Stop()
    {
        Thaw();
        private_servers::Kill(server_, SIGTERM);
    }
    // The server stops answering, as one stuck in its driver does, and
    // answers again.
    void Freeze() { private_servers::Signal(server_, SIGSTOP); }
    void Thaw() { private_servers::Signal(server_, SIGCONT); }
    // jack_simple_client: a sine of 240 Hz on its port output1 and 720 Hz on
    // output2 (channels 2 and 3 of the device, after the server's two
    // capture ports). Waits until its ports are there. When they do not come,
    // the failure says whether the client ended and how, what it printed, what
    // the server lists and the end of the server's own output.
    ::testing::AssertionResult StartClient()
    {
        ScopedEnv server("JACK_DEFAULT_SERVER", name_);
        ScopedEnv noStart("JACK_NO_START_SERVER", std::string("1"));
        os::SpawnOptions o;
        if (!private_servers::ToFile(clientLog_, o))
            return ::testing::AssertionFailure() << "no file for jack_simple_client's output";
        if (os::Spawn({"jack_simple_client"}, o, client_) != 0)
            return ::testing::AssertionFailure() << "jack_simple_client did not start";
        constexpr int kWaitSeconds = 10;
        if (WaitUntil([&] { return HasPort("jack_simple_client:output2"); }, std::chrono::seconds(kWaitSeconds)))
            return ::testing::AssertionSuccess();
        QByteArray ports;
        RunProgram(QStringLiteral("jack_lsp"), {}, &ports);
        int status = 0;
        const bool ended = client_.Wait(0, &status) == 0;
        return ::testing::AssertionFailure()
            << "jack_simple_client's ports did not appear within " << kWaitSeconds << " s. The client "
            << (!ended ? std::string("still runs")
                       : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                             : "ended with exit code " + std::to_string(WEXITSTATUS(status)))
            << "; it printed:\n" << private_servers::Tail(clientLog_).constData() << "\nThe server lists:\n"
            << ports.constData() << "\nThe server printed last:\n" << private_servers::Tail(serverLog_).constData();
    }
    void StopClient() { private_servers::Kill(client_, SIGTERM); }
    // The server lists the port.
    bool HasPort(const std::string& port) const
    {
        ScopedEnv server("JACK_DEFAULT_SERVER", name_);
        ScopedEnv noStart("JACK_NO_START_SERVER", std::string("1"));
        QByteArray out;
        return RunProgram(QStringLiteral("jack_lsp"), {}, &out)
            && out.split('\n').contains(QByteArray::fromStdString(port));
    }

private:
    std::string name_;
    os::ChildProcess server_;
    os::ChildProcess client_;
    // What the server and the client print, for a failure's message.
    std::unique_ptr<QTemporaryFile> serverLog_;
    std::unique_ptr<QTemporaryFile> clientLog_;
};

} // namespace kelvoro::test
