#pragma once
// BareJackClient: the least any JACK capture client costs, for the benchmarks
// that set the program's JACK capture beside it; ThreadCpu: CPU time of this
// process's threads by name.
#include <jack/jack.h>

#include <map>
#include <string>

namespace kelvoro::bench {

// CPU nanoseconds of each thread of this process by name (threads of one
// name summed), from /proc/self/task/*/schedstat and comm.
std::map<std::string, double> ThreadCpu();

// A client in this process with two input ports connected to two output
// ports of the server, whose process callback only fetches their buffers:
// its callback thread ("BareJack") costs libjack's cycle, which every client
// pays whatever it does with the audio.
class BareJackClient {
public:
    BareJackClient(const char* source1 = "system:capture_1", const char* source2 = "system:capture_2");
    ~BareJackClient();
    BareJackClient(const BareJackClient&) = delete;
    BareJackClient& operator=(const BareJackClient&) = delete;

    bool Running() const { return running_; }
    // CPU seconds of its callback thread so far.
    static double CpuSeconds() { return ThreadCpu()["BareJack"] / 1e9; }
    // CPU seconds per minute of its callback thread over the next `seconds`.
    double PerMinute(double seconds) const;

private:
    static int Process(jack_nframes_t nframes, void* arg);

    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    bool running_ = false;
};

} // namespace kelvoro::bench
