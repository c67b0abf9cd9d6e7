/*
 * Builds a minidump of the running process inside memory reserved at construction and writes it to
 * a new file in a single pass. The constructor gathers what write later only copies: CPU and
 * kernel facts and the modules loaded at that time. write lays out the header and a fixed-size
 * directory and copies /proc/self/maps and status. It then finds the modules from the maps,
 * falling back to the constructor's list, and adds each thread's registers and stack, the crashing
 * thread first. It finishes with the system info, thread, memory, exception and module streams.
 * DumpImage hands out offsets in the reserved memory, and a stream that finds no room is left out
 * of the directory rather than failing the dump.
 */
#include "MinidumpWriter.h"

#include "MinidumpFormat.h"
#include "SignalSafe.h"
#include "StackRange.h"

#include <cpuid.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kx::crash
{
namespace
{
using namespace minidump;

// The x86-64 ABI lets a function use these bytes below the stack pointer without moving it, so the
// innermost frame's data may lie there.
constexpr std::size_t red_zone_bytes = 128;
constexpr std::uint64_t uc_sigcontext_ss = 0x2; // the kernel saved SS in the top of CSGSFS
// Matches the seven add_stream calls in write; the directory is reserved at this size before it is
// known which streams fit.
constexpr std::size_t max_streams = 7;
// What the streams after the threads may need: system info, thread and memory lists, the
// exception and the module list with every module's name and build id.
constexpr std::size_t room_after_threads = 8 * 1024 * 1024;

// Bump allocator over the reserved memory that becomes the file. Offset 0 holds the header,
// so 0 doubles as "no room left".
class DumpImage
{
public:
    DumpImage (void* memory, std::size_t capacity) : bytes (static_cast<std::uint8_t*> (memory)), capacity (capacity) {}

    // Rounds used up to alignment, which must be a power of two (used 37 with alignment 16 gives
    // start 48). It zeroes the padding and the block together, so gaps in the file read as zero.
    // It returns 0 when the block would pass capacity or the sum wraps.
    std::uint32_t allocate (std::size_t size, std::size_t alignment = 4) noexcept
    {
        const std::size_t start = (used + alignment - 1) & ~(alignment - 1);
        if (start + size > capacity || start + size < start)
            return 0;
        std::memset (bytes + used, 0, start + size - used);
        used = start + size;
        return static_cast<std::uint32_t> (start);
    }

    // Gives back the unused end of the latest allocation.
    void shrink_to (std::uint32_t rva, std::size_t size) noexcept { used = rva + size; }

    // Copies value's raw bytes at rva with no bounds check; the caller must have allocated that
    // range.
    template <typename T>
    void put (std::uint32_t rva, const T& value) noexcept
    {
        std::memcpy (bytes + rva, &value, sizeof (T));
    }

    std::uint8_t* at (std::uint32_t rva) noexcept { return bytes + rva; }
    std::size_t remaining() const noexcept { return capacity - used; }
    const std::uint8_t* data() const noexcept { return bytes; }
    std::size_t size() const noexcept { return used; }

private:
    std::uint8_t* bytes;
    std::size_t capacity;
    std::size_t used = 0;
};

//==============================================================================
struct MapsLine
{
    std::uintptr_t start = 0, end = 0, offset = 0;
    bool readable = false;
    // Points into the maps text and is not terminated: use it only with path_length.
    const char* path = nullptr;
    std::size_t path_length = 0;
};

// Reads /proc/<pid>/maps text in place: "start-end perms offset dev inode   path".
class MapsReader
{
public:
    MapsReader (const char* text, std::size_t size) : text (text), size (size) {}

    // A line that fails to parse is skipped, not fatal. position always moves past the newline, so
    // a last line without one ends the loop at size + 1.
    bool next (MapsLine& line) noexcept
    {
        while (position < size)
        {
            const std::size_t line_end = find_line_end();
            const bool parsed = parse (position, line_end, line);
            position = line_end + 1;
            if (parsed)
                return true;
        }
        return false;
    }

private:
    std::size_t find_line_end() const noexcept
    {
        std::size_t end = position;
        while (end < size && text[end] != '\n')
            ++end;
        return end;
    }

    static int hex_value (char c) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Accumulates digits until a non-hex character and fails only when none was read: "7f3a-"
    // leaves at on the '-' with value 0x7f3a.
    bool parse_hex (std::size_t& at, std::size_t end, std::uintptr_t& value) const noexcept
    {
        const std::size_t first = at;
        value = 0;
        while (at < end && hex_value (text[at]) >= 0)
            value = (value << 4) | static_cast<std::uintptr_t> (hex_value (text[at++]));
        return at > first;
    }

    void skip_field (std::size_t& at, std::size_t end) const noexcept
    {
        while (at < end && text[at] != ' ')
            ++at;
        while (at < end && text[at] == ' ')
            ++at;
    }

    // Takes start, '-', end, the permissions (only a leading 'r' is kept), offset, device and
    // inode, then the rest as the path. "00400000-00452000 r-xp 00000000 08:02 1234   /usr/bin/x"
    // yields start 0x400000, end 0x452000, readable, offset 0 and path "/usr/bin/x". An anonymous
    // mapping gets an empty path.
    bool parse (std::size_t at, std::size_t end, MapsLine& line) const noexcept
    {
        line = MapsLine {};
        if (! parse_hex (at, end, line.start) || at >= end || text[at++] != '-' || ! parse_hex (at, end, line.end))
            return false;
        while (at < end && text[at] == ' ')
            ++at;
        line.readable = at < end && text[at] == 'r';
        skip_field (at, end); // permissions
        if (! parse_hex (at, end, line.offset))
            return false;
        while (at < end && text[at] == ' ')
            ++at;
        skip_field (at, end); // device
        skip_field (at, end); // inode, then the padding before the path

        line.path = text + at;
        line.path_length = end - at;
        // The kernel appends this to files unlinked while mapped; stripping it leaves the plain
        // path as the module name.
        static constexpr char deleted[] = " (deleted)";
        constexpr std::size_t deleted_length = sizeof (deleted) - 1;
        if (line.path_length > deleted_length &&
            std::memcmp (line.path + line.path_length - deleted_length, deleted, deleted_length) == 0)
            line.path_length -= deleted_length;
        return true;
    }

    const char* text;
    std::size_t size;
    std::size_t position = 0;
};

//==============================================================================
// Writes a MINIDUMP_STRING (UTF-16 with a byte count) from UTF-8 text.
std::uint32_t add_string (DumpImage& dump, const char* utf8, std::size_t length) noexcept
{
    // Sized for the worst case. Each UTF-8 byte yields at most one UTF-16 unit, since a four-byte
    // sequence gives two. The extra two bytes stay zero from allocate as a terminator, which the
    // length prefix does not count.
    const std::uint32_t rva = dump.allocate (sizeof (std::uint32_t) + 2 * length + 2);
    if (rva == 0)
        return 0;

    auto* units = dump.at (rva + sizeof (std::uint32_t));
    std::size_t count = 0;
    auto put_unit = [&] (std::uint32_t unit)
    {
        units[2 * count] = static_cast<std::uint8_t> (unit & 0xff);
        units[2 * count + 1] = static_cast<std::uint8_t> (unit >> 8);
        ++count;
    };

    for (std::size_t i = 0; i < length;)
    {
        const auto lead = static_cast<std::uint8_t> (utf8[i]);
        // Sequence length from the lead byte: 110xxxxx adds one byte, 1110xxxx two and 11110xxx
        // three. A stray continuation byte or 0xf8 and above is marked 4 and rejected below.
        const std::size_t extra = lead < 0x80           ? 0
                                  : (lead >> 5) == 0x6  ? 1
                                  : (lead >> 4) == 0xe  ? 2
                                  : (lead >> 3) == 0x1e ? 3
                                                        : 4;
        std::uint32_t code_point = extra == 0   ? lead
                                   : extra == 1 ? (lead & 0x1fu)
                                   : extra == 2 ? (lead & 0x0fu)
                                                : (lead & 0x07u);
        // A sequence cut off by the end of the text, or holding a byte not of the form 10xxxxxx,
        // becomes one U+FFFD. Only the lead byte is consumed, so the following byte is decoded
        // afresh.
        bool valid = extra < 4 && i + extra < length;
        for (std::size_t k = 1; valid && k <= extra; ++k)
        {
            const auto next = static_cast<std::uint8_t> (utf8[i + k]);
            valid = (next & 0xc0) == 0x80;
            code_point = (code_point << 6) | (next & 0x3fu);
        }
        if (! valid || code_point > 0x10ffff)
        {
            put_unit (0xfffd);
            ++i;
            continue;
        }
        // Above U+FFFF a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving
        // 0xD800|0x3D = 0xD83D and 0xDC00|0x200 = 0xDE00.
        if (code_point >= 0x10000)
        {
            code_point -= 0x10000;
            put_unit (0xd800 | (code_point >> 10));
            put_unit (0xdc00 | (code_point & 0x3ff));
        }
        else
        {
            put_unit (code_point);
        }
        i += extra + 1;
    }

    // The prefix counts bytes, not UTF-16 units.
    dump.put (rva, static_cast<std::uint32_t> (2 * count));
    return rva;
}

// Reads a /proc file straight into the image and hands back the unused tail. A failed or empty
// read returns an empty Location, which add_stream then leaves out.
Location add_proc_file (DumpImage& dump, const char* path, std::size_t limit) noexcept
{
    // Capped at half the remaining room so later streams keep space: with 10 MB left and a 1 MB
    // limit the cap is 1 MB, and with 1 MB left it is 512 KB.
    const std::size_t capacity = std::min (limit, dump.remaining() / 2);
    const std::uint32_t rva = dump.allocate (capacity);
    if (rva == 0)
        return {};

    const auto* text = reinterpret_cast<char*> (dump.at (rva));
    long length = signal_safe::read_file (path, reinterpret_cast<char*> (dump.at (rva)), capacity);

    // A text cut off by the limit keeps whole lines only.
    if (length == static_cast<long> (capacity))
        while (length > 0 && text[length - 1] != '\n')
            --length;

    if (length <= 0)
    {
        // Shrinking to 0 returns the whole block, so a failed read leaves no hole behind.
        dump.shrink_to (rva, 0);
        return {};
    }
    dump.shrink_to (rva, static_cast<std::size_t> (length));
    return { static_cast<std::uint32_t> (length), rva };
}

// The registers of one thread as the kernel saved them for a signal handler.
struct SavedRegisters
{
    const greg_t* gregs = nullptr;
    const void* float_state = nullptr; // FXSAVE image, or null
    // The ucontext's uc_flags word; only the bit that says SS was saved is looked at.
    unsigned long context_flags = 0;
};

// Converts saved registers into a ContextAmd64 placed on a 16-byte boundary. Null gregs still
// yield a context, zero except for its flags, so a thread is never listed without one for lack of
// registers.
Location add_context (DumpImage& dump, const SavedRegisters& saved) noexcept
{
    ContextAmd64 context {};
    context.context_flags = context_amd64_full;

    if (const greg_t* r = saved.gregs)
    {
        context.rax = static_cast<std::uint64_t> (r[REG_RAX]);
        context.rcx = static_cast<std::uint64_t> (r[REG_RCX]);
        context.rdx = static_cast<std::uint64_t> (r[REG_RDX]);
        context.rbx = static_cast<std::uint64_t> (r[REG_RBX]);
        context.rsp = static_cast<std::uint64_t> (r[REG_RSP]);
        context.rbp = static_cast<std::uint64_t> (r[REG_RBP]);
        context.rsi = static_cast<std::uint64_t> (r[REG_RSI]);
        context.rdi = static_cast<std::uint64_t> (r[REG_RDI]);
        context.r8 = static_cast<std::uint64_t> (r[REG_R8]);
        context.r9 = static_cast<std::uint64_t> (r[REG_R9]);
        context.r10 = static_cast<std::uint64_t> (r[REG_R10]);
        context.r11 = static_cast<std::uint64_t> (r[REG_R11]);
        context.r12 = static_cast<std::uint64_t> (r[REG_R12]);
        context.r13 = static_cast<std::uint64_t> (r[REG_R13]);
        context.r14 = static_cast<std::uint64_t> (r[REG_R14]);
        context.r15 = static_cast<std::uint64_t> (r[REG_R15]);
        context.rip = static_cast<std::uint64_t> (r[REG_RIP]);
        context.eflags = static_cast<std::uint32_t> (r[REG_EFL]);

        // REG_CSGSFS packs CS in bits 0-15, GS in 16-31 and FS in 32-47. SS is in 48-63 only when
        // uc_flags says so; otherwise a fixed selector is used.
        const auto segments = static_cast<std::uint64_t> (r[REG_CSGSFS]);
        context.cs = static_cast<std::uint16_t> (segments & 0xffff);
        context.gs = static_cast<std::uint16_t> ((segments >> 16) & 0xffff);
        context.fs = static_cast<std::uint16_t> ((segments >> 32) & 0xffff);
        context.ss = (saved.context_flags & uc_sigcontext_ss) != 0 ? static_cast<std::uint16_t> (segments >> 48)
                                                                   : std::uint16_t { 0x2b };
        if (context.cs == 0)
            context.cs = 0x33; // only the stack and instruction pointers are known

        if (saved.float_state != nullptr)
        {
            std::memcpy (context.float_save, saved.float_state, sizeof (context.float_save));
            // MXCSR sits at byte offset 24 of the FXSAVE image.
            std::memcpy (&context.mx_csr, context.float_save + 24, sizeof (context.mx_csr));
        }
    }

    const std::uint32_t rva = dump.allocate (sizeof (context), 16);
    if (rva == 0)
        return {};
    dump.put (rva, context);
    return { sizeof (context), rva };
}

SavedRegisters registers_of (const CrashContext& crash) noexcept
{
    if (crash.context == nullptr)
        return {};
    return { crash.context->uc_mcontext.gregs, crash.context->uc_mcontext.fpregs, crash.context->uc_flags };
}

// Empty unless the capture recorded full registers or just the stack and instruction pointers; the
// float state is passed on only when the capture flagged it.
SavedRegisters registers_of (const ThreadRegisters& thread) noexcept
{
    if (! thread.has_registers && ! thread.has_stack_and_pc_only)
        return {};
    return { thread.gregs, thread.has_float_state ? thread.float_state : nullptr, thread.context_flags };
}

// The crashing thread's stack from just below the stack pointer (its red zone) up to the
// end of its mapping (from the start of the stack when it overflowed). Without maps the
// readable pages from the stack pointer up are taken.
MemoryDescriptor add_stack (DumpImage& dump,
                            std::uintptr_t stack_pointer,
                            std::size_t max_bytes,
                            const char* maps,
                            std::size_t maps_size) noexcept
{
    // Without a stack pointer there is nothing to locate or copy.
    if (stack_pointer == 0)
        return {};

    std::uintptr_t start = stack_pointer;
    std::uintptr_t end = stack_pointer + max_bytes;
    if (maps != nullptr)
    {
        MapsReader reader (maps, maps_size);
        MapsLine line;
        StackRangeSearch search (stack_pointer);
        // Feeds the lines until add_line returns false; found, get_low and get_high then describe
        // the range that holds the stack pointer.
        while (reader.next (line) && search.add_line (line.start, line.end, line.readable))
        {
        }
        if (! search.found())
            return {};
        // After an overflow the stack pointer lies below the stack: its lowest bytes are the
        // innermost frames.
        start = std::max (search.get_low(), stack_pointer - std::min<std::uintptr_t> (stack_pointer, red_zone_bytes));
        // The min with stack_pointer keeps the subtraction from wrapping below 128. Example: stack
        // pointer 0x7ffd1000 in mapping 0x7ffc0000-0x7ffe0000 with 64 KB allowed gives start
        // 0x7ffd0f80, and end min(0x7ffe0000, 0x7ffe0f80) = 0x7ffe0000.
        end = std::min (search.get_high(), start + max_bytes);
    }
    if (end <= start)
        return {};

    const std::uint32_t rva = dump.allocate (end - start, 16);
    if (rva == 0)
        return {};
    // Only the count read_memory reports as copied is kept; the rest of the block is given back,
    // and a count of 0 drops the stack.
    const std::size_t copied = signal_safe::read_memory (start, dump.at (rva), end - start);
    dump.shrink_to (rva, copied);
    if (copied == 0)
        return {};
    return { start, { static_cast<std::uint32_t> (copied), rva } };
}

// One thread of the dump: its id, its stack bytes and its registers.
struct DumpedThread
{
    std::uint32_t thread_id = 0;
    MemoryDescriptor stack;
    Location context;
};

// A count followed by one 48-byte Thread per entry, on an 8-byte boundary: 3 threads take 4 + 144
// = 148 bytes.
Location add_thread_list (DumpImage& dump, const DumpedThread* threads, std::size_t count) noexcept
{
    const std::size_t size = sizeof (std::uint32_t) + count * sizeof (Thread);
    const std::uint32_t rva = dump.allocate (size, 8);
    if (rva == 0)
        return {};

    dump.put (rva, static_cast<std::uint32_t> (count));
    for (std::size_t i = 0; i < count; ++i)
    {
        Thread thread {};
        thread.thread_id = threads[i].thread_id;
        thread.stack = threads[i].stack;
        thread.context = threads[i].context;
        dump.put (rva + sizeof (std::uint32_t) + static_cast<std::uint32_t> (i * sizeof (Thread)), thread);
    }
    return { static_cast<std::uint32_t> (size), rva };
}

// Every thread's stack bytes: readers find the stacks here.
Location add_memory_list (DumpImage& dump, const DumpedThread* threads, std::size_t count) noexcept
{
    // Only threads whose stack was copied get a descriptor, so this count can be smaller than the
    // thread list's.
    std::uint32_t ranges = 0;
    for (std::size_t i = 0; i < count; ++i)
        ranges += threads[i].stack.memory.data_size > 0 ? 1 : 0;

    const std::size_t size = sizeof (std::uint32_t) + ranges * sizeof (MemoryDescriptor);
    const std::uint32_t rva = dump.allocate (size);
    if (rva == 0)
        return {};

    dump.put (rva, ranges);
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (threads[i].stack.memory.data_size > 0)
            dump.put (rva + sizeof (std::uint32_t) + written++ * static_cast<std::uint32_t> (sizeof (MemoryDescriptor)),
                      threads[i].stack);
    return { static_cast<std::uint32_t> (size), rva };
}

Location add_exception (DumpImage& dump, const CrashContext& crash, const Location& context) noexcept
{
    // Faults carry the address that failed; raised signals (abort) only have the instruction.
    const bool kernel_fault = crash.signal_code > 0 && crash.signal_number != SIGABRT;
    // Without a ucontext the instruction address falls back to 0.
    const std::uint64_t instruction =
        crash.context != nullptr ? static_cast<std::uint64_t> (crash.context->uc_mcontext.gregs[REG_RIP]) : 0;

    ExceptionStream stream {};
    stream.thread_id = static_cast<std::uint32_t> (crash.thread_id);
    stream.exception_record.exception_code = static_cast<std::uint32_t> (crash.signal_number);
    stream.exception_record.exception_flags = static_cast<std::uint32_t> (crash.signal_code);
    stream.exception_record.exception_address =
        kernel_fault ? reinterpret_cast<std::uintptr_t> (crash.fault_address) : instruction;
    stream.thread_context = context;

    const std::uint32_t rva = dump.allocate (sizeof (stream), 8);
    if (rva == 0)
        return {};
    dump.put (rva, stream);
    return { sizeof (stream), rva };
}

// Adapts signal_safe::read_memory to the reader describe_elf_image takes; both the constructor and
// the crash path use it.
std::size_t read_memory_for_elf (std::uintptr_t address, void* destination, std::size_t size)
{
    return signal_safe::read_memory (address, destination, size);
}

// Every ELF file mapped from its start: the modules loaded right now, including those
// loaded after the handler was installed.
std::size_t find_modules_in_maps (const char* maps,
                                  std::size_t maps_size,
                                  MinidumpWriter::LoadedModule* modules,
                                  std::size_t capacity) noexcept
{
    // Only readable mappings at file offset 0 with an absolute path are tried. describe_elf_image,
    // reading from the mapping's start, decides whether it describes an image. A rejected mapping
    // does not advance count, so its slot is reused.
    std::size_t count = 0;
    MapsReader reader (maps, maps_size);
    MapsLine line;
    while (count < capacity && reader.next (line))
    {
        if (line.offset != 0 || ! line.readable || line.path_length == 0 || line.path[0] != '/')
            continue;

        auto& module = modules[count];
        if (! describe_elf_image (line.start, read_memory_for_elf, module.image))
            continue;
        // The path points into the maps text inside the dump image, so it is valid only for the
        // current write.
        module.path = line.path;
        module.path_length = line.path_length;
        ++count;
    }
    return count;
}

Location add_module_list (DumpImage& dump, const MinidumpWriter::LoadedModule* modules, std::size_t count) noexcept
{
    // The whole list is reserved first, before the names and build ids allocated per module. When
    // room runs out midway the loop stops, and the count and size written cover only the finished
    // modules.
    const std::uint32_t rva = dump.allocate (sizeof (std::uint32_t) + count * sizeof (minidump::Module));
    if (rva == 0)
        return {};

    std::uint32_t written = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& source = modules[i];
        const std::uint32_t name_rva = add_string (dump, source.path, source.path_length);
        // The record is the four-byte signature followed by the raw build id: a 20-byte id gives a
        // 24-byte record.
        const std::uint32_t cv_size = static_cast<std::uint32_t> (sizeof (std::uint32_t) + source.image.build_id_size);
        const std::uint32_t cv_rva = source.image.build_id_size > 0 ? dump.allocate (cv_size) : 0;
        if (name_rva == 0 || (source.image.build_id_size > 0 && cv_rva == 0))
            break;

        minidump::Module module {};
        module.base_of_image = source.image.base;
        module.size_of_image = static_cast<std::uint32_t> (source.image.size);
        module.module_name_rva = name_rva;
        if (cv_rva != 0)
        {
            dump.put (cv_rva, codeview_elf_build_id);
            std::memcpy (dump.at (cv_rva + sizeof (std::uint32_t)), source.image.build_id, source.image.build_id_size);
            module.cv_record = { cv_size, cv_rva };
        }
        dump.put (rva + sizeof (std::uint32_t) + written * sizeof (minidump::Module), module);
        ++written;
    }
    dump.put (rva, written);
    return { static_cast<std::uint32_t> (sizeof (std::uint32_t) + written * sizeof (minidump::Module)), rva };
}

// Reads leading digits and one following dot, advancing text: "6.8.0-45" gives 6, 8 and 0 over
// three calls, and a missing part reads as 0.
std::uint32_t parse_version_number (const char*& text) noexcept
{
    std::uint32_t value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + static_cast<std::uint32_t> (*text++ - '0');
    if (*text == '.')
        ++text;
    return value;
}
} // namespace

