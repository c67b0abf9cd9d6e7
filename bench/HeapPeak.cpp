/*
 * Replaces the global operator new and delete so that each block they hand out is counted by its
 * usable size in a shared atomic total, while a second atomic keeps the highest total reached;
 * take_heap_peak returns that highest value and restarts it from the current total.
 */
#include "HeapPeak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::size_t> in_use { 0 };
std::atomic<std::size_t> peak { 0 };

void* allocate (std::size_t size)
{
    void* block = std::malloc (size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    // Counts the usable size rather than the requested size, so release can subtract the same
    // amount without knowing the request.
    const auto now = in_use.fetch_add (::malloc_usable_size (block)) + ::malloc_usable_size (block);
    auto highest = peak.load();
    while (now > highest && ! peak.compare_exchange_weak (highest, now))
    {
    }
    return block;
}

void release (void* block) noexcept
{
    if (block == nullptr)
        return;
    in_use.fetch_sub (::malloc_usable_size (block));
    std::free (block);
}
} // namespace

namespace zorv::bench
{
std::size_t heap_in_use()
{
    return in_use.load();
}

std::size_t take_heap_peak()
{
    return peak.exchange (in_use.load());
}
} // namespace zorv::bench

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void operator delete (void* block) noexcept
{
    release (block);
}

void operator delete[] (void* block) noexcept
{
    release (block);
}

void operator delete (void* block, std::size_t) noexcept
{
    release (block);
}

void operator delete[] (void* block, std::size_t) noexcept
{
    release (block);
}
