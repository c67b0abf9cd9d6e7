// A process that installs the crash handler and then crashes as its first argument says.
//   zorv_crash_child <scenario> <dump folder> <marker folder> [--previous | --recovering]
// It leaves marker files that the tests read: "filter" (the filter's answer), "callback"
// (what the minidump callback saw) and "previous" (the earlier handler ran). With
// --recovering the earlier handler recovers from the first crash (siglongjmp) as some hosts
// do, and ends the process on the next.

#include "AltSignalStack.h"
#include "CrashFixture.h"
#include "ExceptionHandler.h"
#include "ModuleFilter.h"
#include "ThreadState.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <setjmp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

// Counts the calls into the loader's module list (which takes the loader's lock), so the
// filter can tell whether its stack walk asked the loader.
std::atomic<int> loader_calls { 0 };

extern "C" int dl_iterate_phdr (int (*callback) (dl_phdr_info*, std::size_t, void*), void* data)
{
    using Function = int (*) (int (*) (dl_phdr_info*, std::size_t, void*), void*);
    static const auto real = reinterpret_cast<Function> (dlsym (RTLD_NEXT, "dl_iterate_phdr"));
    ++loader_calls;
    return real (callback, data);
}

namespace
{
using SignalAction = struct sigaction;
constexpr int previous_handler_exit_code = 42;
constexpr int no_crash_exit_code = 3;
constexpr int handled_signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };

std::string scenario;
std::string marker_folder;
kx::crash::ModuleFilter module_filter;
std::atomic<bool> second_crash_requested { false };
std::atomic<bool> callback_started { false };

// Short, so a callback that never returns ends a test quickly.
constexpr std::chrono::milliseconds callback_time_limit { 3000 };

pid_t thread_id()
{
    return static_cast<pid_t> (syscall (SYS_gettid));
}

void sleep_milliseconds (long milliseconds)
{
    timespec delay { milliseconds / 1000, (milliseconds % 1000) * 1000000 };
    nanosleep (&delay, nullptr);
}

