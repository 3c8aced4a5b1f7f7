#pragma once
// SpscRing: a lock-free single-producer, single-consumer ring of trivially
// copyable items, sized once. The producer side (Write, WriteSpans +
// CommitWrite) neither allocates, locks nor makes system calls, so a
// real-time audio callback may use it; the span calls let either side work
// in place (convert into the ring, write the ring out to a pipe) without an
// extra copy.
#include "platform/os/invariant.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kelvoro::audio::backend {

template <class T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Up to two contiguous pieces of the storage (the second one when the
    // range wraps around the end).
    struct Spans {
        T* first = nullptr;
        size_t firstCount = 0;
        T* second = nullptr;
        size_t secondCount = 0;
    };

    // Capacity is rounded up to a power of two. The storage is touched
    // here, so a real-time producer never takes a page fault in it; with
    // touchNow false the pages come in as the ring first fills (cheaper to
    // make, for producers that may fault).
    explicit SpscRing(size_t capacity, bool touchNow = true)
    {
        size_t cap = 1;
        while (cap < capacity)
            cap <<= 1;
        capacity_ = cap;
        mask_ = cap - 1;
        data_ = touchNow ? std::make_unique<T[]>(cap) : std::make_unique_for_overwrite<T[]>(cap);
    }

    size_t Capacity() const { return capacity_; }

    // Items that can be read now (consumer side; exact for the consumer,
    // a lower bound seen from the producer).
    size_t ReadAvailable() const
    {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }
    // Room for writing now (producer side).
    size_t WriteAvailable() const
    {
        return capacity_ - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }

    // Producer. Writes all n items or none; false when there is not enough room.
    bool Write(const T* items, size_t n)
    {
        const Spans s = WriteSpans(n);
        if (s.firstCount + s.secondCount < n)
            return false;
        std::memcpy(s.first, items, s.firstCount * sizeof(T));
        if (s.secondCount)
            std::memcpy(s.second, items + s.firstCount, s.secondCount * sizeof(T));
        CommitWrite(n);
        return true;
    }

    // Producer. Where the next n items go; empty spans when they do not fit.
    // Fill them, then CommitWrite(n).
    Spans WriteSpans(size_t n)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        if (capacity_ - (head - tail) < n)
            return {};
        return SpansAt(head, n);
    }
    void CommitWrite(size_t n)
    {
        // More than there is room for would hand the consumer items it has not read yet as new ones.
        KELVORO_VERIFY_OR_RECOVER(n <= WriteAvailable())
        {
            n = WriteAvailable();
        }
        head_.store(head_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    }

    // Consumer. Reads up to n items; returns how many were read.
    size_t Read(T* out, size_t n)
    {
        const Spans s = ReadSpans(n);
        std::memcpy(out, s.first, s.firstCount * sizeof(T));
        if (s.secondCount)
            std::memcpy(out + s.firstCount, s.second, s.secondCount * sizeof(T));
        CommitRead(s.firstCount + s.secondCount);
        return s.firstCount + s.secondCount;
    }

    // Consumer. Up to n of the items waiting, in place; then CommitRead(count).
    Spans ReadSpans(size_t n)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        return SpansAt(tail, std::min(n, head - tail));
    }
    void CommitRead(size_t n)
    {
        // More than is waiting would put the read index past the write index.
        KELVORO_VERIFY_OR_RECOVER(n <= ReadAvailable())
        {
            n = ReadAvailable();
        }
        tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    }

    // Consumer. Drops everything waiting.
    void Clear() { CommitRead(ReadAvailable()); }

private:
    Spans SpansAt(size_t position, size_t n)
    {
        const size_t pos = position & mask_;
        const size_t first = std::min(n, capacity_ - pos);
        return {&data_[pos], first, n > first ? &data_[0] : nullptr, n - first};
    }

    size_t capacity_ = 0;
    size_t mask_ = 0;
    std::unique_ptr<T[]> data_;
    alignas(64) std::atomic<size_t> head_{0};  // written by the producer
    alignas(64) std::atomic<size_t> tail_{0};  // written by the consumer
};

} // namespace kelvoro::audio::backend
