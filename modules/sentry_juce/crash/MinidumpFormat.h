/*
 * Declares the constants and packed structures that the writer lays into its dump image. The
 * header points at a stream directory, and each directory entry gives a stream's type and its size
 * and file offset (an RVA). The records below describe threads, modules, system info, the
 * exception and an AMD64 register context. Four-byte packing and the static_asserts at the end fix
 * each structure at the byte size readers expect, so a changed field shows up at compile time
 * instead of as an unreadable file.
 */
#pragma once

#include <cstdint>

// The MDMP file layout: little-endian structures packed to four bytes, as readers expect them.
namespace kx::crash::minidump
{
constexpr std::uint32_t signature = 0x504d444d; // "MDMP"
constexpr std::uint32_t version = 0xa793;

// Values written into Directory::stream_type; the two large ones are the Linux streams that carry
// the raw text of /proc/self/status and /proc/self/maps.
enum StreamType : std::uint32_t
{
    thread_list_stream = 3,
    module_list_stream = 4,
    memory_list_stream = 5,
    exception_stream = 6,
    system_info_stream = 7,
    linux_proc_status_stream = 0x47670004,
    linux_maps_stream = 0x47670009
};

constexpr std::uint16_t processor_architecture_amd64 = 9;
constexpr std::uint32_t platform_linux = 0x8201;
constexpr std::uint32_t context_amd64_full = 0x0010000f;    // AMD64 | control | integer | segments | floating point
constexpr std::uint32_t codeview_elf_build_id = 0x4c457042; // "BpEL"

#pragma pack(push, 4)

// stream_directory_rva points at number_of_streams Directory entries; the writer leaves checksum
// and flags at zero.
struct Header
{
    std::uint32_t signature;
    std::uint32_t version;
    std::uint32_t number_of_streams;
    std::uint32_t stream_directory_rva;
    std::uint32_t checksum;
    std::uint32_t time_date_stamp;
    std::uint64_t flags;
};

// An RVA is a byte offset from the start of the file; the writer uses 0 as "absent" because the
// header occupies offset 0.
struct Location
{
    std::uint32_t data_size;
    std::uint32_t rva;
};

struct Directory
{
    std::uint32_t stream_type;
    Location location;
};

struct MemoryDescriptor
{
    std::uint64_t start_of_memory_range;
    Location memory;
};

// One entry of the thread list: stack points at the thread's copied stack bytes and context at its
// ContextAmd64 elsewhere in the file.
struct Thread
{
    std::uint32_t thread_id;
    std::uint32_t suspend_count;
    std::uint32_t priority_class;
    std::uint32_t priority;
    std::uint64_t environment_block;
    MemoryDescriptor stack;
    Location context;
};

struct FixedFileInfo
{
    std::uint32_t fields[13];
};

// Packing matters here: with natural alignment reserved0 would move from offset 92 to 96 and the
// struct would grow from 108 to 112 bytes.
struct Module
{
    std::uint64_t base_of_image;
    std::uint32_t size_of_image;
    std::uint32_t checksum;
    std::uint32_t time_date_stamp;
    std::uint32_t module_name_rva;
    FixedFileInfo version_info;
    Location cv_record;
    Location misc_record;
    std::uint64_t reserved0;
    std::uint64_t reserved1;
};

struct X86CpuInfo
{
    char vendor_id[12];
    std::uint32_t version_information;
    std::uint32_t feature_information;
    std::uint32_t amd_extended_cpu_features;
};

struct SystemInfo
{
    std::uint16_t processor_architecture;
    std::uint16_t processor_level;
    std::uint16_t processor_revision;
    std::uint8_t number_of_processors;
    std::uint8_t product_type;
    std::uint32_t major_version;
    std::uint32_t minor_version;
    std::uint32_t build_number;
    std::uint32_t platform_id;
    std::uint32_t csd_version_rva;
    std::uint16_t suite_mask;
    std::uint16_t reserved2;
    X86CpuInfo cpu;
};

// The writer stores the signal number in exception_code and the signal code in exception_flags.
struct ExceptionRecord
{
    std::uint32_t exception_code;
    std::uint32_t exception_flags;
    std::uint64_t exception_record;
    std::uint64_t exception_address;
    std::uint32_t number_parameters;
    std::uint32_t unused_alignment;
    std::uint64_t exception_information[15];
};

// thread_context repeats the Location of the crashing thread's context from the thread list.
struct ExceptionStream
{
    std::uint32_t thread_id;
    std::uint32_t unused_alignment;
    ExceptionRecord exception_record;
    Location thread_context;
};

// context_flags tells readers which register groups are filled; float_save takes the 512-byte
// FXSAVE image, and mx_csr is copied out of it.
struct ContextAmd64
{
    std::uint64_t home[6];
    std::uint32_t context_flags;
    std::uint32_t mx_csr;
    std::uint16_t cs, ds, es, fs, gs, ss;
    std::uint32_t eflags;
    std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint8_t float_save[512]; // the FXSAVE image
    std::uint8_t vector_register[26 * 16];
    std::uint64_t vector_control;
    std::uint64_t debug_control;
    std::uint64_t last_branch_to_rip;
    std::uint64_t last_branch_from_rip;
    std::uint64_t last_exception_to_rip;
    std::uint64_t last_exception_from_rip;
};

#pragma pack(pop)

// E.g. Header is six 32-bit fields plus one 64-bit field: 24 + 8 = 32 bytes.
static_assert (sizeof (Header) == 32);
static_assert (sizeof (Directory) == 12);
static_assert (sizeof (MemoryDescriptor) == 16);
static_assert (sizeof (Thread) == 48);
static_assert (sizeof (Module) == 108);
static_assert (sizeof (SystemInfo) == 56);
static_assert (sizeof (ExceptionStream) == 168);
static_assert (sizeof (ContextAmd64) == 1232);
} // namespace kx::crash::minidump
