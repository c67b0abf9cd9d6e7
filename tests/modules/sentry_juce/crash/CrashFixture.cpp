/*
 * These functions fault on purpose, each in its own way (null write, abort, divide by zero,
 * undefined instruction, breakpoint, bad stack pointer, unbounded recursion), so a crash can be
 * made to start inside this code. crash_fixture_code_address gives an address in here for locating
 * the module, and crash_fixture_call puts a frame from here on the stack below outside code.
 */
#include "CrashFixture.h"

#include <cstdlib>

namespace
{
// Volatile, so the stores from the divide and from crash_fixture_call are kept.
volatile int calls_returned = 0;
}

extern "C"
{
    __attribute__ ((noinline)) const void* crash_fixture_code_address()
    {
        return reinterpret_cast<const void*> (&crash_fixture_code_address);
    }

    __attribute__ ((noinline)) void crash_fixture_segfault()
    {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }

    __attribute__ ((noinline)) void crash_fixture_abort()
    {
        std::abort();
    }

    __attribute__ ((noinline)) void crash_fixture_divide_by_zero()
    {
        volatile int numerator = 1, zero = 0;
        // Integer division by zero raises SIGFPE on x86-64.
        calls_returned = numerator / zero;
    }

    __attribute__ ((noinline)) void crash_fixture_illegal_instruction()
    {
        asm volatile("ud2");
    }

    __attribute__ ((noinline)) void crash_fixture_breakpoint()
    {
        asm volatile("int3");
        asm volatile("ud2"); // never resume past the trap
    }

    __attribute__ ((noinline)) void crash_fixture_bad_stack_pointer()
    {
        // With the stack pointer at 0x10, the push writes near address zero and faults with no
        // usable stack.
        asm volatile("movq $0x10, %%rsp\n\tpushq $0" ::: "memory");
        __builtin_unreachable();
    }

    __attribute__ ((noinline)) void crash_fixture_overflow_stack (int depth)
    {
        volatile char frame[512];
        frame[0] = static_cast<char> (depth);
        if (depth < 100000000) // far beyond any stack; keeps the compiler from calling it endless
            crash_fixture_overflow_stack (depth + 1);
        frame[1] = frame[0]; // no tail call
    }

    __attribute__ ((noinline)) void crash_fixture_call (void (*function)())
    {
        function();
        calls_returned = calls_returned + 1; // keeps the call from becoming a tail call
    }
}
