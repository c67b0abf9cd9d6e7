#pragma once

#include <cstddef>

namespace zorv::test
{
// Counts the allocations through the global operator new on the thread that holds it: this
// program replaces that operator, and the hosted plug-in libraries resolve theirs to it too.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t count() const;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;
};
} // namespace zorv::test
