/*
 * Runs a program as a child process under a time limit and gathers its combined standard output
 * and error, its exit code or the signal that ended it. run_child builds the argv and envp pointer
 * arrays before fork, then the child only sets limits, redirects its streams and execs. The parent
 * polls the pipe and reaps the child with non-blocking waitpid until it exits or the deadline
 * passes, then drains what is still in the pipe. fill_outcome decodes the wait status only when
 * the child was not killed for the time-out.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kx::crash::testing
{
namespace
{
// Only async-signal-safe calls between fork and exec: the test process may have threads.
[[noreturn]] void exec_child (char* const* argv, char* const* envp, int output_fd)
{
    // Soft and hard limits are both zero, so a crashing child writes no core file and cannot raise
    // the limit again.
    rlimit no_core { 0, 0 };
    setrlimit (RLIMIT_CORE, &no_core);

    const int null_fd = open ("/dev/null", O_RDONLY);
    dup2 (null_fd, STDIN_FILENO);
    dup2 (output_fd, STDOUT_FILENO);
    dup2 (output_fd, STDERR_FILENO);
    // execve returns only on failure; exit code 127 then tells that the program never started.
    execve (argv[0], argv, envp);
    _exit (127);
}

// The pointers borrow each string's buffer, so texts must outlive the result unchanged; the
// trailing null ends the array as execve requires.
std::vector<char*> to_pointers (const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (const auto& text : texts)
        pointers.push_back (const_cast<char*> (text.c_str()));
    pointers.push_back (nullptr);
    return pointers;
}

void fill_outcome (int status, ChildOutcome& outcome)
{
    outcome.exited = WIFEXITED (status);
    // A child ended by a signal keeps exit_code -1 and gets the signal number instead.
    outcome.exit_code = outcome.exited ? WEXITSTATUS (status) : -1;
    outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
}
} // namespace

ChildOutcome run_child (const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout,
                        const std::vector<std::string>& environment)
{
    ChildOutcome outcome;

    std::vector<std::string> variables (environment);
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back (*entry); // earlier entries win
    // Both arrays are built in the parent so the child has nothing to allocate after fork.
    const auto argv = to_pointers (arguments);
    const auto envp = to_pointers (variables);

    int output[2];
    // Close-on-exec keeps both pipe ends out of any other program started meanwhile; on failure
    // the default outcome comes back, neither exited nor timed out.
    if (pipe2 (output, O_CLOEXEC) != 0)
        return outcome;

    const pid_t pid = fork();
    if (pid == 0)
    {
        close (output[0]);
        // This copy becomes stdout and stderr; output[1] itself closes at exec.
        const int write_end = dup (output[1]); // without close-on-exec
        exec_child (argv.data(), envp.data(), write_end);
    }
    // With the parent's write end closed, read returns 0 once every holder of the child's end has
    // closed it.
    close (output[1]);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool output_open = true;
    int status = 0;
    for (;;)
    {
        // Reaping is checked first each round, so a finished child ends the loop even while output
        // is still flowing.
        if (waitpid (pid, &status, WNOHANG) == pid)
            break;

        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            outcome.timed_out = true;
            // SIGKILL cannot be caught; the blocking waitpid then reaps the child, and its status
            // is left undecoded.
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            break;
        }

        // After end of file or a read error the pipe is no longer polled; the loop only checks
        // waitpid and the deadline every 5 ms.
        if (! output_open)
        {
            usleep (5000);
            continue;
        }
        pollfd watch { output[0], POLLIN, 0 };
        // Poll waits for the smaller of 50 ms and the time left, so waitpid and the deadline are
        // checked often; with 30 ms left it waits 30 ms.
        if (poll (&watch, 1, static_cast<int> (std::min<long long> (left.count(), 50))) > 0)
        {
            char buffer[4096];
            const ssize_t n = read (output[0], buffer, sizeof (buffer));
            if (n > 0)
                outcome.output.append (buffer, static_cast<std::size_t> (n));
            else
                output_open = false;
        }
    }

    // Output written just before the child exited is drained here; non-blocking reads cannot hang
    // on a descendant still holding the write end.
    for (char buffer[4096];;)
    {
        const int flags = fcntl (output[0], F_GETFL);
        fcntl (output[0], F_SETFL, flags | O_NONBLOCK);
        const ssize_t n = read (output[0], buffer, sizeof (buffer));
        if (n <= 0)
            break;
        outcome.output.append (buffer, static_cast<std::size_t> (n));
    }
    close (output[0]);

    if (! outcome.timed_out)
        fill_outcome (status, outcome);
    return outcome;
}
} // namespace kx::crash::testing
