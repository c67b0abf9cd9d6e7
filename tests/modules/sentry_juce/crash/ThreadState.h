#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace kx::crash::testing
{
// Whether a thread of this process waits in the kernel (state S in its stat line), as it does
// in pause(), a sleep or a lock, rather than running. Allocates nothing, so a crash filter or
// callback may ask too.
inline bool is_waiting_in_kernel (pid_t thread)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/self/task/%d/stat", static_cast<int> (thread));
    const int file = ::open (path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char line[512];
    const auto length = ::read (file, line, sizeof (line));
    ::close (file);

    // The state follows the name, which is in parentheses and may hold any character.
    long name_end = -1;
    for (long i = 0; i < length; ++i)
        if (line[i] == ')')
            name_end = i;
    return name_end >= 0 && name_end + 2 < length && line[name_end + 2] == 'S';
}
} // namespace kx::crash::testing
