/*
 * Replaces every global form of operator new and delete. Each allocation goes through malloc or
 * aligned_alloc and each release through free. Allocations are counted per thread, using two
 * thread-locals that the ScopedAllocationCounter methods drive. Its constructor resets the count
 * and turns counting on, its destructor turns it off, and count reads the tally. So only
 * allocations made on the constructing thread while it lives are seen. Throwing forms raise
 * std::bad_alloc on failure; nothrow forms catch it and return null.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Plain thread-locals of the program itself: reading them never allocates.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate (std::size_t size)
{
    // Counted before the request, so a failed allocation is counted too.
    if (counting)
        ++allocations;
    // malloc(0) may return null, which would read as failure, so a zero-byte request asks for one
    // byte.
    if (void* memory = std::malloc (size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* allocate (std::size_t size, std::align_val_t alignment)
{
    if (counting)
        ++allocations;
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment: 10 bytes at alignment 16
    // rounds up to 16, and zero asks for one whole alignment.
    const auto rounded = (size + align - 1) / align * align;
    if (void* memory = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return memory;
    throw std::bad_alloc();
}
} // namespace

namespace zorv::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
{
    // Reset before counting starts, so an earlier counter's tally on this thread does not carry
    // over.
    allocations = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = false;
}

std::size_t ScopedAllocationCounter::count() const
{
    return allocations;
}
} // namespace zorv::test

// Every form of the global operators, so that each allocation and its release meet the same
// allocator (AddressSanitizer checks that they match).
void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    // The array forms forward to the single-object forms, so both share the same failure handling.
    return operator new (size, std::nothrow);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocate (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocate (size, alignment);
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size, alignment);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return operator new (size, alignment, std::nothrow);
}

void operator delete (void* memory) noexcept
{
    // Every delete form ends in free, which releases blocks from both malloc and aligned_alloc;
    // the size and alignment arguments are not needed.
    std::free (memory);
}

void operator delete[] (void* memory) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, const std::nothrow_t&) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, const std::nothrow_t&) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::align_val_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::align_val_t) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (memory);
}

void operator delete[] (void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (memory);
}
