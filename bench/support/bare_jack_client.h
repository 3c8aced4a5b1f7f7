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
// its threads (named `threadName`, "BareJack" unless told) cost libjack's
// cycle, which every client pays whatever it does with the audio. Clients of
// different thread names are measured apart.
class BareJackClient {
public:
    BareJackClient(const char* source1 = "system:capture_1", const char* source2 = "system:capture_2",
                   std::string threadName = "BareJack");
    ~BareJackClient();
    BareJackClient(const BareJackClient&) = delete;
    BareJackClient& operator=(const BareJackClient&) = delete;

    bool Running() const { return running_; }
    // CPU seconds of its threads so far.
    double CpuSeconds() const { return ThreadCpu()[threadName_] / 1e9; }
    // CPU seconds per minute of its callback thread over the next `seconds`.
    double PerMinute(double seconds) const;

private:
    static int Process(jack_nframes_t nframes, void* arg);

    std::string threadName_; // at most 15 characters
    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    bool running_ = false;
};

} // namespace kelvoro::bench
