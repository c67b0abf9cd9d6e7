#include "ModuleFilter.h"

#include "SignalSafe.h"
#include "StackRange.h"

#include <dlfcn.h>
#include <libunwind.h> // the generic interface: the walk runs on an address space of our own
#include <link.h>

#include <cstring>
#include <mutex>

extern "C" int
_Ux86_64_dwarf_search_unwind_table (unw_addr_space_t, unw_word_t, unw_dyn_info_t*, unw_proc_info_t*, int, void*);

namespace kx::crash
{
namespace
{
// Without a stack mapping to bound the walk (no /proc): how far above the crashing stack
// pointer a frame may lie.
constexpr std::uintptr_t fallback_stack_bound = 64 * 1024 * 1024;

struct Search
{
    std::uintptr_t address = 0;
    std::uintptr_t begin[ModuleFilter::max_ranges] {};
    std::uintptr_t end[ModuleFilter::max_ranges] {};
    std::size_t count = 0;
};

bool segment_contains (const dl_phdr_info& info, const ElfW (Phdr) & segment, std::uintptr_t address)
{
    const std::uintptr_t begin = info.dlpi_addr + segment.p_vaddr;
    return segment.p_type == PT_LOAD && begin <= address && address < begin + segment.p_memsz;
}

int collect_executable_ranges (dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<Search*> (data);

    bool is_owner = false;
    for (int i = 0; i < info->dlpi_phnum && ! is_owner; ++i)
        is_owner = segment_contains (*info, info->dlpi_phdr[i], search.address);
    if (! is_owner)
        return 0;

    for (int i = 0; i < info->dlpi_phnum && search.count < ModuleFilter::max_ranges; ++i)
    {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
            continue;
        search.begin[search.count] = info->dlpi_addr + segment.p_vaddr;
        search.end[search.count] = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
        ++search.count;
    }
    return 1;
}

//==============================================================================
// The stack walk never asks the dynamic loader: libunwind's own walk of this process looks up
// every frame's unwind table with dl_iterate_phdr, which takes the loader's lock. Instead the
// code ranges and unwind tables (.eh_frame_hdr search tables) of all modules are recorded
// when the filter is made, and the walk runs on a private libunwind address space whose
// accessors look up that record and read memory without faulting.
struct UnwindTable
{
    std::uintptr_t code_begin = 0, code_end = 0;
    std::uintptr_t header = 0; // .eh_frame_hdr: the base of the table's offsets
    std::uintptr_t table = 0;  // the sorted (code offset, FDE offset) pairs
    std::size_t entries = 0;
};

constexpr std::size_t max_unwind_tables = 2048;
UnwindTable unwind_tables[max_unwind_tables];
std::size_t unwind_table_count = 0;
unw_addr_space_t private_space = nullptr;

constexpr std::uint8_t eh_pe_udata4 = 0x03, eh_pe_sdata4 = 0x0b, eh_pe_datarel = 0x30;

bool is_four_byte_encoding (std::uint8_t encoding)
{
    return (encoding & 0x0f) == eh_pe_udata4 || (encoding & 0x0f) == eh_pe_sdata4;
}

// Header: version 1, then the encodings of the .eh_frame pointer, the entry count and the
// table. Only the layout every GNU linker writes is taken (4-byte values, datarel table).
bool read_search_table (std::uintptr_t header, UnwindTable& table)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*> (header);
    if (bytes[0] != 1 || ! is_four_byte_encoding (bytes[1]) || (bytes[2] != eh_pe_udata4 && bytes[2] != eh_pe_sdata4) ||
        bytes[3] != (eh_pe_datarel | eh_pe_sdata4))
        return false;

    std::uint32_t entries = 0;
    std::memcpy (&entries, bytes + 8, sizeof (entries));
    table.header = header;
    table.table = header + 12;
    table.entries = entries;
    return entries > 0;
}

int record_unwind_tables (dl_phdr_info* info, std::size_t, void*)
{
    std::uintptr_t header = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_GNU_EH_FRAME)
            header = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;

    UnwindTable table;
    if (header == 0 || ! read_search_table (header, table))
        return 0;

    for (int i = 0; i < info->dlpi_phnum && unwind_table_count < max_unwind_tables; ++i)
    {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
            continue;
        table.code_begin = info->dlpi_addr + segment.p_vaddr;
        table.code_end = table.code_begin + segment.p_memsz;
        unwind_tables[unwind_table_count++] = table;
    }
    return 0;
}

const UnwindTable* find_unwind_table (std::uintptr_t address) noexcept
{
    for (std::size_t i = 0; i < unwind_table_count; ++i)
        if (unwind_tables[i].code_begin <= address && address < unwind_tables[i].code_end)
            return &unwind_tables[i];
    return nullptr;
}