//==============================================================================
MinidumpWriter::MinidumpWriter()
    : image_memory (image_capacity),
      module_memory (max_modules * sizeof (LoadedModule)),
      thread_memory ((ThreadCapture::max_threads + 1) * sizeof (DumpedThread))
{
    // Gathered once here, so write only copies stored values.
    collect_system_facts();
    collect_installed_modules();
}

void MinidumpWriter::collect_system_facts()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0 returns the vendor string in EBX, EDX and ECX, in that order.
    if (__get_cpuid (0, &eax, &ebx, &ecx, &edx))
    {
        std::memcpy (facts.vendor_id, &ebx, 4);
        std::memcpy (facts.vendor_id + 4, &edx, 4);
        std::memcpy (facts.vendor_id + 8, &ecx, 4);
    }
    if (__get_cpuid (1, &eax, &ebx, &ecx, &edx))
    {
        facts.version_information = eax;
        facts.feature_information = edx;
        // Extended family and model fields apply as CPUID defines them. EAX 0x906EA gives family 6
        // and model 0xE + (0x9 << 4) = 0x9E, so the revision is (0x9E << 8) | 0xA = 0x9E0A.
        unsigned family = (eax >> 8) & 0xf, model = (eax >> 4) & 0xf;
        if (family == 0xf)
            family += (eax >> 20) & 0xff;
        if (family == 0x6 || family >= 0xf)
            model += ((eax >> 16) & 0xf) << 4;
        facts.processor_level = static_cast<std::uint16_t> (family);
        facts.processor_revision = static_cast<std::uint16_t> ((model << 8) | (eax & 0xf));
    }
    if (__get_cpuid (0x80000001, &eax, &ebx, &ecx, &edx))
        facts.amd_extended_features = ebx;

    const long processors = sysconf (_SC_NPROCESSORS_ONLN);
    // The field is one byte, so a 512-CPU machine records 255, and a failed sysconf (-1) records
    // 1.
    facts.number_of_processors = static_cast<std::uint8_t> (std::clamp (processors, 1L, 255L));

    utsname names {};
    if (uname (&names) == 0)
    {
        const char* release = names.release;
        facts.major_version = parse_version_number (release);
        facts.minor_version = parse_version_number (release);
        facts.build_number = parse_version_number (release);

        // Joined as "release version" into the text that write stores as the string at
        // csd_version_rva.
        signal_safe::append_text (facts.description, sizeof (facts.description), names.release);
        signal_safe::append_text (facts.description, sizeof (facts.description), " ");
        signal_safe::append_text (facts.description, sizeof (facts.description), names.version);
    }
}

