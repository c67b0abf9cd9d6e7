/*
 * Decodes a minidump held in memory by fixed byte offsets, and reads GNU build ids from ELF files
 * on disk. The constructor checks the header and indexes the stream directory by type. Each
 * accessor then looks up its stream and decodes fixed-size records from it. Every integer read
 * goes through read16, read32 or read64, which return zero past the end of the buffer, so a
 * truncated file yields zeros rather than out-of-range reads.
 */
#include "MinidumpReader.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kx::crash::testing
{
MinidumpReader::MinidumpReader (std::vector<std::uint8_t> bytes_) : bytes (std::move (bytes_))
{
    // Needs a header of at least 32 bytes and the signature in its first four bytes. Otherwise
    // valid stays false and streams stays empty.
    if (bytes.size() < 32 || read32 (0) != 0x504d444d)
        return;

    const std::uint32_t count = read32 (8);
    const std::uint32_t directory = read32 (12);
    // The directory holds count entries of 12 bytes each; for example, count 3 at offset 32 needs
    // 68 bytes. Widening count to size_t keeps the product from wrapping in 32 bits.
    if (directory + std::size_t { count } * 12 > bytes.size())
        return;

    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::size_t entry = directory + i * 12u;
        const Location location { read32 (entry + 4), read32 (entry + 8) };
        // Stops at the first entry whose data runs past the end. This leaves valid false but keeps
        // the entries indexed so far.
        if (std::size_t { location.rva } + location.size > bytes.size())
            return;
        // Each entry holds type, size and rva in that order. A later entry with the same type
        // replaces an earlier one.
        streams[read32 (entry)] = location;
    }
    valid = true;
}

std::optional<MinidumpReader::Location> MinidumpReader::stream (std::uint32_t type) const
{
    const auto found = streams.find (type);
    if (found == streams.end())
        return std::nullopt;
    return found->second;
}

std::vector<MinidumpReader::Thread> MinidumpReader::threads() const
{
    std::vector<Thread> result;
    if (const auto list = stream (3))
    {
        // The list starts with a 32-bit count followed by 48-byte records, so thread 2 begins at
        // rva + 4 + 96.
        for (std::uint32_t i = 0; i < read32 (list->rva); ++i)
        {
            const std::size_t at = list->rva + 4 + i * 48u;
            Thread thread;
            thread.id = read32 (at);
            // The stack's start address is at +24, and its size and rva are at +32 and +36. The
            // context location fills the record's last eight bytes.
            thread.stack = { read64 (at + 24), { read32 (at + 32), read32 (at + 36) } };
            thread.context = { read32 (at + 40), read32 (at + 44) };
            result.push_back (thread);
        }
    }
    return result;
}

std::vector<MinidumpReader::MemoryRange> MinidumpReader::memory_ranges() const
{
    std::vector<MemoryRange> result;
    if (const auto list = stream (5))
    {
        for (std::uint32_t i = 0; i < read32 (list->rva); ++i)
        {
            const std::size_t at = list->rva + 4 + i * 16u;
            // Each 16-byte record is a start address followed by the size and rva of its bytes.
            result.push_back ({ read64 (at), { read32 (at + 8), read32 (at + 12) } });
        }
    }
    return result;
}

std::vector<MinidumpReader::Module> MinidumpReader::modules() const
{
    std::vector<Module> result;
    if (const auto list = stream (4))
    {
        for (std::uint32_t i = 0; i < read32 (list->rva); ++i)
        {
            // Module records are 108 bytes long. The name is stored elsewhere, at the rva found at
            // +20.
            const std::size_t at = list->rva + 4 + i * 108u;
            Module module;
            module.base = read64 (at);
            module.size = read32 (at + 8);
            module.name = read_utf16_string (read32 (at + 20));
            const Location cv { read32 (at + 76), read32 (at + 80) };
            // The record bytes are copied only when they are non-empty and lie wholly inside the
            // buffer; otherwise cv_record stays empty.
            if (cv.size > 0 && std::size_t { cv.rva } + cv.size <= bytes.size())
                module.cv_record.assign (bytes.begin() + cv.rva, bytes.begin() + cv.rva + cv.size);
            result.push_back (module);
        }
    }
    return result;
}

