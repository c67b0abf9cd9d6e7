#include "SentryModules.h"

#include <elf.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kx::sentry
{
namespace
{
// Copies bytes of our own address space without faulting on unmapped or unreadable pages.
bool read_own_memory (std::uintptr_t address, void* target, std::size_t size)
{
    iovec local { target, size };
    iovec remote { reinterpret_cast<void*> (address), size };
    return ::process_vm_readv (::getpid(), &local, 1, &remote, 1, 0) == (ssize_t) size;
}

std::string to_hex (const unsigned char* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve (size * 2);
    for (std::size_t i = 0; i < size; ++i)
    {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

std::string hex_address (std::uintptr_t address)
{
    char text[32];
    std::snprintf (text, sizeof (text), "0x%" PRIxPTR, address);
    return text;
}

bool find_build_id_in_notes (const unsigned char* notes, std::size_t size, std::vector<unsigned char>& build_id)
{
    std::size_t position = 0;
    const auto align4 = [] (std::size_t n) { return (n + 3) & ~std::size_t (3); };

    while (position + sizeof (Elf64_Nhdr) <= size)
    {
        Elf64_Nhdr header;
        std::memcpy (&header, notes + position, sizeof (header));
        position += sizeof (header);

        const auto name_size = align4 (header.n_namesz);
        const auto desc_size = align4 (header.n_descsz);
        if (name_size > size - position || desc_size > size - position - name_size)
            return false;

        const auto* name = notes + position;
        const auto* desc = notes + position + name_size;

        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp (name, "GNU", 4) == 0)
        {
            build_id.assign (desc, desc + header.n_descsz);
            return true;
        }

        position += name_size + desc_size;
    }
    return false;
}

// Reads the ELF header mapped at the image's start; false when it is not a 64-bit ELF image.
bool read_build_id (std::uintptr_t image_start, std::vector<unsigned char>& build_id)
{
    Elf64_Ehdr header;
    if (! read_own_memory (image_start, &header, sizeof (header)))
        return false;

    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;

    if (header.e_phentsize != sizeof (Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > 256)
        return true;

    std::vector<Elf64_Phdr> program_headers (header.e_phnum);
    if (! read_own_memory (
            image_start + header.e_phoff, program_headers.data(), program_headers.size() * sizeof (Elf64_Phdr)))
        return true;

    std::uintptr_t lowest_load = UINTPTR_MAX;
    for (const auto& ph : program_headers)
        if (ph.p_type == PT_LOAD)
            lowest_load = std::min<std::uintptr_t> (lowest_load, ph.p_vaddr & ~std::uintptr_t (0xfff));

    if (lowest_load == UINTPTR_MAX)
        return true;

    const auto load_bias = image_start - lowest_load;

    for (const auto& ph : program_headers)
    {
        if (ph.p_type != PT_NOTE || ph.p_memsz == 0 || ph.p_memsz > 65536)
            continue;

        std::vector<unsigned char> notes (ph.p_memsz);
        if (read_own_memory (load_bias + ph.p_vaddr, notes.data(), notes.size()) &&
            find_build_id_in_notes (notes.data(), notes.size(), build_id))
            return true;
    }
    return true;
}

struct Image
{
    std::uintptr_t begin = 0, end = 0;
    std::string path;
    std::vector<unsigned char> build_id;
};
} // namespace

bool parse_maps_line (const std::string& line, MemoryMapping& mapping)
{
    std::istringstream stream (line);
    std::string range, device;
    mapping.path.clear();
    unsigned long long inode = 0;

    if (! (stream >> range >> mapping.permissions >> std::hex >> mapping.offset >> device >> std::dec >> inode))
        return false;

    const auto dash = range.find ('-');
    if (dash == std::string::npos)
        return false;

    try
    {
        mapping.begin = (std::uintptr_t) std::stoull (range.substr (0, dash), nullptr, 16);
        mapping.end = (std::uintptr_t) std::stoull (range.substr (dash + 1), nullptr, 16);
    }
    catch (const std::exception&)
    {
        return false;
    }

    std::getline (stream >> std::ws, mapping.path);
    return mapping.end > mapping.begin;
}

std::string debug_id_from_build_id (const std::vector<unsigned char>& build_id)
{
    unsigned char guid[16] {};
    std::memcpy (guid, build_id.data(), std::min<std::size_t> (build_id.size(), 16));

    // The first three fields of a GUID are stored little-endian.
    std::swap (guid[0], guid[3]);
    std::swap (guid[1], guid[2]);
    std::swap (guid[4], guid[5]);
    std::swap (guid[6], guid[7]);

    const auto hex = to_hex (guid, 16);
    return hex.substr (0, 8) + "-" + hex.substr (8, 4) + "-" + hex.substr (12, 4) + "-" + hex.substr (16, 4) + "-" +
           hex.substr (20);
}

nlohmann::ordered_json list_loaded_modules()
{
    std::ifstream maps ("/proc/self/maps");
    std::vector<Image> images;

    for (std::string line; std::getline (maps, line);)
    {
        MemoryMapping mapping;
        if (! parse_maps_line (line, mapping) || mapping.path.empty() || mapping.path.front() != '/')
            continue;

        if (! images.empty() && images.back().path == mapping.path && mapping.offset != 0)
        {
            images.back().end = std::max (images.back().end, mapping.end);
            continue;
        }

        if (mapping.offset != 0)
            continue;

        Image image { mapping.begin, mapping.end, mapping.path, {} };
        if (read_build_id (image.begin, image.build_id))
            images.push_back (std::move (image));
    }

    auto list = nlohmann::ordered_json::array();
    for (const auto& image : images)
    {
        nlohmann::ordered_json entry;
        entry["type"] = "elf";
        entry["code_file"] = image.path;
        entry["image_addr"] = hex_address (image.begin);
        entry["image_size"] = (std::uint64_t) (image.end - image.begin);
        if (! image.build_id.empty())
        {
            entry["code_id"] = to_hex (image.build_id.data(), image.build_id.size());
            entry["debug_id"] = debug_id_from_build_id (image.build_id);
        }
        list.push_back (std::move (entry));
    }
    return list;
}
} // namespace kx::sentry