// Walks the loaded objects at construction with std::string and a vector, which allocate; write
// uses this list only when the maps yield no modules.
void MinidumpWriter::collect_installed_modules()
{
    auto visit = [] (dl_phdr_info* info, std::size_t, void* data) -> int
    {
        auto& self = *static_cast<MinidumpWriter*> (data);

        std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        // The first object dl_iterate_phdr reports is the main program, whose name is empty, so
        // its path comes from /proc/self/exe.
        if (path.empty() && self.installed_modules.empty())
        {
            char exe[4096];
            const ssize_t length = readlink ("/proc/self/exe", exe, sizeof (exe));
            if (length > 0)
                path.assign (exe, static_cast<std::size_t> (length));
        }
        if (path.find ('/') == std::string::npos) // the vDSO has no file
            return 0;

        // The image begins at the lowest PT_LOAD address rounded down to 4096 plus the load bias
        // dlpi_addr: p_vaddr 0x1040 rounds to 0x1000.
        std::uintptr_t lowest = UINTPTR_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_LOAD)
                lowest = std::min<std::uintptr_t> (lowest, info->dlpi_phdr[i].p_vaddr & ~std::uintptr_t { 4095 });
        if (lowest == UINTPTR_MAX)
            return 0;

        InstalledModule module;
        if (describe_elf_image (info->dlpi_addr + lowest, read_memory_for_elf, module.image))
        {
            module.path = std::move (path);
            self.installed_modules.push_back (std::move (module));
        }
        return 0;
    };
    dl_iterate_phdr (visit, this);
}

