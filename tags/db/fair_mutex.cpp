/*
 * Serves threads by numbered tickets: an outer lock draws the next number and sleeps until
 * serving_ reaches it, and the last unlock moves serving_ on. Every counter is read and changed
 * under m_.
 */
#include "tags/db/fair_mutex.h"

namespace kelvoro {

void TFairRecursiveMutex::lock()
{
    std::unique_lock l(m_);
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return;
    }
    const std::uint64_t ticket = nextTicket_++;
    turn_.wait(l, [&] { return serving_ == ticket; });
    owner_ = self;
    depth_ = 1;
}

bool TFairRecursiveMutex::try_lock()
{
    std::lock_guard l(m_);
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0) {
        if (owner_ != self)
            return false;
        ++depth_;
        return true;
    }
    if (serving_ != nextTicket_)
        return false; // free for a moment, but the next waiter's turn
    ++nextTicket_;
    owner_ = self;
    depth_ = 1;
    return true;
}

void TFairRecursiveMutex::unlock()
{
    std::lock_guard l(m_);
    if (--depth_ > 0)
        return;
    owner_ = std::thread::id();
    ++serving_;
    turn_.notify_all();
}

unsigned TFairRecursiveMutex::Waiting()
{
    std::lock_guard l(m_);
    // Drawn tickets include the holder's own: with nextTicket_ 7, serving_ 4 and depth_ 1, 3 - 1 =
    // 2 threads wait.
    return unsigned(nextTicket_ - serving_) - (depth_ > 0 ? 1 : 0);
}

} // namespace kelvoro