// Signal-safe: no stdio.
void write_marker (const char* name, const char* text)
{
    char path[4096] {};
    std::strncat (path, marker_folder.c_str(), sizeof (path) - 64);
    std::strcat (path, "/");
    std::strcat (path, name);
    const int fd = open (path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t ignored = write (fd, text, std::strlen (text));
    (void) ignored;
    close (fd);
}

void format_number (char* out, int value)
{
    char digits[16];
    int count = 0;
    do
    {
        digits[count++] = static_cast<char> ('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *out++ = digits[--count];
    *out = '\0';
}

sigjmp_buf recover_point;
std::atomic<int> recoveries_left { 0 };

// The alternate stack whose use the earlier handler measures (see measure_handler_stack).
constexpr std::size_t measured_stack_size = 64 * 1024;
constexpr unsigned char untouched_byte = 0xa5;
unsigned char* measured_stack = nullptr;

std::size_t measured_stack_use()
{
    std::size_t untouched = 0;
    while (untouched < measured_stack_size && measured_stack[untouched] == untouched_byte)
        ++untouched;
    return measured_stack_size - untouched;
}

void previous_handler (int signal_number, siginfo_t*, void*)
{
    if (recoveries_left.fetch_sub (1) > 0)
        siglongjmp (recover_point, 1);

    // Two faulting threads may both get here: the first one writes the marker and ends the
    // process, so the other never truncates the marker meanwhile.
    static std::atomic<bool> ending { false };
    if (ending.exchange (true))
        for (;;)
            pause();

    if (measured_stack != nullptr)
    {
        char use[48] = "used=";
        format_number (use + std::strlen (use), static_cast<int> (measured_stack_use()));
        write_marker ("stack", use);
    }

    char text[64] = "signal=";
    format_number (text + std::strlen (text), signal_number);
    std::strcat (text, thread_id() == getpid() ? "\nthread=main\n" : "\nthread=other\n");
    write_marker ("previous", text);
    _exit (previous_handler_exit_code);
}

void install_previous_handler()
{
    SignalAction action {};
    action.sa_sigaction = previous_handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);
    for (int signal_number : handled_signals)
        sigaction (signal_number, &action, nullptr);
}

__attribute__ ((noinline)) void crash_outside_module()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 2;
}

__attribute__ ((noinline)) void bad_stack_pointer_outside_module()
{
    asm volatile("movq $0x10, %%rsp\n\tpushq $0" ::: "memory");
    __builtin_unreachable();
}

// A stack of junk: return addresses that point nowhere, no frame pointer.
__attribute__ ((noinline)) void garbage_stack_outside_module()
{
    static std::uintptr_t junk[4096];
    for (std::size_t i = 0; i < std::size (junk); ++i)
        junk[i] = i % 3 == 0 ? 0x4141414141414141u : i % 3 == 1 ? 0x10 + i * 8 : 0xffffffffffff0000u;
    asm volatile("movq %0, %%rsp\n\txorl %%ebp, %%ebp\n\tmovq 0, %%rax" ::"r"(junk + 2048) : "memory", "rax");
    __builtin_unreachable();
}

// A deep stack outside the module between the fault and the module's frame.
__attribute__ ((noinline)) void recurse_outside_module (int depth)
{
    volatile int frame = depth;
    if (depth > 0)
        recurse_outside_module (depth - 1);
    else
        crash_outside_module();
    frame = frame + 1; // no tail call
}

void crash_deep_outside_module()
{
    recurse_outside_module (3000);
}

std::atomic<bool> filter_entered { false };

// The thread that faults while another thread's crash is being handled, once it is about to.
std::atomic<pid_t> second_faulting_thread { 0 };

void fault_as_second_thread()
{
    second_faulting_thread = thread_id();
    crash_outside_module();
}

// Until the second thread's fault waits in the crash handler for the report in progress, for
// at most two seconds.
void wait_for_second_fault()
{
    for (int tries = 0; tries < 2000; ++tries)
    {
        const pid_t second = second_faulting_thread;
        if (second != 0 && kx::crash::testing::is_waiting_in_kernel (second))
            return;
        sleep_milliseconds (1);
    }
}

bool crash_filter (void*, const kx::crash::CrashContext& crash)
{
    if (scenario == "crash_in_filter")
        crash_outside_module();

    if (scenario == "filter_never_returns" && ! filter_entered.exchange (true))
        for (;;)
            sleep_milliseconds (1000);

    if (scenario == "second_thread_crash")
    {
        second_crash_requested = true;
        wait_for_second_fault();
    }

    const int calls_before = loader_calls.load();
    const bool accepted = module_filter.stack_touches_module (*crash.context);
    const bool asked_loader = loader_calls.load() != calls_before;
    write_marker ("filter",
                  accepted ? (asked_loader ? "accepted=1\nloader=1\n" : "accepted=1\nloader=0\n")
                           : (asked_loader ? "accepted=0\nloader=1\n" : "accepted=0\nloader=0\n"));
    return accepted;
}

bool on_minidump (
    const char* dump_folder, const char* minidump_id, void*, const kx::crash::CrashContext& crash, bool succeeded)
{
    callback_started = true;
    if (scenario == "callback_never_returns")
        for (;;)
            sleep_milliseconds (1000);
    if (scenario == "second_fault_during_callback")
        wait_for_second_fault(); // a slow report: another thread faults meanwhile and waits

    const std::string dump_path = std::string (dump_folder) + "/" + minidump_id + ".dmp";
    std::ofstream out (marker_folder + "/callback");
    out << "id=" << minidump_id << "\n"
        << "succeeded=" << succeeded << "\n"
        << "signal=" << crash.signal_number << "\n"
        << "same_thread=" << (thread_id() == crash.thread_id) << "\n"
        << "crash_thread_is_main=" << (crash.thread_id == getpid()) << "\n"
        << "dump_exists=" << (access (dump_path.c_str(), R_OK) == 0) << "\n"
        << "fault_address=" << reinterpret_cast<std::uintptr_t> (crash.fault_address) << "\n"
        << "finished=1\n";
    return true;
}

// Threads that a dump must show besides the crashing one.
std::atomic<int> started_workers { 0 };
constexpr int worker_count = 4;
std::atomic<pid_t> workers[worker_count] {};

void note_worker()
{
    workers[started_workers++] = thread_id();
}

__attribute__ ((noinline)) void parked_worker()
{
    note_worker();
    for (;;)
        pause();
}

// Blocks every signal, as some host threads do: it cannot be asked for its registers.
__attribute__ ((noinline)) void blocked_worker()
{
    sigset_t all;
    sigfillset (&all);
    pthread_sigmask (SIG_SETMASK, &all, nullptr);
    note_worker();
    for (;;)
        sleep_milliseconds (1000);
}

bool all_workers_waiting()
{
    for (const auto& worker : workers)
        if (worker == 0 || ! kx::crash::testing::is_waiting_in_kernel (worker))
            return false;
    return true;
}

// A thread of its own stack size, as plug-in and host threads have.
void run_on_thread (void* (*body) (void*), std::size_t stack_size)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stack_size);
    pthread_t thread;
    if (pthread_create (&thread, &attributes, body, nullptr) != 0)
        _exit (6);
    pthread_attr_destroy (&attributes);
    pthread_join (thread, nullptr);
}