// Fails when the writer is not ready, the header and directory do not fit, or the file cannot be
// created or fully written. O_EXCL makes an existing file at path a failure rather than
// overwriting it.
bool MinidumpWriter::write (const char* path,
                            const CrashContext& crash,
                            const ThreadRegisters* other_threads,
                            std::size_t other_thread_count) noexcept
{
    if (! is_ready())
        return false;

    DumpImage dump (image_memory.data(), image_memory.size());
    const std::uint32_t header_rva = dump.allocate (sizeof (Header));
    // Checking the directory alone suffices: if it fit, the header allocated before it did too.
    const std::uint32_t directory_rva = dump.allocate (max_streams * sizeof (Directory));
    if (directory_rva == 0)
        return false;

    // The maps come first: they also tell where the stack and the modules are.
    const Location maps = add_proc_file (dump, "/proc/self/maps", max_maps_bytes);
    const Location status = add_proc_file (dump, "/proc/self/status", max_status_bytes);
    const char* maps_text = maps.data_size > 0 ? reinterpret_cast<const char*> (dump.at (maps.rva)) : nullptr;

    auto* modules = static_cast<LoadedModule*> (module_memory.data());
    std::size_t module_count =
        maps_text != nullptr ? find_modules_in_maps (maps_text, maps.data_size, modules, max_modules) : 0;
    // The constructor's list is used only when the maps gave no module at all, e.g. when
    // /proc/self/maps could not be read.
    if (module_count == 0)
    {
        for (const auto& installed : installed_modules)
        {
            if (module_count == max_modules)
                break;
            modules[module_count++] = { installed.image, installed.path.c_str(), installed.path.size() };
        }
    }

    // The crashing thread first, then the others: each with its registers and its stack.
    auto* threads = static_cast<DumpedThread*> (thread_memory.data());
    std::size_t thread_count = 0;
    // A thread is listed only once its context fits; its stack is optional. When room is short,
    // late threads keep their registers but lose their stacks.
    auto add_thread = [&] (pid_t thread_id, const SavedRegisters& saved, std::size_t max_stack)
    {
        // Other threads' stacks leave room for the streams that follow (modules above all).
        if (thread_count > 0 && dump.remaining() < room_after_threads + sizeof (ContextAmd64) + max_stack)
            max_stack = 0;

        auto& thread = threads[thread_count];
        thread = {};
        thread.thread_id = static_cast<std::uint32_t> (thread_id);
        thread.context = add_context (dump, saved);
        if (thread.context.rva == 0)
            return; // no room for its registers: readers need them for every listed thread
        const auto stack_pointer = saved.gregs != nullptr ? static_cast<std::uintptr_t> (saved.gregs[REG_RSP]) : 0;
        if (max_stack > 0)
            thread.stack = add_stack (dump, stack_pointer, max_stack, maps_text, maps.data_size);
        ++thread_count;
    };

    add_thread (crash.thread_id, registers_of (crash), max_stack_bytes);
    // The exception stream reuses the crashing thread's context Location instead of writing the
    // registers twice; it is empty if even that context did not fit.
    const Location context = thread_count > 0 ? threads[0].context : Location {};
    // The crashing thread is skipped here because it was added first; the bound on thread_count
    // keeps writes inside thread_memory, which holds max_threads + 1 entries.
    for (std::size_t i = 0; i < other_thread_count && thread_count <= ThreadCapture::max_threads; ++i)
        if (other_threads[i].thread_id != crash.thread_id)
            add_thread (other_threads[i].thread_id, registers_of (other_threads[i]), max_other_stack_bytes);

    SystemInfo system {};
    system.processor_architecture = processor_architecture_amd64;
    system.processor_level = facts.processor_level;
    system.processor_revision = facts.processor_revision;
    system.number_of_processors = facts.number_of_processors;
    system.major_version = facts.major_version;
    system.minor_version = facts.minor_version;
    system.build_number = facts.build_number;
    system.platform_id = platform_linux;
    system.csd_version_rva = add_string (dump, facts.description, signal_safe::text_length (facts.description));
    std::memcpy (system.cpu.vendor_id, facts.vendor_id, sizeof (system.cpu.vendor_id));
    system.cpu.version_information = facts.version_information;
    system.cpu.feature_information = facts.feature_information;
    system.cpu.amd_extended_cpu_features = facts.amd_extended_features;
    const std::uint32_t system_rva = dump.allocate (sizeof (system));
    if (system_rva != 0)
        dump.put (system_rva, system);

    Directory directory[max_streams] {};
    std::uint32_t streams = 0;
    // A stream with rva 0 got no room and is left out, so number_of_streams counts only written
    // streams and unused directory slots stay zero.
    auto add_stream = [&] (std::uint32_t type, Location location)
    {
        if (location.rva != 0)
            directory[streams++] = { type, location };
    };
    add_stream (system_info_stream, { system_rva != 0 ? static_cast<std::uint32_t> (sizeof (system)) : 0, system_rva });
    add_stream (thread_list_stream, add_thread_list (dump, threads, thread_count));
    add_stream (memory_list_stream, add_memory_list (dump, threads, thread_count));
    add_stream (exception_stream, add_exception (dump, crash, context));
    add_stream (module_list_stream, add_module_list (dump, modules, module_count));
    add_stream (linux_proc_status_stream, status);
    add_stream (linux_maps_stream, maps);

    Header header {};
    header.signature = signature;
    header.version = version;
    header.number_of_streams = streams;
    header.stream_directory_rva = directory_rva;
    // Seconds since the epoch, truncated to 32 bits.
    header.time_date_stamp = static_cast<std::uint32_t> (time (nullptr));
    dump.put (header_rva, header);
    for (std::uint32_t i = 0; i < streams; ++i)
        dump.put (directory_rva + i * static_cast<std::uint32_t> (sizeof (Directory)), directory[i]);

    // Mode 0600 leaves the dump readable and writable by its owner only.
    const int fd = open (path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The file is the image's used prefix: the header, then the directory, then every stream in
    // allocation order. A partly written file is removed.
    const bool written = signal_safe::write_all (fd, dump.data(), dump.size());
    close (fd);
    if (! written)
        unlink (path);
    return written;
}
} // namespace kx::crash
