#include "ExceptionHandler.h"

#include "AltSignalStack.h"
#include "MappedMemory.h"
#include "MinidumpWriter.h"
#include "SignalSafe.h"
#include "ThreadCapture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <iterator>
#include <thread>

namespace kx::crash
{
namespace
{
using SignalAction = struct sigaction; // the struct shares its name with the function

constexpr int handled_signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };
constexpr std::size_t num_signals = std::size (handled_signals);

constexpr char wake_command = 'c';
constexpr char stop_command = 'q';

// What a waiting fault on another thread allows for the filter and the dump, on top of the
// callback's time limit.
constexpr std::int64_t dump_allowance_ns = 10'000'000'000;
constexpr long wait_step_ns = 5'000'000;

// How long the other threads get to answer before the dump is written without their registers.
constexpr std::int64_t thread_capture_timeout_ns = 500'000'000;

bool is_fault_signal (int signal_number)
{
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGILL || signal_number == SIGFPE ||
           signal_number == SIGTRAP;
}

// Makes the signal happen again once the handler returns. A faulting instruction faults
// again by itself; a sent signal (kill, raise, abort) or a trap that has already moved past
// its instruction has to be sent anew.
void retrigger (int signal_number, const siginfo_t* info)
{
    if (info == nullptr || info->si_code <= 0 || signal_number == SIGABRT || signal_number == SIGTRAP)
    {
        if (syscall (SYS_tgkill, getpid(), signal_safe::current_thread_id(), signal_number) != 0)
            _exit (128 + signal_number);
    }
}

void set_default_action (int signal_number)
{
    SignalAction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    sigaction (signal_number, &action, nullptr);
}

void close_pipe (int (&fds)[2])
{
    for (int& fd : fds)
    {
        if (fd >= 0)
            close (fd);
        fd = -1;
    }
}

char read_command (int fd)
{
    for (;;)
    {
        char command = 0;
        const ssize_t n = read (fd, &command, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 ? command : stop_command;
    }
}

void send_command (int fd, char command)
{
    signal_safe::write_all (fd, &command, 1);
}

void drain_commands (int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    while (poll (&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0)
        read_command (fd);
}

// Waits for a command until the monotonic deadline; false when the time ran out.
bool read_command_until (int fd, std::int64_t deadline_ns)
{
    for (;;)
    {
        const std::int64_t left_ns = deadline_ns - signal_safe::monotonic_ns();
        if (left_ns <= 0)
            return false;

        pollfd entry { fd, POLLIN, 0 };
        const int ready = poll (&entry, 1, static_cast<int> (left_ns / 1'000'000 + 1));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0)
        {
            read_command (fd);
            return true;
        }
    }
}
} // namespace

//==============================================================================
struct ExceptionHandler::Impl
{
    Impl (const std::string& folder, Filter filter_, MinidumpCallback callback_, void* context_)
        : dump_prefix (folder.empty() || folder.back() == '/' ? folder : folder + "/"),
          dump_folder (folder),
          filter (filter_),
          callback (callback_),
          callback_context (context_)
    {
    }

    ~Impl()
    {
        uninstall();
        if (log_fd >= 0)
            close (log_fd);
    }

    bool install();
    void uninstall();

    static void on_signal (int signal_number, siginfo_t* info, void* context);

    void report_then_pass_on (int signal_number, siginfo_t* info, void* context, pid_t thread_id) noexcept;
    void handle_crash (int signal_number, const siginfo_t* info, const ucontext_t* context) noexcept;
    void pass_on (int signal_number, siginfo_t* info, void* context) noexcept;
    const SignalAction* previous_action_of (int signal_number) const noexcept;

    bool start_handler_thread();
    void run_handler_thread();
    bool wait_for_report_in_progress() noexcept;
    void log_time_limit (const char* what, std::int64_t limit_ms) noexcept;
    void log_text (const char* text) noexcept;
    void log_threads_left_out (std::size_t count) noexcept;
    struct FaultSignature
    {
        pid_t thread_id = 0;
        std::uintptr_t address = 0, instruction = 0;
        bool operator== (const FaultSignature& other) const noexcept
        {
            return thread_id == other.thread_id && address == other.address && instruction == other.instruction;
        }
    };
    static FaultSignature signature_of (int signal_number, const siginfo_t* info, const void* context) noexcept;

