#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kx::crash::testing
{
struct ChildOutcome
{
    bool timed_out = false;
    bool exited = false;
    int exit_code = -1;
    int signal = 0;     // the signal that ended it, when it did not exit
    std::string output; // stdout and stderr together
};

// Runs a program with the given arguments (no shell), stdin from /dev/null and no core
// file; kills it when the time-out passes.
ChildOutcome run_child (const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeout,
                        const std::vector<std::string>& environment = {});
} // namespace kx::crash::testing
