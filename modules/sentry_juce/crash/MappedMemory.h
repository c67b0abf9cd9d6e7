#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace kx::crash
{
// Anonymous memory reserved up front, so the crash path never allocates. Pages are only
// backed once touched.
class MappedMemory
{
public:
    MappedMemory() = default;

    // guard_bytes at the low end stay inaccessible (catches a stack that runs over).
    explicit MappedMemory (std::size_t usable_bytes, std::size_t guard_bytes = 0)
    {
        void* memory = mmap (nullptr,
                             usable_bytes + guard_bytes,
                             PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                             -1,
                             0);
        if (memory == MAP_FAILED)
            return;

        if (guard_bytes > 0)
            mprotect (memory, guard_bytes, PROT_NONE);

        mapping = memory;
        mapping_size = usable_bytes + guard_bytes;
        usable = static_cast<char*> (memory) + guard_bytes;
        usable_size = usable_bytes;
    }

    ~MappedMemory()
    {
        if (mapping != nullptr)
            munmap (mapping, mapping_size);
    }

    MappedMemory (MappedMemory&& other) noexcept { swap (other); }
    MappedMemory& operator= (MappedMemory&& other) noexcept
    {
        MappedMemory moved (std::move (other));
        swap (moved);
        return *this;
    }

    MappedMemory (const MappedMemory&) = delete;
    MappedMemory& operator= (const MappedMemory&) = delete;

    // Gives the pages up for good without unmapping them (something may still use them).
    void leak() noexcept { mapping = nullptr; }

    void* data() const noexcept { return usable; }
    std::size_t size() const noexcept { return usable_size; }
    bool is_valid() const noexcept { return usable != nullptr; }

private:
    void swap (MappedMemory& other) noexcept
    {
        std::swap (mapping, other.mapping);
        std::swap (mapping_size, other.mapping_size);
        std::swap (usable, other.usable);
        std::swap (usable_size, other.usable_size);
    }

    void* mapping = nullptr;
    std::size_t mapping_size = 0;
    void* usable = nullptr;
    std::size_t usable_size = 0;
};
} // namespace kx::crash
