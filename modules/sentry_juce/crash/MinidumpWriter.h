#pragma once

#include "ElfImage.h"
#include "ExceptionHandler.h"
#include "MappedMemory.h"
#include "ThreadCapture.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx::crash
{
// Writes a minidump of the crashed process: system info, every thread's registers and stack
// (the crashing thread first), the exception, the loaded modules with their build ids,
// /proc/self/status and maps.
// Everything that is unsafe to gather in a signal handler is gathered at creation.
class MinidumpWriter
{
public:
    MinidumpWriter();

    bool is_ready() const noexcept
    {
        return image_memory.is_valid() && module_memory.is_valid() && thread_memory.is_valid();
    }

    // Async-signal-safe: builds the file in the reserved memory and writes it with one write.
    // other_threads: the registers of the process's other threads (stopped meanwhile).
    bool write (const char* path,
                const CrashContext& crash,
                const ThreadRegisters* other_threads = nullptr,
                std::size_t other_thread_count = 0) noexcept;

    // A loaded module, as the crash path sees it.
    struct LoadedModule
    {
        ElfImage image;
        const char* path = nullptr;
        std::size_t path_length = 0;
    };

    static constexpr std::size_t max_modules = 4096;
    static constexpr std::size_t max_stack_bytes = 256 * 1024;       // the crashing thread
    static constexpr std::size_t max_other_stack_bytes = 128 * 1024; // each other thread
    static constexpr std::size_t max_maps_bytes = 2 * 1024 * 1024;
    static constexpr std::size_t max_status_bytes = 16 * 1024;
    static constexpr std::size_t image_capacity = 64 * 1024 * 1024; // reserved; touched as used

private:
    struct SystemFacts
    {
        std::uint16_t processor_level = 0;
        std::uint16_t processor_revision = 0;
        std::uint8_t number_of_processors = 0;
        std::uint32_t major_version = 0, minor_version = 0, build_number = 0;
        char vendor_id[12] {};
        std::uint32_t version_information = 0, feature_information = 0, amd_extended_features = 0;
        char description[256] {}; // kernel release and version
    };

    struct InstalledModule
    {
        ElfImage image;
        std::string path;
    };

    void collect_system_facts();
    void collect_installed_modules();

    MappedMemory image_memory;
    MappedMemory module_memory;
    MappedMemory thread_memory;
    SystemFacts facts;
    std::vector<InstalledModule> installed_modules; // read-only after creation
};
} // namespace kx::crash
