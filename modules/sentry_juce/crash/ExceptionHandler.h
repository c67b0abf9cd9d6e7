#pragma once

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace kx::crash
{
// What the signal handler saw: passed to both callbacks.
struct CrashContext
{
    int signal_number = 0;
    int signal_code = 0;
    const void* fault_address = nullptr;
    const ucontext_t* context = nullptr; // the crashing thread's registers
    pid_t thread_id = 0;                 // the crashing thread
};

// An in-process crash handler for Linux: sigaction handlers for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT and SIGTRAP on an alternate signal stack. On a crash it asks the filter,
// writes a minidump "<id>.dmp" into the dump folder, runs the minidump callback on a
// handler thread of its own while the crashing thread waits, then calls the previously
// installed handler (or lets the default action end the process), so a host's handler still
// runs. The handlers stay installed until the object is destroyed, also when a host's
// handler recovers from a crash.
//
// The signal handler needs little stack: about 11 KB measured for a crash behind 3000 frames,
// the kernel's signal frame included (a test holds it below 16 KB). Its buffers live in memory
// reserved at installation, not in locals; ScopedAltSignalStack gives threads 128 KB.
//
// The dump holds every thread: the others are stopped for a moment by a real-time signal that
// nobody else handles (see ThreadCapture).
//
// A crash never waits without bound: the crashing thread gives the callback a limited time,
// a fault on another thread during a report waits for that report (within the same limit)
// and then goes on, and a fault on a reporting thread goes on at once.
class ExceptionHandler
{
public:
    // Runs on the crashing thread inside the signal handler: async-signal-safe code only.
    // True lets the dump be written; false declines the crash (no dump, no callback).
    using Filter = bool (*) (void* callback_context, const CrashContext& crash);

    // Runs on the handler thread after the dump was written (or failed: succeeded is false).
    // Ordinary code may run here; the crashing thread waits until it returns.
    using MinidumpCallback = bool (*) (const char* dump_folder,
                                       const char* minidump_id,
                                       void* callback_context,
                                       const CrashContext& crash,
                                       bool succeeded);

    enum class HandlerTypes
    {
        none, // the object exists but installs nothing (a debugger is attached)
        all
    };

    ExceptionHandler (const std::string& dump_folder,
                      Filter filter,
                      MinidumpCallback callback,
                      void* callback_context,
                      HandlerTypes handler_types);
    ~ExceptionHandler(); // restores the previous handlers

    bool is_installed() const noexcept;

    // How long the crashing thread waits for the minidump callback before it goes on without
    // it. Set before a crash can happen.
    static constexpr std::chrono::milliseconds default_callback_time_limit { 30000 };
    void set_callback_time_limit (std::chrono::milliseconds limit) noexcept;

    // A file that receives a line when a limit is hit (appended; standard error without one).
    // It stays open, so writing needs no lock and no allocation.
    void set_log_file (const std::string& path);

    // Appends text to that file with plain writes: safe on the crash path, where the thread
    // that crashed may hold any lock, including the process's own logger's.
    void write_log_text (const char* text, std::size_t length) const noexcept;

    // TracerPid in /proc/self/status is not 0.
    static bool is_debugger_present();

    ExceptionHandler (const ExceptionHandler&) = delete;
    ExceptionHandler& operator= (const ExceptionHandler&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace kx::crash
