#include "ExceptionHandler.h"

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

// Room for the filter's stack walk and the dump writer, whose buffers live elsewhere.
constexpr std::size_t alt_stack_size = 128 * 1024;
constexpr std::size_t alt_stack_guard = 4096;
constexpr std::size_t min_foreign_alt_stack = 64 * 1024;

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

    ~Impl() { uninstall(); }

    bool install();
    void uninstall();

    static void on_signal (int signal_number, siginfo_t* info, void* context);

    void handle_crash (int signal_number, const siginfo_t* info, const ucontext_t* context) noexcept;
    void pass_on (int signal_number, const siginfo_t* info) noexcept;
    void restore_previous_handlers() noexcept;

    bool start_handler_thread();
    void run_handler_thread();
    void wait_for_report_in_progress() noexcept;
    void log_time_limit (const char* what, std::int64_t limit_ms) noexcept;
    void install_alt_stack();
    void remove_alt_stack();

    // The one installed handler of this module: the signal handler finds it here.
    static inline std::atomic<Impl*> active { nullptr };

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

    MappedMemory alt_stack;
    bool owns_alt_stack = false;
    stack_t previous_alt_stack {};
    pthread_t installing_thread {};

    int wake_pipe[2] { -1, -1 };
    int done_pipe[2] { -1, -1 };
    std::thread handler_thread;
    std::atomic<pid_t> handler_thread_id { 0 };

    std::int64_t callback_time_limit_ns = std::chrono::nanoseconds (default_callback_time_limit).count();
    std::string log_path;

    // The thread that handles the crash (0 while none does), and when its report is over.
    std::atomic<pid_t> reporting_thread { 0 };
    std::atomic<bool> report_finished { false };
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

    install_alt_stack();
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

    remove_alt_stack();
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

// sigaltstack is per thread: only the installing thread gets ours. Other threads run the
// handler on their own stack, which works for every crash except a stack overflow.
void ExceptionHandler::Impl::install_alt_stack()
{
    stack_t current {};
    if (sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
        current.ss_size >= min_foreign_alt_stack)
        return; // the thread already has a big enough one (the host's)

    alt_stack = MappedMemory (alt_stack_size, alt_stack_guard);
    if (! alt_stack.is_valid())
        return;

    stack_t ours {};
    ours.ss_sp = alt_stack.data();
    ours.ss_size = alt_stack.size();
    if (sigaltstack (&ours, &previous_alt_stack) == 0)
    {
        owns_alt_stack = true;
        installing_thread = pthread_self();
    }
    else
    {
        alt_stack = MappedMemory();
    }
}

void ExceptionHandler::Impl::remove_alt_stack()
{
    if (! owns_alt_stack)
        return;
    owns_alt_stack = false;

    stack_t current {};
    const bool ours_is_current = pthread_equal (pthread_self(), installing_thread) &&
                                 sigaltstack (nullptr, &current) == 0 && current.ss_sp == alt_stack.data() &&
                                 (current.ss_flags & SS_DISABLE) == 0;
    if (! ours_is_current)
    {
        // Another thread cannot take it back from the installing one: keep the pages mapped.
        alt_stack.leak();
        return;
    }

    if ((previous_alt_stack.ss_flags & SS_DISABLE) != 0)
    {
        stack_t disabled {};
        disabled.ss_flags = SS_DISABLE;
        sigaltstack (&disabled, nullptr);
    }
    else
    {
        sigaltstack (&previous_alt_stack, nullptr);
    }
    alt_stack = MappedMemory();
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
    pid_t reporter = 0;

    if (getpid() != self->installing_process || thread_id == self->handler_thread_id.load())
    {
        // A forked child has no handler thread to wait for; the handler thread never reports
        // on itself: a fault in the callback, or a signal sent to it, goes on at once.
        self->pass_on (signal_number, info);
    }
    else if (self->reporting_thread.compare_exchange_strong (reporter, thread_id))
    {
        self->handle_crash (signal_number, info, static_cast<const ucontext_t*> (context));
        self->report_finished.store (true, std::memory_order_release);
        self->pass_on (signal_number, info);
    }
    else if (reporter == thread_id)
    {
        self->pass_on (signal_number, info); // a fault inside the handler
    }
    else
    {
        // Another thread faults while a report is being made: let that report finish first.
        self->wait_for_report_in_progress();
        self->pass_on (signal_number, info);
    }
    errno = saved_errno;
}

void ExceptionHandler::Impl::wait_for_report_in_progress() noexcept
{
    while (! report_finished.load (std::memory_order_acquire))
    {
        const std::int64_t started = report_started_ns.load();
        if (started != 0 && signal_safe::monotonic_ns() - started > callback_time_limit_ns + dump_allowance_ns)
            return;

        timespec step { 0, wait_step_ns };
        nanosleep (&step, nullptr);
    }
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

    const int fd = log_path.empty() ? -1 : open (log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    signal_safe::write_all (fd >= 0 ? fd : STDERR_FILENO, line, signal_safe::text_length (line));
    if (fd >= 0)
        close (fd);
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
    if (path_fits)
    {
        const std::size_t others = thread_capture.capture (crash.thread_id, thread_capture_timeout_ns);
        dump_written = writer->write (dump_path, crash, thread_capture.threads(), others);
        thread_capture.release();
    }

    if (callback == nullptr)
        return;

    crash_handed_over.store (true, std::memory_order_release);
    send_command (wake_pipe[1], wake_command);

    // The crashing thread waits for the callback, but never longer than its time limit.
    if (read_command_until (done_pipe[0], signal_safe::monotonic_ns() + callback_time_limit_ns))
        callback_finished.load (std::memory_order_acquire);
    else
        log_time_limit ("the crash report", callback_time_limit_ns / 1'000'000);
}

// Puts the previous handlers back and lets the signal happen again, so they (or the default
// action) see it as if we had never been there.
void ExceptionHandler::Impl::pass_on (int signal_number, const siginfo_t* info) noexcept
{
    restore_previous_handlers();
    retrigger (signal_number, info);
}

void ExceptionHandler::Impl::restore_previous_handlers() noexcept
{
    for (std::size_t i = 0; i < num_signals; ++i)
        sigaction (handled_signals[i], &previous_actions[i], nullptr);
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
    impl->log_path = path;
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
