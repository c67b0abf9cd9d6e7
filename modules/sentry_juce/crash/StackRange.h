#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::crash
{
// Finds the memory of a thread's stack from its stack pointer, fed the lines of
// /proc/self/maps in their (ascending) order. After an overflow the stack pointer lies in the
// guard page or the guard gap just below the stack: then the first readable mapping above it
// is the stack.
class StackRangeSearch
{
public:
    // Larger than the kernel's guard gap below a growing stack (256 pages by default).
    static constexpr std::uintptr_t max_guard_gap = 2 * 1024 * 1024;

    explicit StackRangeSearch (std::uintptr_t stack_pointer) noexcept : stack_pointer (stack_pointer) {}

    // False once the answer is known: no further line can change it.
    bool add_line (std::uintptr_t start, std::uintptr_t end, bool readable) noexcept;

    bool found() const noexcept { return low < high; }
    std::uintptr_t get_low() const noexcept { return low; }
    std::uintptr_t get_high() const noexcept { return high; }

private:
    std::uintptr_t stack_pointer;
    std::uintptr_t low = 0, high = 0;
};

// The same search over /proc/self/maps, read in small pieces: async-signal-safe and light on
// the stack. False when no stack was found.
bool find_stack_range (std::uintptr_t stack_pointer, std::uintptr_t& low, std::uintptr_t& high) noexcept;
} // namespace kx::crash