    // The one installed handler of this module's copy: the signal handler finds it here.
    // Hidden, so that no other loaded copy of the module can bind to it.
    __attribute__ ((visibility ("hidden"))) static std::atomic<Impl*> active;

    const std::string dump_prefix;
    const std::string dump_folder;
    const Filter filter;
    const MinidumpCallback callback;
    void* const callback_context;

    bool installed = false;
    pid_t installing_process = 0;
    SignalAction previous_actions[num_signals] {};
    std::unique_ptr<MinidumpWriter> writer;
    ThreadCapture thread_capture;

    std::unique_ptr<ScopedAltSignalStack> alt_stack; // the installing thread's

    int wake_pipe[2] { -1, -1 };
    int done_pipe[2] { -1, -1 };
    std::thread handler_thread;
    std::atomic<pid_t> handler_thread_id { 0 };

    std::int64_t callback_time_limit_ns = std::chrono::nanoseconds (default_callback_time_limit).count();
    int log_fd = -1;

    // A fault the earlier handler returned from without mending it: the same instruction
    // faults again at once, and that is not a new crash to report.
    FaultSignature returned_fault;

    // The thread that handles a crash right now (0 while none does), and since when.
    std::atomic<pid_t> reporting_thread { 0 };
    std::atomic<std::int64_t> report_started_ns { 0 };

