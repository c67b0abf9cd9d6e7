#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace kx::crash
{
// Tells whether a crashing stack passes through one loaded module (the plug-in's own).
// The module's executable ranges, and the unwind tables of every module loaded so far, are
// found once, at creation, because the loader's lock (dladdr, dl_iterate_phdr) is not safe to
// take inside a signal handler. Frames in modules loaded later are walked by frame pointers.
class ModuleFilter
{
public:
    // The module that contains the given code address; unknown when it cannot be found.
    static ModuleFilter for_module_containing (const void* code_address);

    bool is_known() const noexcept { return num_ranges > 0; }
    bool contains (std::uintptr_t address) const noexcept;

    // Walks the crashing thread's frames from the signal context (libunwind, on an address
    // space of its own that reads memory without faulting). True when any frame lies in the
    // module, when the module is unknown, or when the walk cannot start. The walk goes as far
    // as the stack does: no frame count limits it, only the stack's own mapping.
    // Async-signal-safe: no allocation but libunwind's own pool, no lock of the loader.
    bool stack_touches_module (const ucontext_t& context) const noexcept;

    static constexpr std::size_t max_ranges = 16;

private:
    struct Range
    {
        std::uintptr_t begin = 0, end = 0;
    };

    Range ranges[max_ranges] {};
    std::size_t num_ranges = 0;
};
} // namespace kx::crash
