#include "ModuleFilter.h"

#include "SignalSafe.h"

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <libunwind.h>
#include <link.h>

#include <mutex>

namespace kx::crash
{
namespace
{
// A corrupt stack can make the unwinder go round in circles.
constexpr int max_frames = 512;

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

// libunwind sets itself up lazily (taking locks) and by default caches unwind tables behind a
// lock: do the set-up now and switch the cache off, so a walk in a signal handler takes neither.
void prepare_unwinder()
{
    static std::once_flag prepared;
    std::call_once (prepared,
                    []
                    {
                        unw_set_caching_policy (unw_local_addr_space, UNW_CACHE_NONE);
                        unw_context_t context;
                        unw_cursor_t cursor;
                        if (unw_getcontext (&context) == 0 && unw_init_local (&cursor, &context) == 0)
                            unw_step (&cursor);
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
    if (! is_known())
        return true;

    // libunwind only reads the context; its interface just is not const.
    auto* registers = const_cast<unw_context_t*> (reinterpret_cast<const unw_context_t*> (&context));
    unw_cursor_t cursor;
    if (unw_init_local2 (&cursor, registers, UNW_INIT_SIGNAL_FRAME) < 0)
        return true;

    for (int frame = 0; frame < max_frames; ++frame)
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
    }
    return false;
}
} // namespace kx::crash
