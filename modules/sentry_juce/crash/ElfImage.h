#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::crash
{
// What a minidump needs to know of one loaded ELF image.
struct ElfImage
{
    static constexpr std::size_t max_build_id_size = 64;

    std::uintptr_t base = 0; // where the ELF header is mapped
    std::size_t size = 0;    // from the lowest to the end of the highest loaded segment
    std::uint8_t build_id[max_build_id_size] {};
    std::size_t build_id_size = 0;
};

// Copies size bytes from address; returns the bytes copied.
using MemoryReader = std::size_t (*) (std::uintptr_t address, void* destination, std::size_t size);

// Reads the ELF and program headers of an image loaded at header_address and its GNU build
// id note. With a reader that cannot fault this is safe inside a signal handler.
bool describe_elf_image (std::uintptr_t header_address, MemoryReader read, ElfImage& image) noexcept;
} // namespace kx::crash
