/*
 * Tests ModuleFilter against the crash fixture library in two ways: finding the module that holds
 * an address, and deciding from a live context whether the stack passes through that module.
 * walk_from_here takes no arguments so that it can be handed to crash_fixture_call. Because of
 * that, the filter and the result travel through two globals that each test sets before the walk.
 */
#include "CrashFixture.h"
#include "ModuleFilter.h"

#include <gtest/gtest.h>

#include <ucontext.h>

#include <cstdint>
#include <memory>

namespace
{
using kx::crash::ModuleFilter;

const ModuleFilter* walking_filter = nullptr;
bool walk_touched_module = false;

// Runs while its caller's frames are still live, so the walk sees the real stack.
__attribute__ ((noinline)) void walk_from_here()
{
    ucontext_t context;
    getcontext (&context);
    walk_touched_module = walking_filter->stack_touches_module (context);
}

std::uintptr_t address_of (const void* pointer)
{
    return reinterpret_cast<std::uintptr_t> (pointer);
}

TEST (ModuleFilter, FindsTheModuleThatHoldsTheAddress)
{
    const auto filter = ModuleFilter::for_module_containing (crash_fixture_code_address());

    ASSERT_TRUE (filter.is_known());
    EXPECT_TRUE (filter.contains (address_of (crash_fixture_code_address())));
    EXPECT_TRUE (filter.contains (address_of (reinterpret_cast<const void*> (&crash_fixture_segfault))));
    // walk_from_here belongs to this test binary, not to the fixture, so it must fall outside the
    // filter.
    EXPECT_FALSE (filter.contains (address_of (reinterpret_cast<const void*> (&walk_from_here))));
    EXPECT_FALSE (filter.contains (0));
}

TEST (ModuleFilter, IsUnknownForAddressesOutsideEveryModule)
{
    const auto heap = std::make_unique<int> (0);

    EXPECT_FALSE (ModuleFilter::for_module_containing (nullptr).is_known());
    // A heap address lies in no loaded module.
    EXPECT_FALSE (ModuleFilter::for_module_containing (heap.get()).is_known());
}

TEST (ModuleFilter, UnknownModuleAcceptsEveryStack)
{
    const auto filter = ModuleFilter::for_module_containing (nullptr);
    walking_filter = &filter;
    // Each test presets the result to the opposite of what it expects, so a walk that never
    // assigns it fails.
    walk_touched_module = false;

    walk_from_here();

    // An unknown filter cannot rule anything out, so it reports true.
    EXPECT_TRUE (walk_touched_module);
}

TEST (ModuleFilter, WalkFindsTheModuleAmongTheCallers)
{
    const auto filter = ModuleFilter::for_module_containing (crash_fixture_code_address());
    walking_filter = &filter;
    walk_touched_module = false;

    // The fixture calls walk_from_here, so the fixture's frame sits among the callers being
    // walked.
    crash_fixture_call (walk_from_here);

    EXPECT_TRUE (walk_touched_module);
}

TEST (ModuleFilter, WalkThatNeverPassesTheModuleDeclines)
{
    const auto filter = ModuleFilter::for_module_containing (crash_fixture_code_address());
    walking_filter = &filter;
    walk_touched_module = true;

    walk_from_here();

    EXPECT_FALSE (walk_touched_module);
}
} // namespace
