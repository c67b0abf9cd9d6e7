#include "StackRange.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace kx::crash
{
bool StackRangeSearch::add_line (std::uintptr_t start, std::uintptr_t end, bool readable) noexcept
{
    if (start <= stack_pointer && stack_pointer < end)
    {
        if (! readable)
            return true; // a guard page: the stack is the mapping above
        low = start;
        high = end;
        return false;
    }
    if (start > stack_pointer)
    {
        if (readable && start - stack_pointer <= max_guard_gap)
        {
            low = start;
            high = end;
        }
        return false;
    }
    return true;
}

namespace
{
int hex_value (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "start-end perms ...": false for anything else.
bool parse_head (const char* text, std::uintptr_t& start, std::uintptr_t& end, bool& readable) noexcept
{
    start = end = 0;
    const char* at = text;
    for (; hex_value (*at) >= 0; ++at)
        start = (start << 4) | static_cast<std::uintptr_t> (hex_value (*at));
    if (at == text || *at++ != '-')
        return false;
    const char* end_digits = at;
    for (; hex_value (*at) >= 0; ++at)
        end = (end << 4) | static_cast<std::uintptr_t> (hex_value (*at));
    if (at == end_digits || *at++ != ' ')
        return false;
    readable = *at == 'r';
    return true;
}
} // namespace

bool find_stack_range (std::uintptr_t stack_pointer, std::uintptr_t& low, std::uintptr_t& high) noexcept
{
    const int fd = open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;

    StackRangeSearch search (stack_pointer);
    char chunk[256];
    char head[64]; // the start of a line is all that is needed; paths are skipped
    std::size_t head_length = 0;
    bool searching = true;
    while (searching)
    {
        const ssize_t n = read (fd, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;

        for (ssize_t i = 0; i < n && searching; ++i)
        {
            if (chunk[i] != '\n')
            {
                if (head_length + 1 < sizeof (head))
                    head[head_length++] = chunk[i];
                continue;
            }
            head[head_length] = '\0';
            head_length = 0;
            std::uintptr_t start = 0, end = 0;
            bool readable = false;
            if (parse_head (head, start, end, readable))
                searching = search.add_line (start, end, readable);
        }
    }
    close (fd);

    low = search.get_low();
    high = search.get_high();
    return search.found();
}
} // namespace kx::crash
