#pragma once

// A shared library that plays the plug-in's module in the crash handler tests.
extern "C"
{
    const void* crash_fixture_code_address();

    void crash_fixture_segfault();
    void crash_fixture_abort();
    void crash_fixture_divide_by_zero();
    void crash_fixture_illegal_instruction();
    void crash_fixture_breakpoint();
    void crash_fixture_bad_stack_pointer();
    void crash_fixture_overflow_stack (int depth);

    // Calls back, so the stack passes through this module on the way to function.
    void crash_fixture_call (void (*function)());
}