std::optional<MinidumpReader::Exception> MinidumpReader::exception() const
{
    const auto location = stream (6);
    // 168 bytes are enough to reach the context location at +160 and +164, the last fields read
    // here.
    if (! location || location->size < 168)
        return std::nullopt;
    Exception result;
    result.thread_id = read32 (location->rva);
    result.code = read32 (location->rva + 8);
    result.flags = read32 (location->rva + 12);
    result.address = read64 (location->rva + 24);
    result.context = { read32 (location->rva + 160), read32 (location->rva + 164) };
    return result;
}

std::uint16_t MinidumpReader::processor_architecture() const
{
    const auto location = stream (7);
    // Returns 0xffff when the stream is absent, so a missing stream is not read as architecture 0.
    return location ? read16 (location->rva) : 0xffff;
}

std::uint32_t MinidumpReader::platform_id() const
{
    const auto location = stream (7);
    return location ? read32 (location->rva + 20) : 0;
}

std::string MinidumpReader::text (const Location& location) const
{
    return { bytes.begin() + location.rva, bytes.begin() + location.rva + location.size };
}

std::uint16_t MinidumpReader::read16 (std::size_t offset) const
{
    // Starts at zero so that an out-of-range offset returns 0. memcpy copies in host byte order
    // and needs no alignment.
    std::uint16_t value = 0;
    if (offset + sizeof (value) <= bytes.size())
        std::memcpy (&value, bytes.data() + offset, sizeof (value));
    return value;
}

std::uint32_t MinidumpReader::read32 (std::size_t offset) const
{
    std::uint32_t value = 0;
    if (offset + sizeof (value) <= bytes.size())
        std::memcpy (&value, bytes.data() + offset, sizeof (value));
    return value;
}

std::uint64_t MinidumpReader::read64 (std::size_t offset) const
{
    std::uint64_t value = 0;
    if (offset + sizeof (value) <= bytes.size())
        std::memcpy (&value, bytes.data() + offset, sizeof (value));
    return value;
}

// Module paths in the tests are ASCII.
std::string MinidumpReader::read_utf16_string (std::uint32_t rva) const
{
    std::string result;
    // The length prefix counts bytes, so the loop steps by two; a length of 8 yields four
    // characters. An odd final byte is dropped, and any unit from 0x80 up becomes '?'.
    const std::uint32_t length = read32 (rva);
    for (std::uint32_t i = 0; i + 1 < length; i += 2)
    {
        const std::uint16_t unit = read16 (rva + 4 + i);
        result.push_back (unit < 0x80 ? static_cast<char> (unit) : '?');
    }
    return result;
}

std::vector<std::uint8_t> read_file_bytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::vector<std::uint8_t> build_id_of_file (const std::string& path)
{
    const auto file = read_file_bytes (path);
    Elf64_Ehdr header;
    // A file too short for an ELF64 header has no build id.
    if (file.size() < sizeof (header))
        return {};
    std::memcpy (&header, file.data(), sizeof (header));

    for (std::size_t i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment;
        const std::size_t at = header.e_phoff + i * sizeof (segment);
        // Gives up when a program header would lie past the end of the file.
        if (at + sizeof (segment) > file.size())
            return {};
        std::memcpy (&segment, file.data() + at, sizeof (segment));
        if (segment.p_type != PT_NOTE)
            continue;

        // Note fields are padded to the segment's alignment, which is 8 or else 4. With 4, a name
        // size of 5 pads to 8.
        const std::size_t align = segment.p_align == 8 ? 8 : 4;
        auto pad = [align] (std::size_t n) { return (n + align - 1) & ~(align - 1); };
        for (std::size_t note = segment.p_offset; note + sizeof (Elf64_Nhdr) <= segment.p_offset + segment.p_filesz;)
        {
            Elf64_Nhdr note_header;
            std::memcpy (&note_header, file.data() + note, sizeof (note_header));
            const std::size_t name = note + sizeof (note_header);
            const std::size_t desc = name + pad (note_header.n_namesz);
            // Matches the note type and the four-byte name, including its terminating zero, then
            // returns the descriptor bytes.
            if (note_header.n_type == NT_GNU_BUILD_ID && std::memcmp (file.data() + name, "GNU", 4) == 0)
                return { file.begin() + static_cast<long> (desc),
                         file.begin() + static_cast<long> (desc + note_header.n_descsz) };
            // Advances past the padded descriptor to the next note header.
            note = desc + pad (note_header.n_descsz);
        }
    }
    return {};
}
} // namespace kx::crash::testing
