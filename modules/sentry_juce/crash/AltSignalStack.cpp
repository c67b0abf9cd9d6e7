/*
 * Gives the calling thread an alternate signal stack in the constructor and restores the earlier
 * setting in the destructor. Restoring happens only when this object installed the stack, the
 * destructor runs on that same thread, and the stack is still current.
 */
#include "AltSignalStack.h"

namespace kx::crash
{
namespace
{
constexpr std::size_t guard_bytes = 4096;
}

ScopedAltSignalStack::ScopedAltSignalStack()
{
    // An enabled stack of at least min_foreign_size is kept as it is; owned stays false, so the
    // destructor does nothing.
    stack_t current {};
    if (sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= min_foreign_size)
        return;

    memory = MappedMemory (stack_size, guard_bytes);
    if (! memory.is_valid())
        return;

    stack_t ours {};
    ours.ss_sp = memory.data();
    ours.ss_size = memory.size();
    // previous receives the old setting for the destructor. If the call fails, the mapping is
    // dropped and owned stays false.
    if (sigaltstack (&ours, &previous) != 0)
    {
        memory = MappedMemory();
        return;
    }
    owner = pthread_self();
    owned = true;
}

ScopedAltSignalStack::~ScopedAltSignalStack()
{
    if (! owned)
        return;

    stack_t current {};
    const bool ours_is_current = pthread_equal (pthread_self(), owner) && sigaltstack (nullptr, &current) == 0 &&
                                 current.ss_sp == memory.data() && (current.ss_flags & SS_DISABLE) == 0;
    if (! ours_is_current)
    {
        // Only the owning thread can take it back: keep the pages for it.
        memory.leak();
        return;
    }

    // A previously disabled setting is restored by disabling ours; otherwise the earlier stack is
    // put back.
    if ((previous.ss_flags & SS_DISABLE) != 0)
    {
        stack_t disabled {};
        disabled.ss_flags = SS_DISABLE;
        sigaltstack (&disabled, nullptr);
    }
    else
    {
        sigaltstack (&previous, nullptr);
    }
}
} // namespace kx::crash
