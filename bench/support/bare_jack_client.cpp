/*
 * Measures what a JACK client costs by reading per-thread CPU times from /proc and picking out
 * threads by name. The constructor gives the client's threads the name under which ThreadCpu later
 * sums them, so the measurement depends on that name matching. Setup failures leave the client not
 * running.
 */
#include "bench/support/bare_jack_client.h"

#include <dirent.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace kelvoro::bench {

std::map<std::string, double> ThreadCpu()
{
    std::map<std::string, double> cpu;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return cpu;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = "/proc/self/task/" + std::string(e->d_name);
        char name[64] = {};
        unsigned long long ns = 0;
        FILE* c = std::fopen((task + "/comm").c_str(), "r");
        FILE* s = std::fopen((task + "/schedstat").c_str(), "r");
        // A thread may end during the scan, so an entry counts only if both files open and parse.
        // The first schedstat number is time on the CPU in nanoseconds.
        if (c && s && std::fgets(name, sizeof name, c) && std::fscanf(s, "%llu", &ns) == 1) {
            name[std::strcspn(name, "\n")] = 0;
            cpu[name] += double(ns);
        }
        if (c)
            std::fclose(c);
        if (s)
            std::fclose(s);
    }
    closedir(dir);
    return cpu;
}

BareJackClient::BareJackClient(const char* source1, const char* source2, std::string threadName)
    : threadName_(std::move(threadName))
{
    // With no server running this yields null rather than starting one.
    client_ = jack_client_open(("kelvoro_bench_" + threadName_).c_str(), JackNoStartServer, nullptr);
    if (!client_)
        return;
    ports_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ports_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Must precede activation, which starts the threads; the callback keeps a pointer to the
    // member string.
    jack_set_thread_init_callback(
        client_,
        [](void* name) { pthread_setname_np(pthread_self(), static_cast<std::string*>(name)->c_str()); },
        &threadName_);
    jack_set_process_callback(client_, &BareJackClient::Process, ports_);
    // Ports can be connected only once the client is active.
    running_ = ports_[0] && ports_[1] && jack_activate(client_) == 0 &&
               jack_connect(client_, source1, jack_port_name(ports_[0])) == 0 &&
               jack_connect(client_, source2, jack_port_name(ports_[1])) == 0;
}

BareJackClient::~BareJackClient()
{
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

double BareJackClient::PerMinute(double seconds) const
{
    const double t0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // For example, 0.05 CPU seconds over 30 s gives 0.05 / 0.5 = 0.1 per minute.
    return (CpuSeconds() - t0) / (seconds / 60.0);
}

int BareJackClient::Process(jack_nframes_t nframes, void* arg)
{
    auto* ports = static_cast<jack_port_t**>(arg);
    for (int c = 0; c < 2; ++c)
        static_cast<void>(jack_port_get_buffer(ports[c], nframes));
    return 0;
}

} // namespace kelvoro::bench
