#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kx::sentry
{
// One line of /proc/self/maps.
struct MemoryMapping
{
    std::uintptr_t begin = 0, end = 0;
    std::uint64_t offset = 0;
    std::string permissions;
    std::string path;
};

bool parse_maps_line (const std::string& line, MemoryMapping& mapping);

// The debug identifier the crash-report service matches symbols by: the first 16 bytes of the
// GNU build id read as a little-endian GUID.
std::string debug_id_from_build_id (const std::vector<unsigned char>& build_id);

// Every ELF file mapped into the process, as "debug_meta" images: type, code_file, image_addr,
// image_size, code_id and debug_id (when the file has a build id). Reads /proc/self/maps and the
// mapped headers, never the loader's lists, so a thread that crashed inside the loader cannot block it.
nlohmann::ordered_json list_loaded_modules();
} // namespace kx::sentry
