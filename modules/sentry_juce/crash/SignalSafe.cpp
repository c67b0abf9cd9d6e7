/*
 * Helpers for the crash path that use only system calls and caller-supplied or local buffers.
 * read_memory copies another address range through process_vm_readv on the own pid, so unreadable
 * pages shorten the result instead of faulting. read_file and write_all wrap open, read and write,
 * retrying on EINTR. make_uuid_text takes random bytes from getrandom, then /dev/urandom, then a
 * clock-seeded generator. The text helpers format and append without allocating.
 */
#include "SignalSafe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace kx::crash::signal_safe
{
namespace
{
constexpr std::size_t page_size = 4096;
// Small: this runs on the signal handler's stack (16 bytes each).
constexpr std::size_t max_iovecs = 32;

bool fill_from_getrandom (unsigned char* bytes, std::size_t size) noexcept
{
    // Only a full-length answer counts; an error or a short read sends the caller on to
    // /dev/urandom.
    return syscall (SYS_getrandom, bytes, size, 0x0001 /* GRND_NONBLOCK */) == static_cast<long> (size);
}

bool fill_from_urandom (unsigned char* bytes, std::size_t size) noexcept
{
    const int fd = open ("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;

    std::size_t done = 0;
    // EINTR retries; end of file or any other error stops the loop, and the result is true only
    // when every byte arrived.
    while (done < size)
    {
        const ssize_t n = read (fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t> (n);
    }
    close (fd);
    return done == size;
}

// Last resort when no randomness source answers: still unique enough to name one dump.
void fill_from_clock (unsigned char* bytes, std::size_t size) noexcept
{
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    // Seconds, nanoseconds and the pid (shifted into the high half) are mixed, so two processes
    // seeded in the same instant still start from different states.
    std::uint64_t state = static_cast<std::uint64_t> (now.tv_sec) * 1000000007u ^
                          static_cast<std::uint64_t> (now.tv_nsec) ^ (static_cast<std::uint64_t> (getpid()) << 32);
    for (std::size_t i = 0; i < size; ++i)
    {
        // A 64-bit linear congruential step; only the top byte is kept because the low bits of
        // such a generator repeat quickly.
        state = state * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = static_cast<unsigned char> (state >> 56);
    }
}
} // namespace

pid_t current_thread_id() noexcept
{
    return static_cast<pid_t> (syscall (SYS_gettid));
}

std::size_t read_memory (std::uintptr_t address, void* destination, std::size_t size) noexcept
{
    // One remote piece per page: the kernel stops at the first unreadable piece, so the
    // readable start of the range is still copied.
    auto* out = static_cast<unsigned char*> (destination);
    std::size_t total = 0;

    while (total < size)
    {
        iovec local[1];
        iovec remote[max_iovecs];
        std::size_t pieces = 0, batch = 0;
        std::uintptr_t cursor = address + total;

        while (pieces < max_iovecs && total + batch < size)
        {
            // Pieces are cut at 4096-byte boundaries; e.g. cursor 0x1ff0 with 100 bytes left gives
            // a 16-byte piece, then 84 bytes from 0x2000.
            const std::size_t to_page_end = page_size - (cursor % page_size);
            const std::size_t length = to_page_end < size - total - batch ? to_page_end : size - total - batch;
            remote[pieces].iov_base = reinterpret_cast<void*> (cursor);
            remote[pieces].iov_len = length;
            ++pieces;
            batch += length;
            cursor += length;
        }

        local[0].iov_base = out + total;
        local[0].iov_len = batch;
        // One local buffer receives the whole batch; the kernel fills it piece by piece in order.
        const ssize_t n = process_vm_readv (getpid(), local, 1, remote, pieces, 0);
        if (n <= 0)
            break;
        total += static_cast<std::size_t> (n);
        // A short count means a piece was unreadable, so the readable prefix is returned; n <= 0
        // means even the first piece failed.
        if (static_cast<std::size_t> (n) < batch)
            break;
    }
    return total;
}

long read_file (const char* path, char* buffer, std::size_t capacity) noexcept
{
    const int fd = open (path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;

    std::size_t used = 0;
    // Reads until capacity or end of file; a longer file is cut at capacity, and the buffer is not
    // NUL-terminated.
    while (used < capacity)
    {
        const ssize_t n = read (fd, buffer + used, capacity - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            close (fd);
            return -1;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t> (n);
    }
    close (fd);
    return static_cast<long> (used);
}

bool write_all (int fd, const void* data, std::size_t size) noexcept
{
    auto* bytes = static_cast<const unsigned char*> (data);
    while (size > 0)
    {
        const ssize_t n = write (fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure so the loop cannot spin forever.
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t> (n);
    }
    return true;
}

void make_uuid_text (char (&text)[uuid_text_size]) noexcept
{
    unsigned char bytes[16];
    if (! fill_from_getrandom (bytes, sizeof (bytes)) && ! fill_from_urandom (bytes, sizeof (bytes)))
        fill_from_clock (bytes, sizeof (bytes));

    bytes[6] = static_cast<unsigned char> ((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char> ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    static const char digits[] = "0123456789abcdef";
    std::size_t out = 0;
    for (std::size_t i = 0; i < sizeof (bytes); ++i)
    {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 36 characters plus the
        // terminator.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[out++] = '-';
        text[out++] = digits[bytes[i] >> 4];
        text[out++] = digits[bytes[i] & 0x0f];
    }
    text[out] = '\0';
}

void format_decimal (char* out, std::uint64_t value) noexcept
{
    // Twenty digits hold the largest 64-bit value; the do-while makes zero print as "0". The
    // caller's out must hold 21 bytes.
    char digits[21];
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

std::int64_t monotonic_ns() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t> (now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::size_t text_length (const char* text) noexcept
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

bool append_text (char* buffer, std::size_t capacity, const char* text) noexcept
{
    // The buffer must already hold a NUL-terminated string. E.g. capacity 8, "abc" plus "defgh"
    // stops at "abcdefg" and returns false, keeping what fit.
    std::size_t used = text_length (buffer);
    for (; *text != '\0'; ++text)
    {
        if (used + 1 >= capacity)
        {
            buffer[used] = '\0';
            return false;
        }
        buffer[used++] = *text;
    }
    buffer[used] = '\0';
    return true;
}
} // namespace kx::crash::signal_safe
