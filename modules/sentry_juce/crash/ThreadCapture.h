#pragma once

#include "MappedMemory.h"

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kx::crash
{
// The registers of one thread of the crashed process.
struct ThreadRegisters
{
    pid_t thread_id = 0;
    bool has_registers = false;         // every general register, as the thread itself saw them
    bool has_stack_and_pc_only = false; // stack and instruction pointer of a thread blocked in the kernel
    greg_t gregs[NGREG] {};
    bool has_float_state = false;
    std::uint8_t float_state[512] {}; // the FXSAVE image
    unsigned long context_flags = 0;  // uc_flags
};

// Stops every other thread of the process for a moment and records its registers: each
// thread is sent a real-time signal whose handler stores its context and waits until the dump
// is written. A thread that does not answer in time (it blocks the signal) is described from
// /proc/self/task/<tid>/syscall where that file tells its stack and instruction pointers.
// All memory is reserved at creation; capture and release are async-signal-safe.
class ThreadCapture
{
public:
    // Reserved up front (touched only as used); threads beyond it are counted in left_out().
    static constexpr std::size_t max_threads = 16384;

    ThreadCapture();
    ~ThreadCapture();

    // Takes the highest real-time signal that nobody handles. False when none is free.
    bool install();
    void uninstall();

    int get_signal() const noexcept { return capture_signal; }

    // Every thread but the crashing one; waits at most timeout_ns for their answers.
    // Returns the number of threads described in threads().
    std::size_t capture (pid_t crashing_thread, std::int64_t timeout_ns) noexcept;

    // Lets the stopped threads go on.
    void release() noexcept;

    // Threads of the last capture that did not fit into the reservation.
    std::size_t left_out() const noexcept { return left_out_count; }

    const ThreadRegisters* threads() const noexcept { return static_cast<const ThreadRegisters*> (registers.data()); }

    ThreadCapture (const ThreadCapture&) = delete;
    ThreadCapture& operator= (const ThreadCapture&) = delete;

private:
    enum SlotState : int
    {
        waiting,
        writing,
        captured,
        given_up
    };

    static void on_capture_signal (int signal_number, siginfo_t* info, void* context);
    bool is_still_ours() const noexcept;
    void wait_while_writing (std::size_t index) noexcept;
    void record (const ucontext_t& context) noexcept;
    void start_waiting (std::size_t index) noexcept;
    std::size_t list_threads (pid_t crashing_thread) noexcept;
    void describe_from_proc (ThreadRegisters& thread) noexcept;
    ThreadRegisters* registers_of (std::size_t index) noexcept;

    // Internal to this module's copy: never a symbol that another loaded copy could share.
    __attribute__ ((visibility ("hidden"))) static std::atomic<ThreadCapture*> active;

    MappedMemory registers;
    MappedMemory states;         // one std::atomic<int> per slot, made when the slot is first used
    std::size_t made_states = 0; // slots made so far, from the first on
    std::atomic<std::size_t> published_count { 0 };
    std::atomic<int> capturing { 0 }; // a futex word: 1 while threads must stay stopped
    int capture_signal = 0;
    struct sigaction previous_action
    {
    };
    bool installed = false;
    std::size_t left_out_count = 0;
    alignas (8) char directory_buffer[4096]; // not on the signal handler's stack
};
} // namespace kx::crash
