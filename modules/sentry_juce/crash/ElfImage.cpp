/*
 * Describes a 64-bit ELF image mapped in memory, reading every byte through a caller-supplied
 * reader: a short read counts as failure. The program headers are walked twice. The first pass
 * takes the extent of the PT_LOAD segments to give the base and size. The second scans PT_NOTE
 * segments for a GNU build id until one is found.
 */
#include "ElfImage.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace kx::crash
{
namespace
{
// Headers are read one at a time: this runs inside the signal handler, whose stack is small.
constexpr std::uintptr_t page_mask = 4095;
constexpr std::size_t max_program_headers = 64;
constexpr std::size_t max_note_bytes = 2048;

// Succeeds only when the reader returns the full byte count; count lets it fill an array, such as
// the four name bytes.
template <typename T>
bool read_exactly (MemoryReader read, std::uintptr_t address, T* destination, std::size_t count = 1)
{
    return read (address, destination, sizeof (T) * count) == sizeof (T) * count;
}

// The alignment must be a power of two: align_up(5, 4) is 8, and align_up(8, 4) stays 8.
std::size_t align_up (std::size_t value, std::size_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

bool read_segment (
    MemoryReader read, std::uintptr_t header_address, const Elf64_Ehdr& header, std::size_t index, Elf64_Phdr& segment)
{
    return read_exactly (read, header_address + header.e_phoff + index * sizeof (Elf64_Phdr), &segment);
}

// Each note record is a 12-byte header followed by a padded name and a padded descriptor. With
// namesz 4, descsz 20 and alignment 4, the name is at 12, the descriptor at 16, and the next
// record at 36.
bool find_build_id_note (
    MemoryReader read, std::uintptr_t notes, std::size_t size, std::size_t alignment, ElfImage& image)
{
    std::size_t offset = 0;
    while (offset + sizeof (Elf64_Nhdr) <= size)
    {
        Elf64_Nhdr header;
        if (! read_exactly (read, notes + offset, &header))
            return false;
        const std::size_t name_offset = offset + sizeof (header);
        const std::size_t desc_offset = name_offset + align_up (header.n_namesz, alignment);
        const std::size_t next = desc_offset + align_up (header.n_descsz, alignment);
        // A record that reaches past the scanned size ends the search.
        if (next > size || next <= offset)
            return false;

        char name[4];
        // "GNU" with its terminator is exactly four bytes, and the comparison includes that
        // terminator. The descriptor must fit build_id.
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            read_exactly (read, notes + name_offset, name, 4) && std::memcmp (name, "GNU", 4) == 0 &&
            header.n_descsz > 0 && header.n_descsz <= ElfImage::max_build_id_size)
        {
            if (! read_exactly (read, notes + desc_offset, image.build_id, header.n_descsz))
                return false;
            image.build_id_size = header.n_descsz;
            return true;
        }
        offset = next;
    }
    return false;
}
} // namespace

bool describe_elf_image (std::uintptr_t header_address, MemoryReader read, ElfImage& image) noexcept
{
    // Reset first, so a failed call leaves an empty image with build_id_size 0.
    image = ElfImage {};

    Elf64_Ehdr header;
    if (! read_exactly (read, header_address, &header) || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof (Elf64_Phdr) || header.e_phnum == 0 ||
        header.e_phnum > max_program_headers)
        return false;

    std::uintptr_t lowest = UINTPTR_MAX, highest = 0;
    for (std::size_t i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment;
        if (! read_segment (read, header_address, header, i, segment))
            return false;
        if (segment.p_type != PT_LOAD)
            continue;
        // Starts are rounded down to a page, so a p_vaddr of 0x1234 counts as 0x1000.
        lowest = std::min<std::uintptr_t> (lowest, segment.p_vaddr & ~page_mask);
        highest = std::max<std::uintptr_t> (highest, segment.p_vaddr + segment.p_memsz);
    }
    if (lowest == UINTPTR_MAX || highest <= lowest)
        return false;

    // Turns link-time addresses into mapped ones. With lowest 0 and the header at 0x7f0000000000,
    // a note at vaddr 0x2a8 is read from 0x7f00000002a8.
    const std::uintptr_t load_bias = header_address - lowest;
    image.base = header_address;
    // The end is rounded up to a page: with lowest 0 and highest 0x5123, the size is 0x6000.
    image.size = ((highest + page_mask) & ~page_mask) - lowest;

    // An unreadable header is skipped here rather than failing, and the loop stops as soon as a
    // build id is found.
    for (std::size_t i = 0; i < header.e_phnum && image.build_id_size == 0; ++i)
    {
        Elf64_Phdr segment;
        if (! read_segment (read, header_address, header, i, segment) || segment.p_type != PT_NOTE)
            continue;

        // Capped at max_note_bytes, so a large p_filesz cannot prolong the walk. Any alignment
        // other than 8 is treated as 4.
        const std::size_t size = std::min<std::size_t> (segment.p_filesz, max_note_bytes);
        find_build_id_note (read, load_bias + segment.p_vaddr, size, segment.p_align == 8 ? 8 : 4, image);
    }
    return true;
}
} // namespace kx::crash
