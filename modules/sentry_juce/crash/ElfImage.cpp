#include "ElfImage.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace kx::crash
{
namespace
{
constexpr std::uintptr_t page_mask = 4095;
constexpr std::size_t max_program_headers = 64;
constexpr std::size_t max_note_bytes = 2048;

template <typename T>
bool read_exactly (MemoryReader read, std::uintptr_t address, T* destination, std::size_t count = 1)
{
    return read (address, destination, sizeof (T) * count) == sizeof (T) * count;
}

std::size_t align_up (std::size_t value, std::size_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

bool find_build_id_note (const std::uint8_t* notes, std::size_t size, std::size_t alignment, ElfImage& image)
{
    std::size_t offset = 0;
    while (offset + sizeof (Elf64_Nhdr) <= size)
    {
        Elf64_Nhdr header;
        std::memcpy (&header, notes + offset, sizeof (header));
        const std::size_t name_offset = offset + sizeof (header);
        const std::size_t desc_offset = name_offset + align_up (header.n_namesz, alignment);
        const std::size_t next = desc_offset + align_up (header.n_descsz, alignment);
        if (next > size || next <= offset)
            return false;

        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp (notes + name_offset, "GNU", 4) == 0 && header.n_descsz > 0 &&
            header.n_descsz <= ElfImage::max_build_id_size)
        {
            std::memcpy (image.build_id, notes + desc_offset, header.n_descsz);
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
    image = ElfImage {};

    Elf64_Ehdr header;
    if (! read_exactly (read, header_address, &header) || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof (Elf64_Phdr) || header.e_phnum == 0 ||
        header.e_phnum > max_program_headers)
        return false;

    Elf64_Phdr segments[max_program_headers];
    if (! read_exactly (read, header_address + header.e_phoff, segments, header.e_phnum))
        return false;

    std::uintptr_t lowest = UINTPTR_MAX, highest = 0;
    for (std::size_t i = 0; i < header.e_phnum; ++i)
    {
        if (segments[i].p_type != PT_LOAD)
            continue;
        lowest = std::min<std::uintptr_t> (lowest, segments[i].p_vaddr & ~page_mask);
        highest = std::max<std::uintptr_t> (highest, segments[i].p_vaddr + segments[i].p_memsz);
    }
    if (lowest == UINTPTR_MAX || highest <= lowest)
        return false;

    const std::uintptr_t load_bias = header_address - lowest;
    image.base = header_address;
    image.size = ((highest + page_mask) & ~page_mask) - lowest;

    for (std::size_t i = 0; i < header.e_phnum && image.build_id_size == 0; ++i)
    {
        if (segments[i].p_type != PT_NOTE)
            continue;

        std::uint8_t notes[max_note_bytes];
        const std::size_t wanted = std::min<std::size_t> (segments[i].p_filesz, sizeof (notes));
        const std::size_t got = read (load_bias + segments[i].p_vaddr, notes, wanted);
        find_build_id_note (notes, got, segments[i].p_align == 8 ? 8 : 4, image);
    }
    return true;
}
} // namespace kx::crash