// What the accessors read the registers from: the crashing thread's signal context.
struct WalkState
{
    const ucontext_t* context = nullptr;
};

int find_proc_info (unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* info, int need_unwind_info, void* arg)
{
    const UnwindTable* table = find_unwind_table (ip);
    if (table == nullptr)
        return -UNW_ENOINFO;

    unw_dyn_info_t description {};
    description.start_ip = table->code_begin;
    description.end_ip = table->code_end;
    description.format = UNW_INFO_FORMAT_REMOTE_TABLE;
    description.u.rti.segbase = table->header;
    description.u.rti.table_data = table->table;
    description.u.rti.table_len = table->entries * 2 * sizeof (std::int32_t) / sizeof (unw_word_t);
    return _Ux86_64_dwarf_search_unwind_table (space, ip, &description, info, need_unwind_info, arg);
}

// The unwind description lives in libunwind's own pool: one walk per crash may keep it.
void put_unwind_info (unw_addr_space_t, unw_proc_info_t*, void*) {}

int get_dyn_info_list_addr (unw_addr_space_t, unw_word_t*, void*)
{
    return -UNW_ENOINFO;
}

// The walk reads the stack and the unwind tables a word at a time: whole pages are copied
// (one system call each) and kept for the next words. Static, not on the handler's stack;
// one walk runs at a time (the handler lets one thread report).
struct PageCache
{
    static constexpr std::size_t page_size = 4096;
    static constexpr std::size_t slots = 8;

    struct Slot
    {
        std::uintptr_t page = 0;
        std::size_t valid = 0; // readable bytes from the page's start
        alignas (8) unsigned char bytes[page_size];
    };

    Slot slot[slots];
    std::size_t next = 0;

    void clear() noexcept
    {
        for (auto& entry : slot)
            entry.valid = 0;
    }

    bool read_word (std::uintptr_t address, unw_word_t& value) noexcept
    {
        const std::uintptr_t page = address & ~(page_size - 1);
        const std::size_t offset = address - page;
        if (offset + sizeof (value) > page_size) // straddles two pages: rare, read directly
            return signal_safe::read_memory (address, &value, sizeof (value)) == sizeof (value);

        Slot* found = nullptr;
        for (auto& entry : slot)
            if (entry.valid > 0 && entry.page == page)
                found = &entry;
        if (found == nullptr)
        {
            found = &slot[next];
            next = (next + 1) % slots;
            found->page = page;
            found->valid = signal_safe::read_memory (page, found->bytes, page_size);
        }
        if (offset + sizeof (value) > found->valid)
            return false;
        std::memcpy (&value, found->bytes + offset, sizeof (value));
        return true;
    }
};

PageCache page_cache;

int access_mem (unw_addr_space_t, unw_word_t address, unw_word_t* value, int write, void*)
{
    if (write != 0)
        return -UNW_EINVAL;
    return page_cache.read_word (address, *value) ? 0 : -UNW_EINVAL;
}

int greg_index (unw_regnum_t reg)
{
    switch (reg)
    {
        case UNW_X86_64_RAX:
            return REG_RAX;
        case UNW_X86_64_RDX:
            return REG_RDX;
        case UNW_X86_64_RCX:
            return REG_RCX;
        case UNW_X86_64_RBX:
            return REG_RBX;
        case UNW_X86_64_RSI:
            return REG_RSI;
        case UNW_X86_64_RDI:
            return REG_RDI;
        case UNW_X86_64_RBP:
            return REG_RBP;
        case UNW_X86_64_RSP:
            return REG_RSP;
        case UNW_X86_64_R8:
            return REG_R8;
        case UNW_X86_64_R9:
            return REG_R9;
        case UNW_X86_64_R10:
            return REG_R10;
        case UNW_X86_64_R11:
            return REG_R11;
        case UNW_X86_64_R12:
            return REG_R12;
        case UNW_X86_64_R13:
            return REG_R13;
        case UNW_X86_64_R14:
            return REG_R14;
        case UNW_X86_64_R15:
            return REG_R15;
        case UNW_X86_64_RIP:
            return REG_RIP;
        default:
            return -1;
    }
}

int access_reg (unw_addr_space_t, unw_regnum_t reg, unw_word_t* value, int write, void* arg)
{
    const auto* state = static_cast<const WalkState*> (arg);
    const int index = greg_index (reg);
    if (write != 0 || index < 0 || state == nullptr || state->context == nullptr)
        return -UNW_EBADREG;
    *value = static_cast<unw_word_t> (state->context->uc_mcontext.gregs[index]);
    return 0;
}

int access_fpreg (unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*)
{
    return -UNW_EBADREG;
}

int resume (unw_addr_space_t, unw_cursor_t*, void*)
{
    return -UNW_EINVAL;
}

