#include "ThreadCapture.h"

#include "SignalSafe.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace kx::crash
{
namespace
{
// A stopped thread goes on by itself after this, whatever happens to the crashing thread.
constexpr std::int64_t longest_stop_ns = 10'000'000'000;

struct LinuxDirent64
{
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short record_length;
    unsigned char type;
    char name[1];
};

long futex_wait (std::atomic<int>* word, int expected, long timeout_ns) noexcept
{
    timespec timeout { 0, timeout_ns };
    return syscall (SYS_futex, reinterpret_cast<int*> (word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void futex_wake_all (std::atomic<int>* word) noexcept
{
    syscall (SYS_futex, reinterpret_cast<int*> (word), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
}

bool parse_decimal (const char* text, pid_t& value) noexcept
{
    if (*text == '\0')
        return false;
    long result = 0;
    for (; *text != '\0'; ++text)
    {
        if (*text < '0' || *text > '9' || result > 0x7fffffff / 10)
            return false;
        result = result * 10 + (*text - '0');
    }
    value = static_cast<pid_t> (result);
    return true;
}

std::uint64_t parse_hex (const char* text, std::size_t length) noexcept
{
    std::uint64_t value = 0;
    std::size_t i = length > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    for (; i < length; ++i)
    {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return 0;
        value = (value << 4) | static_cast<std::uint64_t> (digit);
    }
    return value;
}

std::atomic<int>* state_of (void* states, std::size_t index) noexcept
{
    return static_cast<std::atomic<int>*> (states) + index;
}
} // namespace

std::atomic<ThreadCapture*> ThreadCapture::active { nullptr };

ThreadCapture::ThreadCapture()
    : registers (max_threads * sizeof (ThreadRegisters)), states (max_threads * sizeof (std::atomic<int>))
{
}

ThreadCapture::~ThreadCapture()
{
    uninstall();
}

bool ThreadCapture::install()
{
    if (installed || ! registers.is_valid() || ! states.is_valid())
        return false;

    ThreadCapture* expected = nullptr;
    if (! active.compare_exchange_strong (expected, this))
        return false;

    for (int candidate = SIGRTMAX; candidate >= SIGRTMIN; --candidate)
    {
        struct sigaction current
        {
        };
        if (sigaction (candidate, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler != SIG_DFL)
            continue;

        struct sigaction action
        {
        };
        action.sa_sigaction = on_capture_signal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        if (sigaction (candidate, &action, &previous_action) == 0)
        {
            capture_signal = candidate;
            installed = true;
            return true;
        }
    }

    active.store (nullptr);
    return false;
}

bool ThreadCapture::is_still_ours() const noexcept
{
    struct sigaction current
    {
    };
    return sigaction (capture_signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
           current.sa_sigaction == on_capture_signal;
}

void ThreadCapture::uninstall()
{
    if (! installed)
        return;
    if (is_still_ours()) // one installed after us stays in place
        sigaction (capture_signal, &previous_action, nullptr);
    ThreadCapture* self = this;
    active.compare_exchange_strong (self, nullptr);
    installed = false;
}

ThreadRegisters* ThreadCapture::registers_of (std::size_t index) noexcept
{
    return static_cast<ThreadRegisters*> (registers.data()) + index;
}

// Slots are numbered from 0 in every capture, so a slot is either made now, right after the
// last one made, or reused.
void ThreadCapture::start_waiting (std::size_t index) noexcept
{
    std::atomic<int>* state = state_of (states.data(), index);
    if (index < made_states)
    {
        state->store (waiting);
        return;
    }
    new (state) std::atomic<int> (waiting);
    made_states = index + 1;
}

std::size_t ThreadCapture::list_threads (pid_t crashing_thread) noexcept
{
    const int directory = open ("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return 0;

    std::size_t count = 0;
    left_out_count = 0;
    char* const buffer = directory_buffer;
    for (;;)
    {
        const long length = syscall (SYS_getdents64, directory, buffer, sizeof (directory_buffer));
        if (length <= 0)
            break;

        for (long at = 0; at < length;)
        {
            const auto* entry = reinterpret_cast<const LinuxDirent64*> (buffer + at);
            at += entry->record_length;

            pid_t thread_id = 0;
            if (! parse_decimal (entry->name, thread_id) || thread_id == crashing_thread)
                continue;
            if (count == max_threads)
            {
                ++left_out_count;
                continue;
            }

            ThreadRegisters* thread = registers_of (count);
            std::memset (static_cast<void*> (thread), 0, sizeof (ThreadRegisters));
            thread->thread_id = thread_id;
            start_waiting (count);
            ++count;
        }
    }
    close (directory);
    return count;
}

std::size_t ThreadCapture::capture (pid_t crashing_thread, std::int64_t timeout_ns) noexcept
{
    // Someone else may have taken the signal since: then it must not be sent.
    if (! installed || ! is_still_ours())
        return 0;

    capturing.store (1);
    const std::size_t count = list_threads (crashing_thread);
    published_count.store (count, std::memory_order_release);

    const pid_t process = getpid();
    for (std::size_t i = 0; i < count; ++i)
        if (syscall (SYS_tgkill, process, registers_of (i)->thread_id, capture_signal) != 0)
            state_of (states.data(), i)->store (given_up); // it has ended meanwhile

    const std::int64_t deadline = signal_safe::monotonic_ns() + timeout_ns;
    for (;;)
    {
        bool all_answered = true;
        for (std::size_t i = 0; i < count && all_answered; ++i)
        {
            const int state = state_of (states.data(), i)->load (std::memory_order_acquire);
            all_answered = state == captured || state == given_up;
        }
        if (all_answered || signal_safe::monotonic_ns() >= deadline)
            break;
        timespec step { 0, 1'000'000 };
        nanosleep (&step, nullptr);
    }

    // Late answers are refused from here on, so nothing changes while the dump is written.
    for (std::size_t i = 0; i < count; ++i)
    {
        int expected = waiting;
        if (state_of (states.data(), i)->compare_exchange_strong (expected, given_up))
            describe_from_proc (*registers_of (i));
        else if (expected == writing)
            wait_while_writing (i);
    }
    return count;
}

// The thread is copying its registers right now: a few instructions, unless it was stopped
// in between; then it is left out.
void ThreadCapture::wait_while_writing (std::size_t index) noexcept
{
    const std::int64_t deadline = signal_safe::monotonic_ns() + 100'000'000;
    while (state_of (states.data(), index)->load (std::memory_order_acquire) == writing)
    {
        if (signal_safe::monotonic_ns() >= deadline)
        {
            registers_of (index)->has_registers = false;
            return;
        }
    }
}

void ThreadCapture::release() noexcept
{
    capturing.store (0);
    futex_wake_all (&capturing);
}

// "nr arg1 ... arg6 sp pc" for a thread in a system call, "-1 sp pc" when blocked otherwise,
// "running" when it runs.
void ThreadCapture::describe_from_proc (ThreadRegisters& thread) noexcept
{
    char path[64] = "/proc/self/task/";
    char number[24];
    signal_safe::format_decimal (number, static_cast<std::uint64_t> (thread.thread_id));
    signal_safe::append_text (path, sizeof (path), number);
    signal_safe::append_text (path, sizeof (path), "/syscall");

    char text[512];
    const long length = signal_safe::read_file (path, text, sizeof (text) - 1);
    if (length <= 0)
        return;

    const char* words[16] {};
    std::size_t word_lengths[16] {};
    std::size_t count = 0;
    for (long i = 0; i < length && count < 16;)
    {
        while (i < length && (text[i] == ' ' || text[i] == '\n'))
            ++i;
        if (i >= length)
            break;
        words[count] = text + i;
        while (i < length && text[i] != ' ' && text[i] != '\n')
            ++i;
        word_lengths[count] = static_cast<std::size_t> (text + i - words[count]);
        ++count;
    }
    if (count < 3 || words[0][0] == 'r')
        return;

    const std::uint64_t stack_pointer = parse_hex (words[count - 2], word_lengths[count - 2]);
    const std::uint64_t instruction_pointer = parse_hex (words[count - 1], word_lengths[count - 1]);
    if (stack_pointer == 0 || instruction_pointer == 0)
        return;

    thread.gregs[REG_RSP] = static_cast<greg_t> (stack_pointer);
    thread.gregs[REG_RIP] = static_cast<greg_t> (instruction_pointer);
    thread.has_stack_and_pc_only = true;
}

void ThreadCapture::record (const ucontext_t& context) noexcept
{
    const pid_t thread_id = signal_safe::current_thread_id();
    const std::size_t count = published_count.load (std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
    {
        ThreadRegisters* thread = registers_of (i);
        if (thread->thread_id != thread_id)
            continue;

        int expected = waiting;
        if (! state_of (states.data(), i)->compare_exchange_strong (expected, writing))
            return; // too late: the dump is being written without this thread's registers

        std::memcpy (thread->gregs, context.uc_mcontext.gregs, sizeof (thread->gregs));
        if (context.uc_mcontext.fpregs != nullptr)
        {
            std::memcpy (thread->float_state, context.uc_mcontext.fpregs, sizeof (thread->float_state));
            thread->has_float_state = true;
        }
        thread->context_flags = context.uc_flags;
        thread->has_registers = true;
        state_of (states.data(), i)->store (captured, std::memory_order_release);

        // Stay stopped until the stack has been copied, but never for good.
        const std::int64_t deadline = signal_safe::monotonic_ns() + longest_stop_ns;
        while (capturing.load() == 1 && signal_safe::monotonic_ns() < deadline)
            futex_wait (&capturing, 1, 100'000'000);
        return;
    }
}

void ThreadCapture::on_capture_signal (int, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    ThreadCapture* self = active.load (std::memory_order_acquire);

    // Only our own request counts: sent by this process while a capture is on.
    if (self != nullptr && info != nullptr && context != nullptr && info->si_code == SI_TKILL &&
        info->si_pid == getpid() && self->capturing.load() == 1)
        self->record (*static_cast<const ucontext_t*> (context));

    errno = saved_errno;
}
} // namespace kx::crash
