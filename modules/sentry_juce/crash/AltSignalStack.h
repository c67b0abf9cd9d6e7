#pragma once

#include "MappedMemory.h"

#include <pthread.h>
#include <signal.h>

#include <cstddef>

namespace kx::crash
{
// Gives the calling thread an alternate signal stack for its lifetime, so the crash handler
// still runs when this thread overflows its own stack. A thread that already has one big
// enough (the host's) keeps it. Make one at the start of every thread the plug-in creates.
class ScopedAltSignalStack
{
public:
    // Room for the crash handler, whose own use stays far below this (see ExceptionHandler).
    static constexpr std::size_t stack_size = 128 * 1024;
    static constexpr std::size_t min_foreign_size = 64 * 1024;

    ScopedAltSignalStack();
    ~ScopedAltSignalStack(); // on another thread than the creating one: the pages stay mapped

    bool is_ours() const noexcept { return owned; }

    ScopedAltSignalStack (const ScopedAltSignalStack&) = delete;
    ScopedAltSignalStack& operator= (const ScopedAltSignalStack&) = delete;

private:
    MappedMemory memory;
    stack_t previous {};
    pthread_t owner {};
    bool owned = false;
};
} // namespace kx::crash
