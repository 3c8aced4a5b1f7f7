#pragma once
// TFairRecursiveMutex: a re-entrant lock that serves the threads waiting for
// it in the order they asked. A plain mutex lets a thread that releases it
// and asks again at once win over one that has been waiting, so a few busy
// workers could keep the main thread out of the track database for as long
// as they keep working; here a waiter gets its turn after the threads that
// were queued before it.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kelvoro {

class TFairRecursiveMutex {
public:
    void lock();
    // Takes the lock only when it is free and nobody is waiting for it (or
    // this thread holds it already).
    bool try_lock();
    void unlock();
    // How many threads wait for their turn.
    unsigned Waiting();

private:
    std::mutex m_;
    std::condition_variable turn_;
    std::thread::id owner_;
    unsigned depth_ = 0;
    std::uint64_t nextTicket_ = 0; // the ticket the next newcomer draws
    std::uint64_t serving_ = 0;    // the ticket whose turn it is
};

} // namespace kelvoro
