/*
 * Declares a reader that keeps a minidump's bytes, indexes its stream directory once at
 * construction, and hands out decoded threads, memory ranges, modules, the exception record and
 * system fields on request. Location pairs a size with an rva into those same bytes. Thread,
 * Exception and the context accessors pass such locations back in to decode register values.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx::crash::testing
{
// Reads the parts of a minidump file that the tests check, by plain offsets (independent of
// the writer's own structure definitions).
class MinidumpReader
{
public:
    explicit MinidumpReader (std::vector<std::uint8_t> bytes);

    struct Location
    {
        // size comes before rva, the order in which the reader's brace initialisers fill them.
        std::uint32_t size = 0, rva = 0;
    };

    struct MemoryRange
    {
        std::uint64_t start = 0;
        Location bytes;
    };

    struct Thread
    {
        std::uint32_t id = 0;
        MemoryRange stack;
        Location context;
    };

    struct Module
    {
        std::uint64_t base = 0;
        std::uint32_t size = 0;
        std::string name;
        std::vector<std::uint8_t> cv_record;
    };

    struct Exception
    {
        std::uint32_t thread_id = 0, code = 0, flags = 0;
        std::uint64_t address = 0;
        Location context;
    };

    // False when the header, the directory or any stream lies out of bounds. The accessors still
    // answer, returning zeros or empty results.
    bool is_valid() const { return valid; }
    std::uint32_t version() const { return read32 (4); }
    std::optional<Location> stream (std::uint32_t type) const;

    std::vector<Thread> threads() const;
    std::vector<MemoryRange> memory_ranges() const;
    std::vector<Module> modules() const;
    std::optional<Exception> exception() const;
    std::uint16_t processor_architecture() const;
    std::uint32_t platform_id() const;
    std::string text (const Location& location) const;

    // From a thread context (AMD64 layout).
    std::uint32_t context_flags (const Location& context) const { return read32 (context.rva + 48); }
    std::uint64_t stack_pointer (const Location& context) const { return read64 (context.rva + 152); }
    std::uint64_t instruction_pointer (const Location& context) const { return read64 (context.rva + 248); }

private:
    std::uint16_t read16 (std::size_t offset) const;
    std::uint32_t read32 (std::size_t offset) const;
    std::uint64_t read64 (std::size_t offset) const;
    std::string read_utf16_string (std::uint32_t rva) const;

    std::vector<std::uint8_t> bytes;
    // Keyed by stream type; filled only by the constructor.
    std::map<std::uint32_t, Location> streams;
    bool valid = false;
};

// Reads a whole file as raw bytes.
std::vector<std::uint8_t> read_file_bytes (const std::string& path);

// The GNU build id of an ELF file on disk.
std::vector<std::uint8_t> build_id_of_file (const std::string& path);
} // namespace kx::crash::testing
