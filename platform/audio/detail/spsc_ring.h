#pragma once
// A lock-free single-producer, single-consumer ring of trivially copyable
// items, sized once. The producer side (Write) neither allocates, locks nor
// makes system calls, so a real-time audio callback may use it.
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
    // Capacity is rounded up to a power of two.
    explicit SpscRing(size_t capacity)
    {
        size_t cap = 1;
        while (cap < capacity)
            cap <<= 1;
        capacity_ = cap;
        mask_ = cap - 1;
        data_ = std::make_unique<T[]>(cap);
    }

    size_t Capacity() const { return capacity_; }

    // Items that can be read now (consumer side).
    size_t ReadAvailable() const
    {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }
    // Room for writing now (producer side).
    size_t WriteAvailable() const
    {
        return capacity_ - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    }

    // Writes all n items or none; false when there is not enough room.
    bool Write(const T* items, size_t n)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        if (capacity_ - (head - tail) < n)
            return false;
        const size_t pos = head & mask_;
        const size_t first = std::min(n, capacity_ - pos);
        std::memcpy(&data_[pos], items, first * sizeof(T));
        if (n > first)
            std::memcpy(&data_[0], items + first, (n - first) * sizeof(T));
        head_.store(head + n, std::memory_order_release);
        return true;
    }

    // Reads up to n items; returns how many were read.
    size_t Read(T* out, size_t n)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        n = std::min(n, head - tail);
        const size_t pos = tail & mask_;
        const size_t first = std::min(n, capacity_ - pos);
        std::memcpy(out, &data_[pos], first * sizeof(T));
        if (n > first)
            std::memcpy(out + first, &data_[0], (n - first) * sizeof(T));
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

private:
    size_t capacity_ = 0;
    size_t mask_ = 0;
    std::unique_ptr<T[]> data_;
    alignas(64) std::atomic<size_t> head_{0};  // written by the producer
    alignas(64) std::atomic<size_t> tail_{0};  // written by the consumer
};

} // namespace kelvoro::audio::backend