int get_proc_name (unw_addr_space_t, unw_word_t, char*, std::size_t, unw_word_t*, void*)
{
    return -UNW_ENOINFO;
}

// Records the tables and makes the address space; one walk here lets libunwind finish its
// own lazy set-up (which takes locks) before any crash.
void prepare_unwinder()
{
    static std::once_flag prepared;
    std::call_once (prepared,
                    []
                    {
                        dl_iterate_phdr (record_unwind_tables, nullptr);

                        static unw_accessors_t accessors {};
                        accessors.find_proc_info = find_proc_info;
                        accessors.put_unwind_info = put_unwind_info;
                        accessors.get_dyn_info_list_addr = get_dyn_info_list_addr;
                        accessors.access_mem = access_mem;
                        accessors.access_reg = access_reg;
                        accessors.access_fpreg = access_fpreg;
                        accessors.resume = resume;
                        accessors.get_proc_name = get_proc_name;
                        private_space = unw_create_addr_space (&accessors, 0);
                        if (private_space == nullptr)
                            return;
                        unw_set_caching_policy (private_space, UNW_CACHE_NONE);

                        ucontext_t here {};
                        if (getcontext (&here) == 0)
                        {
                            WalkState state { &here };
                            unw_cursor_t cursor;
                            if (unw_init_remote (&cursor, private_space, &state) == 0)
                                for (int frame = 0; frame < 4 && unw_step (&cursor) > 0; ++frame)
                                {
                                }
                        }
                    });
}

// A call through a null function pointer leaves nothing to unwind from but the return
// address on top of the stack.
bool called_null_from (const ModuleFilter& filter, const ucontext_t& context) noexcept
{
    std::uintptr_t return_address = 0;
    const auto stack_pointer = static_cast<std::uintptr_t> (context.uc_mcontext.gregs[REG_RSP]);
    return signal_safe::read_memory (stack_pointer, &return_address, sizeof (return_address)) ==
               sizeof (return_address) &&
           return_address != 0 && filter.contains (return_address - 1);
}
} // namespace

ModuleFilter ModuleFilter::for_module_containing (const void* code_address)
{
    prepare_unwinder();

    ModuleFilter filter;
    Dl_info info {};
    if (code_address == nullptr || dladdr (code_address, &info) == 0 || info.dli_fbase == nullptr)
        return filter;

    Search search;
    search.address = reinterpret_cast<std::uintptr_t> (code_address);
    dl_iterate_phdr (collect_executable_ranges, &search);

    for (std::size_t i = 0; i < search.count; ++i)
        filter.ranges[i] = { search.begin[i], search.end[i] };
    filter.num_ranges = search.count;
    return filter;
}

bool ModuleFilter::contains (std::uintptr_t address) const noexcept
{
    for (std::size_t i = 0; i < num_ranges; ++i)
        if (ranges[i].begin <= address && address < ranges[i].end)
            return true;
    return false;
}

bool ModuleFilter::stack_touches_module (const ucontext_t& context) const noexcept
{
    if (! is_known() || private_space == nullptr)
        return true;

    page_cache.clear(); // memory may have changed since the last walk
    WalkState state { &context };
    unw_cursor_t cursor;
    if (unw_init_remote (&cursor, private_space, &state) < 0)
        return true;

    // As far as the stack goes: every step must move up the stack and stay inside it, so a
    // corrupt stack cannot make the walk go round in circles.
    const auto crash_stack_pointer = static_cast<std::uintptr_t> (context.uc_mcontext.gregs[REG_RSP]);
    std::uintptr_t stack_low = 0, stack_high = 0;
    if (! find_stack_range (crash_stack_pointer, stack_low, stack_high))
        stack_high = crash_stack_pointer + fallback_stack_bound;

    std::uintptr_t previous_stack_pointer = crash_stack_pointer > 0 ? crash_stack_pointer - 1 : 0;
    for (int frame = 0;; ++frame)
    {
        unw_word_t ip = 0;
        if (unw_get_reg (&cursor, UNW_REG_IP, &ip) < 0)
            return frame == 0;

        if (frame == 0 && ip == 0 && called_null_from (*this, context))
            return true;

        // Caller frames hold return addresses: the call itself is the byte before.
        if (contains (ip) || (frame > 0 && contains (ip - 1)))
            return true;

        if (unw_step (&cursor) <= 0)
            return false;

        unw_word_t stack_pointer = 0;
        if (unw_get_reg (&cursor, UNW_REG_SP, &stack_pointer) < 0 || stack_pointer <= previous_stack_pointer ||
            stack_pointer >= stack_high)
            return false;
        previous_stack_pointer = stack_pointer;
    }
}
} // namespace kx::crash