void* overflow_with_alt_stack (void*)
{
    const kx::crash::ScopedAltSignalStack alt_stack;
    crash_fixture_overflow_stack (0);
    return nullptr;
}

// Runs the crash on an alternate stack of known content, so the earlier handler can tell
// how much of it the crash handler used.
void* crash_on_measured_stack (void*)
{
    measured_stack = static_cast<unsigned char*> (std::aligned_alloc (4096, measured_stack_size));
    std::memset (measured_stack, untouched_byte, measured_stack_size);
    stack_t stack {};
    stack.ss_sp = measured_stack;
    stack.ss_size = measured_stack_size;
    sigaltstack (&stack, nullptr);
    crash_fixture_call (crash_deep_outside_module);
    return nullptr;
}

constexpr int many_threads = 1100;

void* parked_thread (void*)
{
    ++started_workers;
    for (;;)
        pause();
    return nullptr;
}

// The handler's own thread, found by its name.
pid_t find_handler_thread()
{
    DIR* tasks = opendir ("/proc/self/task");
    pid_t found = 0;
    while (dirent* entry = tasks != nullptr ? readdir (tasks) : nullptr)
    {
        std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (entry->d_name[0] != '.' && std::getline (comm, name) && name == "crash handler")
            found = static_cast<pid_t> (std::atoi (entry->d_name));
    }
    if (tasks != nullptr)
        closedir (tasks);
    return found;
}

