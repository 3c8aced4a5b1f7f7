#pragma once
// Allocation hooks for the benchmarks: every heap allocation of the program
// (malloc, calloc, realloc, the aligned allocations and operator new) is
// counted while g_counting is on, and g_onAllocation, when set, is called on
// the allocating thread to sort it (it must not allocate). A benchmark
// includes this header in its one source file: it defines those functions.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace bench {
inline std::atomic<bool> g_counting{false};
inline std::atomic<uint64_t> g_allocations{0};
inline void (*g_onAllocation)() = nullptr;

inline void CountAllocation()
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        if (g_onAllocation)
            g_onAllocation();
    }
}
} // namespace bench

extern "C" {
void* malloc(size_t n)
{
    bench::CountAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b)
{
    bench::CountAllocation();
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n)
{
    bench::CountAllocation();
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
int posix_memalign(void** out, size_t align, size_t n)
{
    bench::CountAllocation();
    void* p = __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t align, size_t n)
{
    bench::CountAllocation();
    return __libc_memalign(align, n);
}
void* memalign(size_t align, size_t n)
{
    bench::CountAllocation();
    return __libc_memalign(align, n);
}
}

void* operator new(size_t n)
{
    void* p = malloc(n);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