    // One crash, handed from the crashing thread to the handler thread. The pipes carry the
    // wake-ups; these two flags order the memory around them.
    std::atomic<bool> crash_handed_over { false };
    std::atomic<bool> callback_finished { false };
    CrashContext crash;
    char minidump_id[signal_safe::uuid_text_size] {};
    char dump_path[4200] {};
    bool dump_written = false;
};

std::atomic<ExceptionHandler::Impl*> ExceptionHandler::Impl::active { nullptr };

bool ExceptionHandler::Impl::install()
{
    Impl* expected = nullptr;
    if (! active.compare_exchange_strong (expected, this))
        return false; // one handler per module at a time: a second would chain to itself

    writer = std::make_unique<MinidumpWriter>();
    thread_capture.install(); // without it the dump holds the crashing thread only
    if (! writer->is_ready() || pipe2 (wake_pipe, O_CLOEXEC) != 0 || pipe2 (done_pipe, O_CLOEXEC) != 0 ||
        ! start_handler_thread())
    {
        close_pipe (wake_pipe);
        close_pipe (done_pipe);
        writer.reset();
        thread_capture.uninstall();
        active.store (nullptr);
        return false;
    }

    alt_stack = std::make_unique<ScopedAltSignalStack>();
    installing_process = getpid();

    SignalAction action {};
    action.sa_sigaction = on_signal;
    sigemptyset (&action.sa_mask);
    // SA_NODEFER lets a fault inside the handler reach it again, which then hands it on.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;

    for (std::size_t i = 0; i < num_signals; ++i)
    {
        sigaction (handled_signals[i], &action, &previous_actions[i]);
        const bool was_ours =
            (previous_actions[i].sa_flags & SA_SIGINFO) != 0 && previous_actions[i].sa_sigaction == on_signal;
        if (was_ours)
        {
            previous_actions[i] = {};
            previous_actions[i].sa_handler = SIG_DFL;
        }
    }

    installed = true;
    return true;
}

void ExceptionHandler::Impl::uninstall()
{
    if (! installed)
        return;

    // Only where ours is still the current handler: one installed after us stays in place.
    for (std::size_t i = 0; i < num_signals; ++i)
    {
        SignalAction current {};
        sigaction (handled_signals[i], nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_signal)
            sigaction (handled_signals[i], &previous_actions[i], nullptr);
    }

    Impl* self = this;
    active.compare_exchange_strong (self, nullptr);

    send_command (wake_pipe[1], stop_command);
    if (handler_thread.joinable())
        handler_thread.join();
    close_pipe (wake_pipe);
    close_pipe (done_pipe);
    thread_capture.uninstall();

    alt_stack.reset();
    installed = false;
}

bool ExceptionHandler::Impl::start_handler_thread()
{
    // The thread starts with every signal blocked, so none meant for the process lands there.
    sigset_t all, old;
    sigfillset (&all);
    pthread_sigmask (SIG_SETMASK, &all, &old);
    bool started = true;
    std::promise<pid_t> started_thread;
    try
    {
        handler_thread = std::thread (
            [this, &started_thread]
            {
                started_thread.set_value (signal_safe::current_thread_id());
                run_handler_thread();
            });
        handler_thread_id = started_thread.get_future().get();
    }
    catch (const std::system_error&)
    {
        started = false;
    }
    pthread_sigmask (SIG_SETMASK, &old, nullptr);
    return started;
}

void ExceptionHandler::Impl::run_handler_thread()
{
    pthread_setname_np (pthread_self(), "crash handler");
    const ScopedAltSignalStack own_alt_stack; // a fault here is still handed on

    // A crash inside the callback must still reach the handlers.
    sigset_t faults;
    sigemptyset (&faults);
    for (int signal_number : handled_signals)
        sigaddset (&faults, signal_number);
    if (thread_capture.get_signal() != 0)
        sigaddset (&faults, thread_capture.get_signal()); // so that the dump shows this thread too
    pthread_sigmask (SIG_UNBLOCK, &faults, nullptr);

    while (read_command (wake_pipe[0]) == wake_command)
    {
        crash_handed_over.load (std::memory_order_acquire);
        if (callback != nullptr)
            callback (dump_folder.c_str(), minidump_id, callback_context, crash, dump_written);
        callback_finished.store (true, std::memory_order_release);
        send_command (done_pipe[1], wake_command);
    }
}

//==============================================================================
void ExceptionHandler::Impl::on_signal (int signal_number, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    Impl* self = active.load (std::memory_order_acquire);

    if (self == nullptr)
    {
        // Reached through a handler that chained to ours after we were removed.
        set_default_action (signal_number);
        retrigger (signal_number, info);
        errno = saved_errno;
        return;
    }

    const pid_t thread_id = signal_safe::current_thread_id();
    if (getpid() != self->installing_process)
    {
        // A forked child has no handler thread to wait for.
        self->pass_on (signal_number, info, context);
    }
    else if (thread_id == self->handler_thread_id.load())
    {
        // The handler thread never reports on itself: a fault in the callback, or a signal
        // sent to it, goes on at once.
        self->log_text ("Crash handler: a fault on the crash handler's own thread; handing it on\n");
        self->pass_on (signal_number, info, context);
    }
    else
    {
        self->report_then_pass_on (signal_number, info, context, thread_id);
    }
    errno = saved_errno;
}

void ExceptionHandler::Impl::report_then_pass_on (int signal_number,
                                                  siginfo_t* info,
                                                  void* context,
                                                  pid_t thread_id) noexcept
{
    pid_t reporter = 0;
    if (reporting_thread.compare_exchange_strong (reporter, thread_id))
    {
        const auto signature = signature_of (signal_number, info, context);
        const bool repeated = signature.thread_id != 0 && signature == returned_fault;
        returned_fault = {};
        if (! repeated)
            handle_crash (signal_number, info, static_cast<const ucontext_t*> (context));
        // Ready for the next crash before the signal goes on: a host handler may recover
        // from this one (siglongjmp) and never return here.
        reporting_thread.store (0);
        pass_on (signal_number, info, context);
        returned_fault = signature;
        return;
    }
    else if (reporter == thread_id)
    {
        log_text ("Crash handler: a fault inside the crash handler; handing it on\n");
        reporting_thread.store (0);
    }
    else if (! wait_for_report_in_progress())
    {
        // Another thread faults while a report is being made: that report goes first.
        log_time_limit ("another thread's crash report", (callback_time_limit_ns + dump_allowance_ns) / 1'000'000);
    }
    pass_on (signal_number, info, context);
}

// The fault's thread, address and instruction.
ExceptionHandler::Impl::FaultSignature
ExceptionHandler::Impl::signature_of (int signal_number, const siginfo_t* info, const void* context) noexcept
{
    if (info == nullptr || info->si_code <= 0 || ! is_fault_signal (signal_number) || context == nullptr)
        return {};
    return { signal_safe::current_thread_id(),
             reinterpret_cast<std::uintptr_t> (info->si_addr),
             static_cast<std::uintptr_t> (static_cast<const ucontext_t*> (context)->uc_mcontext.gregs[REG_RIP]) };
}

// True once the report in progress is over; false when its time ran out.
bool ExceptionHandler::Impl::wait_for_report_in_progress() noexcept
{
    while (reporting_thread.load() != 0)
    {
        const std::int64_t started = report_started_ns.load();
        if (started != 0 && signal_safe::monotonic_ns() - started > callback_time_limit_ns + dump_allowance_ns)
            return false;

        timespec step { 0, wait_step_ns };
        nanosleep (&step, nullptr);
    }
    return true;
}

void ExceptionHandler::Impl::log_text (const char* text) noexcept
{
    signal_safe::write_all (log_fd >= 0 ? log_fd : STDERR_FILENO, text, signal_safe::text_length (text));
}

void ExceptionHandler::Impl::log_time_limit (const char* what, std::int64_t limit_ms) noexcept
{
    char line[256] = "Crash handler: ";
    char number[24];
    signal_safe::format_decimal (number, static_cast<std::uint64_t> (limit_ms));
    signal_safe::append_text (line, sizeof (line), what);
    signal_safe::append_text (line, sizeof (line), " did not finish within ");
    signal_safe::append_text (line, sizeof (line), number);
    signal_safe::append_text (line, sizeof (line), " ms; going on without it\n");
    log_text (line);
}

void ExceptionHandler::Impl::handle_crash (int signal_number, const siginfo_t* info, const ucontext_t* context) noexcept
{
    report_started_ns.store (signal_safe::monotonic_ns());
    crash = {};
    crash.signal_number = signal_number;
    crash.signal_code = info != nullptr ? info->si_code : 0;
    crash.fault_address =
        info != nullptr && info->si_code > 0 && is_fault_signal (signal_number) ? info->si_addr : nullptr;
    crash.context = context;
    crash.thread_id = signal_safe::current_thread_id();

    if (filter != nullptr && ! filter (callback_context, crash))
        return;

    signal_safe::make_uuid_text (minidump_id);
    dump_path[0] = '\0';
    const bool path_fits = signal_safe::append_text (dump_path, sizeof (dump_path), dump_prefix.c_str()) &&
                           signal_safe::append_text (dump_path, sizeof (dump_path), minidump_id) &&
                           signal_safe::append_text (dump_path, sizeof (dump_path), ".dmp");
    dump_written = false;
    if (path_fits)
    {
        const std::size_t others = thread_capture.capture (crash.thread_id, thread_capture_timeout_ns);
        dump_written = writer->write (dump_path, crash, thread_capture.threads(), others);
        thread_capture.release();
        log_threads_left_out (thread_capture.left_out());
    }

    if (callback == nullptr)
        return;

    // An answer of an earlier callback that ran out of time must not count for this one.
    drain_commands (done_pipe[0]);
    crash_handed_over.store (true, std::memory_order_release);
    send_command (wake_pipe[1], wake_command);

    // The crashing thread waits for the callback, but never longer than its time limit.
    if (read_command_until (done_pipe[0], signal_safe::monotonic_ns() + callback_time_limit_ns))
        callback_finished.load (std::memory_order_acquire);
    else
        log_time_limit ("the crash report", callback_time_limit_ns / 1'000'000);
}

void ExceptionHandler::Impl::log_threads_left_out (std::size_t count) noexcept
{
    if (count == 0)
        return;
    char line[160] = "Crash handler: ";
    char number[24];
    signal_safe::format_decimal (number, count);
    signal_safe::append_text (line, sizeof (line), number);
    signal_safe::append_text (line, sizeof (line), " threads left out of the dump (it holds at most ");
    signal_safe::format_decimal (number, ThreadCapture::max_threads + 1);
    signal_safe::append_text (line, sizeof (line), number);
    signal_safe::append_text (line, sizeof (line), ")\n");
    log_text (line);
}

const SignalAction* ExceptionHandler::Impl::previous_action_of (int signal_number) const noexcept
{
    for (std::size_t i = 0; i < num_signals; ++i)
        if (handled_signals[i] == signal_number)
            return &previous_actions[i];
    return nullptr;
}

// Hands the signal to the handler installed before ours (or the default action) as if ours
// were not there, while ours stays installed: a host handler that recovers leaves the
// reporter in place for the next crash.
void ExceptionHandler::Impl::pass_on (int signal_number, siginfo_t* info, void* context) noexcept
{
    const SignalAction* previous = previous_action_of (signal_number);
    const bool has_function =
        previous != nullptr &&
        ((previous->sa_flags & SA_SIGINFO) != 0 ? previous->sa_sigaction != nullptr
                                                : previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN);
    if (! has_function)
    {
        const bool ignored =
            previous != nullptr && (previous->sa_flags & SA_SIGINFO) == 0 && previous->sa_handler == SIG_IGN;
        const bool is_fault = info != nullptr && info->si_code > 0 && is_fault_signal (signal_number);
        if (ignored && ! is_fault)
            return; // a sent signal that was ignored before us stays ignored

        set_default_action (signal_number); // the process ends
        retrigger (signal_number, info);
        return;
    }

    // As the kernel would run it: with its mask (and the signal itself unless SA_NODEFER)
    // blocked, once only when it asked for SA_RESETHAND.
    SignalAction handler = *previous;
    if ((handler.sa_flags & SA_RESETHAND) != 0)
        for (std::size_t i = 0; i < num_signals; ++i)
            if (handled_signals[i] == signal_number)
            {
                previous_actions[i] = {};
                previous_actions[i].sa_handler = SIG_DFL;
            }

    sigset_t blocked = handler.sa_mask, old_mask;
    if ((handler.sa_flags & SA_NODEFER) == 0)
        sigaddset (&blocked, signal_number);
    pthread_sigmask (SIG_BLOCK, &blocked, &old_mask);
    if ((handler.sa_flags & SA_SIGINFO) != 0)
        handler.sa_sigaction (signal_number, info, context);
    else
        handler.sa_handler (signal_number);
    pthread_sigmask (SIG_SETMASK, &old_mask, nullptr);
}

//==============================================================================
ExceptionHandler::ExceptionHandler (const std::string& dump_folder,
                                    Filter filter,
                                    MinidumpCallback callback,
                                    void* callback_context,
                                    HandlerTypes handler_types)
    : impl (std::make_unique<Impl> (dump_folder, filter, callback, callback_context))
{
    if (handler_types == HandlerTypes::all)
        impl->install();
}

ExceptionHandler::~ExceptionHandler() = default;

bool ExceptionHandler::is_installed() const noexcept
{
    return impl->installed;
}

void ExceptionHandler::set_callback_time_limit (std::chrono::milliseconds limit) noexcept
{
    impl->callback_time_limit_ns = std::chrono::nanoseconds (limit).count();
}

void ExceptionHandler::set_log_file (const std::string& path)
{
    const int fd = open (path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (impl->log_fd >= 0)
        close (impl->log_fd);
    impl->log_fd = fd;
}

void ExceptionHandler::write_log_text (const char* text, std::size_t length) const noexcept
{
    signal_safe::write_all (impl->log_fd >= 0 ? impl->log_fd : STDERR_FILENO, text, length);
}

bool ExceptionHandler::is_debugger_present()
{
    char status[8192];
    const long length = signal_safe::read_file ("/proc/self/status", status, sizeof (status) - 1);
    if (length <= 0)
        return false;
    status[length] = '\0';

    static constexpr char key[] = "TracerPid:";
    const char* field = std::strstr (status, key);
    if (field == nullptr)
        return false;
    field += sizeof (key) - 1;
    while (*field == ' ' || *field == '\t')
        ++field;
    return *field >= '1' && *field <= '9';
}
} // namespace kx::crash
