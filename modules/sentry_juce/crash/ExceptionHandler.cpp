#include "ExceptionHandler.h"

#include "MappedMemory.h"
#include "MinidumpWriter.h"
#include "SignalSafe.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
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

    MappedMemory alt_stack;
    bool owns_alt_stack = false;
    stack_t previous_alt_stack {};
    pthread_t installing_thread {};

    int wake_pipe[2] { -1, -1 };
    int done_pipe[2] { -1, -1 };
    std::thread handler_thread;

    std::atomic<bool> handling { false };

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
    if (! writer->is_ready() || pipe2 (wake_pipe, O_CLOEXEC) != 0 || pipe2 (done_pipe, O_CLOEXEC) != 0 ||
        ! start_handler_thread())
    {
        close_pipe (wake_pipe);
        close_pipe (done_pipe);
        writer.reset();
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
    try
    {
        handler_thread = std::thread ([this] { run_handler_thread(); });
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
    }
    else if (self->handling.exchange (true) || getpid() != self->installing_process)
    {
        // A second crashing thread, a crash inside the handler, or a forked child (which has
        // no handler thread to wait for).
        self->pass_on (signal_number, info);
    }
    else
    {
        self->handle_crash (signal_number, info, static_cast<const ucontext_t*> (context));
        self->pass_on (signal_number, info);
    }
    errno = saved_errno;
}

void ExceptionHandler::Impl::handle_crash (int signal_number, const siginfo_t* info, const ucontext_t* context) noexcept
{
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
    dump_written = path_fits && writer->write (dump_path, crash);

    if (callback == nullptr)
        return;

    crash_handed_over.store (true, std::memory_order_release);
    send_command (wake_pipe[1], wake_command);
    read_command (done_pipe[0]); // the crashing thread waits for the callback
    callback_finished.load (std::memory_order_acquire);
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
