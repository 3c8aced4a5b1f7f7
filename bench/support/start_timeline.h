#pragma once
// ProcessEvents and JackConnections: when the programs a benchmark runs are
// forked, exec'd and end, and when they connect to a JACK server, each told
// with its own time on CLOCK_MONOTONIC (MonotonicNs), so that the steps from
// a kill to the next recorded byte can be told apart.
//
// ProcessEvents reads the kernel's process connector: its times are the
// kernel's own, taken when the fork, exec or exit happened, so a busy machine
// delays only when the benchmark reads them, never what they say. It follows
// the processes started by this benchmark and all their descendants. It needs
// CAP_NET_ADMIN (root) and the initial network namespace; without them
// Start() says why and the benchmark goes on without these steps.
//
// JackConnections is a JACK client of its own on the server the programs
// record from: the time of each connection made to a port is taken in its
// notification thread when the server tells it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

typedef struct _jack_client jack_client_t;

namespace kelvoro::bench {

// Now on CLOCK_MONOTONIC, in nanoseconds.
uint64_t MonotonicNs();

class ProcessEvents {
public:
    enum class Kind { Fork, Exec, Exit };
    struct Event {
        Kind kind;
        uint64_t ns = 0;
        pid_t pid = 0; // the new process (Fork), the one that exec'd or the thread that ended
        pid_t tgid = 0; // its process
        pid_t parent = 0; // the process that forked it (Fork)
        std::string exe; // the executable after an exec
    };

    ProcessEvents() = default;
    ~ProcessEvents();
    ProcessEvents(const ProcessEvents&) = delete;
    ProcessEvents& operator=(const ProcessEvents&) = delete;

    // Listens from now on; false, with the reason, when the kernel refuses.
    bool Start(std::string* why);
    bool Running() const { return fd_ >= 0; }
    // Events the kernel dropped because they were not read in time.
    uint64_t Overruns() const { return overruns_.load(); }
    // A process whose own events, and those of its descendants from now on,
    // are kept (the benchmark itself is followed from Start()).
    void Ignore(pid_t pid);

    // The first process (not a thread) that parent forked at or after ns.
    std::optional<Event> ForkBy(pid_t parent, uint64_t ns) const;
    // The first process forked by parent at or after ns whose executable
    // ends in exeSuffix after its exec: that exec.
    std::optional<Event> ExecOfChild(pid_t parent, const std::string& exeSuffix, uint64_t ns) const;
    // The exec of pid at or after ns.
    std::optional<Event> ExecOf(pid_t pid, uint64_t ns) const;
    // When the last thread of process tgid ended: the process is gone once
    // all its threads have ended (checked by the caller through a pidfd).
    std::optional<uint64_t> LastExitOf(pid_t tgid) const;

private:
    void Read();

    int fd_ = -1;
    int stopFd_ = -1;
    std::thread reader_;
    std::atomic<uint64_t> overruns_ {0};
    mutable std::mutex lock_;
    std::unordered_set<pid_t> followed_; // processes (tgids) whose events are kept
    std::unordered_set<pid_t> ignored_;
    std::vector<Event> events_;
};

class JackConnections {
public:
    JackConnections() = default;
    ~JackConnections();
    JackConnections(const JackConnections&) = delete;
    JackConnections& operator=(const JackConnections&) = delete;

    // Joins server as a client of its own; false when it cannot.
    bool Start(const std::string& server);
    // When the count-th connection to an input port of a client whose name
    // begins with clientPrefix was made at or after ns.
    std::optional<uint64_t> ConnectedAt(const std::string& clientPrefix, uint64_t ns, size_t count) const;

private:
    static void OnConnect(uint32_t a, uint32_t b, int connect, void* self);

    struct Connection {
        uint64_t ns;
        std::string port; // the input port that was connected
    };
    jack_client_t* client_ = nullptr;
    mutable std::mutex lock_;
    std::vector<Connection> connections_;
};

} // namespace kelvoro::bench