void run_scenario()
{
    if (scenario == "segv_in_module" || scenario == "crash_in_filter")
        crash_fixture_segfault();
    else if (scenario == "abort_in_module")
        crash_fixture_abort();
    else if (scenario == "fpe_in_module")
        crash_fixture_divide_by_zero();
    else if (scenario == "ill_in_module")
        crash_fixture_illegal_instruction();
    else if (scenario == "trap_in_module")
        crash_fixture_breakpoint();
    else if (scenario == "segv_through_module")
        crash_fixture_call (crash_outside_module);
    else if (scenario == "segv_on_foreign_thread")
        std::thread (crash_outside_module).join();
    else if (scenario == "segv_in_module_on_thread")
        std::thread (crash_fixture_segfault).join();
    else if (scenario == "stack_overflow_in_module")
    {
        rlimit small_stack { 1024 * 1024, 1024 * 1024 }; // overflow quickly, whatever ulimit says
        setrlimit (RLIMIT_STACK, &small_stack);
        crash_fixture_overflow_stack (0);
    }
    else if (scenario == "bad_sp_in_module")
        crash_fixture_bad_stack_pointer();
    else if (scenario == "bad_sp_outside")
        bad_stack_pointer_outside_module();
    else if (scenario == "garbage_stack_outside")
        garbage_stack_outside_module();
    else if (scenario == "crash_in_forked_child")
    {
        // The child inherits the handlers but not the handler thread: it must not wait for it.
        const pid_t child = fork();
        if (child == 0)
            crash_fixture_segfault();
        int status = 0;
        waitpid (child, &status, 0);
        _exit (WIFEXITED (status) ? WEXITSTATUS (status) : 100 + WTERMSIG (status));
    }
    else if (scenario == "second_fault_during_callback")
    {
        std::thread second (
            []
            {
                while (! callback_started)
                    sleep_milliseconds (1);
                fault_as_second_thread();
            });
        crash_fixture_segfault();
        second.join();
    }
    else if (scenario == "segv_in_module_with_threads")
    {
        for (int i = 0; i < worker_count - 1; ++i)
            std::thread (parked_worker).detach();
        std::thread (blocked_worker).detach();
        // The blocked one can only be described while it waits in the kernel.
        for (int tries = 0; tries < 10000 && ! all_workers_waiting(); ++tries)
            sleep_milliseconds (1);
        crash_fixture_segfault();
    }
    else if (scenario == "callback_never_returns")
        crash_fixture_segfault();
    else if (scenario == "signal_to_handler_thread")
    {
        pid_t handler_thread = 0;
        for (int tries = 0; tries < 200 && handler_thread == 0; ++tries, sleep_milliseconds (5))
            handler_thread = find_handler_thread(); // it names itself once it runs
        if (handler_thread == 0)
            _exit (5);
        syscall (SYS_tgkill, getpid(), handler_thread, SIGSEGV);
        sleep_milliseconds (5000); // the signal ends the process meanwhile
    }
    else if (scenario == "declined_then_segv_in_module")
    {
        if (sigsetjmp (recover_point, 1) == 0)
            crash_outside_module();
        crash_fixture_segfault();
    }
    else if (scenario == "reported_then_segv_in_module")
    {
        if (sigsetjmp (recover_point, 1) == 0)
            crash_fixture_segfault();
        crash_fixture_segfault();
    }
    else if (scenario == "segv_deep_through_module")
        crash_fixture_call (crash_deep_outside_module);
    else if (scenario == "stack_overflow_in_module_on_thread")
        run_on_thread (overflow_with_alt_stack, 512 * 1024);
    else if (scenario == "measure_handler_stack")
        run_on_thread (crash_on_measured_stack, 1024 * 1024);
    else if (scenario == "segv_in_module_with_many_threads")
    {
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstacksize (&attributes, 64 * 1024);
        for (int i = 0; i < many_threads; ++i)
        {
            pthread_t thread;
            if (pthread_create (&thread, &attributes, parked_thread, nullptr) != 0)
                _exit (6);
        }
        pthread_attr_destroy (&attributes);
        while (started_workers < many_threads)
            sleep_milliseconds (1);
        crash_fixture_segfault();
    }
    else if (scenario == "filter_never_returns")
    {
        std::thread second (
            []
            {
                while (! filter_entered)
                    sleep_milliseconds (1);
                crash_outside_module();
            });
        crash_fixture_segfault();
        second.join();
    }
    else if (scenario == "second_thread_crash")
    {
        std::thread second (
            []
            {
                while (! second_crash_requested)
                    sleep_milliseconds (1);
                fault_as_second_thread();
            });
        crash_fixture_segfault();
        second.join();
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
        return 2;

    scenario = argv[1];
    const std::string dump_folder = argv[2];
    marker_folder = argv[3];
    const std::string option = argc > 4 ? argv[4] : "";
    if (option == "--previous" || option == "--recovering")
        install_previous_handler();
    if (option == "--recovering")
        recoveries_left = 1;

    module_filter = kx::crash::ModuleFilter::for_module_containing (crash_fixture_code_address());
    kx::crash::ExceptionHandler handler (
        dump_folder, crash_filter, on_minidump, nullptr, kx::crash::ExceptionHandler::HandlerTypes::all);
    if (! handler.is_installed())
        return 4;
    // A short limit, so a fault waiting for a report that never ends does not keep a test long.
    handler.set_callback_time_limit (scenario == "filter_never_returns" ? std::chrono::milliseconds (500)
                                                                        : callback_time_limit);

    run_scenario();
    return no_crash_exit_code;
}
