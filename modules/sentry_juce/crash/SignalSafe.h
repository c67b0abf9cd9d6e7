#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Small helpers that are safe to call inside a signal handler: system calls only,
// no allocation, no locks, no stdio.
namespace kx::crash::signal_safe
{
pid_t current_thread_id() noexcept;

// Copies memory of this process without touching it directly, so a bad address gives a
// short count instead of a fault. Returns the bytes copied from the start of the range.
std::size_t read_memory (std::uintptr_t address, void* destination, std::size_t size) noexcept;

// Reads a whole (proc) file into the buffer; returns the bytes read or -1.
long read_file (const char* path, char* buffer, std::size_t capacity) noexcept;

bool write_all (int fd, const void* data, std::size_t size) noexcept;

// A random version-4 UUID as 36 characters of lowercase text plus a terminating zero.
constexpr std::size_t uuid_text_size = 37;
void make_uuid_text (char (&text)[uuid_text_size]) noexcept;

// Appends text to a zero-terminated buffer; false when it did not fit (the buffer stays terminated).
bool append_text (char* buffer, std::size_t capacity, const char* text) noexcept;

std::size_t text_length (const char* text) noexcept;

// Writes the number as decimal digits with a terminating zero (at most 21 bytes).
void format_decimal (char* out, std::uint64_t value) noexcept;

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t monotonic_ns() noexcept;
} // namespace kx::crash::signal_safe
