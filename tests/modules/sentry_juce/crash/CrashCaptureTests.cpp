// Crashes a child process in many ways and checks what the handler left behind: the dump,
// the callback's view, the earlier handler or the signal that ended the child.

#include "ChildProcess.h"
#include "MinidumpReader.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;
using namespace kx::crash::testing;
using namespace std::chrono_literals;

// Exit code the tests expect when the child was given an earlier handler and the crash reached it,
// rather than a signal ending the child.
constexpr int previous_handler_exit_code = 42;
// Each crash run gets this long; run_child then kills the child and the tests fail on timed_out.
constexpr auto child_timeout = 10s;
// Longer limit for lldb runs, which load and unwind a whole dump.
constexpr auto lldb_timeout = 60s;

// Key=value lines written by the child.
std::map<std::string, std::string> read_marker (const fs::path& file)
{
    // Lines without '=' are skipped and a repeated key keeps its last value; a missing file gives
    // an empty map, which the tests read as "never written".
    std::map<std::string, std::string> values;
    std::ifstream in (file);
    for (std::string line; std::getline (in, line);)
        if (const auto equals = line.find ('='); equals != std::string::npos)
            values[line.substr (0, equals)] = line.substr (equals + 1);
    return values;
}

// Lowercase 8-4-4-4-12 hexadecimal text with version 4 and the RFC 4122 variant.
bool is_uuid_v4_text (const std::string& text)
{
    // For example "0f3a9c2e-1b4d-4a7e-9c21-5d8f0b6e7a13" passes: 36 characters, dashes at 8, 13,
    // 18 and 23, '4' at 14 and '9' at 19; any uppercase digit fails.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash_position ? c != '-' : ! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return text[14] == '4' && std::string ("89ab").find (text[19]) != std::string::npos;
}

std::vector<fs::path> dumps_in (const fs::path& folder)
{
    std::vector<fs::path> dumps;
    // A folder that does not exist gives an empty list, which the failed_dump case relies on.
    if (fs::is_directory (folder))
        for (const auto& entry : fs::directory_iterator (folder))
            if (entry.path().extension() == ".dmp")
                dumps.push_back (entry.path());
    return dumps;
}

class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer; data()
        // of a non-const string is one.
        std::string pattern = (fs::temp_directory_path() / "zorv-crash-XXXXXX").string();
        path = mkdtemp (pattern.data());
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing.
        fs::remove_all (path, ignored);
    }
    fs::path path;
};

// Everything a run leaves behind lives under folder, so destroying a CrashRun removes dumps and
// markers together.
struct CrashRun
{
    TemporaryFolder folder;
    fs::path dump_folder;
    fs::path marker_folder;
    ChildOutcome outcome;

    // Marker files are written by the child as key=value lines and read back with read_marker.
    fs::path marker (const char* name) const { return marker_folder / name; }
};

void run_crash (CrashRun& run,
                const std::string& scenario,
                bool previous_handler,
                bool dump_folder_exists = true,
                const char* previous_option = "--previous",
                std::chrono::milliseconds timeout = child_timeout)
{
    run.dump_folder = run.folder.path / "dumps";
    run.marker_folder = run.folder.path / "markers";
    // Leaving the dump folder out lets the handler accept a crash yet fail to write the dump.
    if (dump_folder_exists)
        fs::create_directory (run.dump_folder);
    fs::create_directory (run.marker_folder);

    // The child reads its arguments by position: scenario, dump folder, marker folder, then the
    // optional handler option.
    std::vector<std::string> arguments {
        ZORV_CRASH_CHILD_PATH, scenario, run.dump_folder.string(), run.marker_folder.string()
    };
    // previous_option picks how the earlier handler behaves, such as "--previous" or
    // "--recovering".
    if (previous_handler)
        arguments.push_back (previous_option);
    run.outcome = run_child (arguments, timeout);
}

//==============================================================================
enum class Expect
{
    dump,       // accepted: dump written, callback ran
    no_dump,    // declined, or a crash inside the handler
    failed_dump // accepted, but the dump could not be written
};

// What the filter answered, as the child recorded it; not asked when the crash went
// straight to the earlier handler (or the filter itself crashed).
enum class Filter
{
    accepts,
    declines,
    not_asked
};

struct CrashCase
{
    const char* scenario;
    bool previous_handler;
    int signal;
    Expect expect;
    Filter filter;
    const char* previous_thread = nullptr; // "main" or "other" where it matters
    // False only for the failed_dump case, where the dump folder is never created.
    bool dump_folder_exists = true;
};

std::ostream& operator<< (std::ostream& out, const CrashCase& c)
{
    // Google Test prints parameters through this operator when naming a failing case.
    return out << c.scenario << (c.previous_handler ? " with previous handler" : " without previous handler");
}

class CrashCapture : public ::testing::TestWithParam<CrashCase>
{
};

TEST_P (CrashCapture, HandlesTheCrashAndHandsItOn)
{
    const auto& c = GetParam();
    CrashRun run;
    run_crash (run, c.scenario, c.previous_handler, c.dump_folder_exists);

    // A timed-out child means the handler hung; its output is shown to help find where.
    ASSERT_FALSE (run.outcome.timed_out) << run.outcome.output;
    // With an earlier handler the child must end by exiting with its code, and the "previous"
    // marker records the signal it saw and, where asked, the thread it ran on.
    if (c.previous_handler)
    {
        ASSERT_TRUE (run.outcome.exited) << "ended by signal " << run.outcome.signal << "\n" << run.outcome.output;
        EXPECT_EQ (run.outcome.exit_code, previous_handler_exit_code) << run.outcome.output;
        const auto previous = read_marker (run.marker ("previous"));
        // Checking count first turns a missing key into an empty string mismatch instead of an
        // exception from at().
        EXPECT_EQ (previous.count ("signal") ? previous.at ("signal") : "", std::to_string (c.signal));
        if (c.previous_thread != nullptr)
        {
            EXPECT_EQ (previous.count ("thread") ? previous.at ("thread") : "", c.previous_thread);
        }
    }
    else
    {
        // Without an earlier handler the crash must end the child by the same signal, not by an
        // exit.
        EXPECT_FALSE (run.outcome.exited) << "exit code " << run.outcome.exit_code << "\n" << run.outcome.output;
        EXPECT_EQ (run.outcome.signal, c.signal) << run.outcome.output;
    }

    const auto filter = read_marker (run.marker ("filter"));
    // not_asked requires that no filter marker exists at all, since read_marker gives an empty map
    // for a missing file.
    if (c.filter == Filter::not_asked)
        EXPECT_TRUE (filter.empty());
    else
    {
        EXPECT_EQ (filter.count ("accepted") ? filter.at ("accepted") : "", c.filter == Filter::accepts ? "1" : "0");
        // The walk never takes the loader's lock inside the signal handler.
        EXPECT_EQ (filter.count ("loader") ? filter.at ("loader") : "", "0");
    }

    const auto dumps = dumps_in (run.dump_folder);
    const bool callback_ran = fs::exists (run.marker ("callback"));
    switch (c.expect)
    {
        case Expect::no_dump:
            EXPECT_TRUE (dumps.empty());
            EXPECT_FALSE (callback_ran);
            break;

        case Expect::failed_dump:
        {
            // Stopping here keeps the at() calls below from throwing when no callback marker was
            // written.
            ASSERT_TRUE (callback_ran);
            const auto callback = read_marker (run.marker ("callback"));
            EXPECT_EQ (callback.at ("succeeded"), "0");
            EXPECT_EQ (callback.at ("dump_exists"), "0");
            EXPECT_TRUE (dumps.empty());
            break;
        }

        case Expect::dump:
        {
            // Exactly one dump: neither a missing report nor a second one from the same crash is
            // allowed.
            ASSERT_EQ (dumps.size(), 1u);
            ASSERT_TRUE (callback_ran);
            const auto callback = read_marker (run.marker ("callback"));
            EXPECT_EQ (callback.at ("succeeded"), "1");
            EXPECT_EQ (callback.at ("same_thread"), "0") << "the callback runs on the handler thread";
            EXPECT_EQ (callback.at ("dump_exists"), "1") << "the dump is complete before the callback";
            EXPECT_EQ (callback.at ("signal"), std::to_string (c.signal));
            // The dump file is named by the callback's id, and that id must be a version 4 UUID.
            EXPECT_EQ (dumps.front().filename().string(), callback.at ("id") + ".dmp");
            EXPECT_TRUE (is_uuid_v4_text (callback.at ("id"))) << callback.at ("id");
            EXPECT_EQ (callback.count ("finished") ? callback.at ("finished") : "", "1") << "the report ran to its end";
            break;
        }
    }
}

// Each row gives scenario, earlier handler, expected signal, expected dump, filter answer, earlier
// handler's thread and whether the dump folder exists; the last row repeats segv_in_module with no
// dump folder.
INSTANTIATE_TEST_SUITE_P (
    Scenarios,
    CrashCapture,
    ::testing::Values (
        CrashCase { "segv_in_module", true, SIGSEGV, Expect::dump, Filter::accepts, "main" },
        CrashCase { "segv_in_module", false, SIGSEGV, Expect::dump, Filter::accepts },
        CrashCase { "abort_in_module", true, SIGABRT, Expect::dump, Filter::accepts },
        CrashCase { "abort_in_module", false, SIGABRT, Expect::dump, Filter::accepts },
        CrashCase { "fpe_in_module", false, SIGFPE, Expect::dump, Filter::accepts },
        CrashCase { "ill_in_module", false, SIGILL, Expect::dump, Filter::accepts },
        CrashCase { "trap_in_module", false, SIGTRAP, Expect::dump, Filter::accepts },
        CrashCase { "trap_in_module", true, SIGTRAP, Expect::dump, Filter::accepts },
        CrashCase { "segv_through_module", true, SIGSEGV, Expect::dump, Filter::accepts },
        // Thousands of frames outside the module lie between the fault and the module.
        CrashCase { "segv_deep_through_module", true, SIGSEGV, Expect::dump, Filter::accepts, "main" },
        CrashCase { "stack_overflow_in_module_on_thread", true, SIGSEGV, Expect::dump, Filter::accepts, "other" },
        CrashCase { "segv_in_module_on_thread", true, SIGSEGV, Expect::dump, Filter::accepts, "other" },
        CrashCase { "stack_overflow_in_module", true, SIGSEGV, Expect::dump, Filter::accepts, "main" },
        CrashCase { "segv_on_foreign_thread", true, SIGSEGV, Expect::no_dump, Filter::declines, "other" },
        CrashCase { "segv_on_foreign_thread", false, SIGSEGV, Expect::no_dump, Filter::declines },
        CrashCase { "bad_sp_in_module", true, SIGSEGV, Expect::dump, Filter::accepts },
        CrashCase { "bad_sp_outside", true, SIGSEGV, Expect::no_dump, Filter::declines },
        CrashCase { "garbage_stack_outside", true, SIGSEGV, Expect::no_dump, Filter::declines },
        CrashCase { "crash_in_filter", true, SIGSEGV, Expect::no_dump, Filter::not_asked },
        // A fault on another thread during a report waits for it; then either thread goes on.
        CrashCase { "second_thread_crash", true, SIGSEGV, Expect::dump, Filter::accepts },
        CrashCase { "second_thread_crash", false, SIGSEGV, Expect::dump, Filter::accepts },
        CrashCase { "second_fault_during_callback", true, SIGSEGV, Expect::dump, Filter::accepts },
        CrashCase { "second_fault_during_callback", false, SIGSEGV, Expect::dump, Filter::accepts },
        // A signal sent to the handler's own thread is passed on, never handled there.
        CrashCase { "signal_to_handler_thread", true, SIGSEGV, Expect::no_dump, Filter::not_asked, "other" },
        CrashCase { "signal_to_handler_thread", false, SIGSEGV, Expect::no_dump, Filter::not_asked },
        CrashCase { "crash_in_forked_child", true, SIGSEGV, Expect::no_dump, Filter::not_asked },
        CrashCase { "segv_in_module", true, SIGSEGV, Expect::failed_dump, Filter::accepts, "main", false }));

// A callback that never returns holds the crashing thread only for the time limit (3 s in
// the child); then the crash goes on to the earlier handler.
TEST (CrashTimeLimit, ACallbackThatNeverReturnsDoesNotHoldTheProcess)
{
    CrashRun run;
    // The time covers spawning, the crash and the handler's wait, so the bounds below leave room
    // for start-up.
    const auto started = std::chrono::steady_clock::now();
    run_crash (run, "callback_never_returns", true);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE (run.outcome.timed_out) << run.outcome.output;
    EXPECT_TRUE (run.outcome.exited) << run.outcome.output;
    EXPECT_EQ (run.outcome.exit_code, previous_handler_exit_code);
    // At least the child's 3 s limit, yet under 8 s and so well inside child_timeout.
    EXPECT_GE (elapsed, 3s);
    EXPECT_LT (elapsed, 8s);
    EXPECT_NE (run.outcome.output.find ("did not finish within 3000 ms"), std::string::npos) << run.outcome.output;
    // The dump is still written even though the callback never finished, so no callback marker
    // appears.
    EXPECT_EQ (dumps_in (run.dump_folder).size(), 1u);
    EXPECT_FALSE (fs::exists (run.marker ("callback")));
}

// A host handler that recovers from a crash (siglongjmp) leaves the handler installed and
// ready: the next crash in the module is reported, whether the first was declined or reported.
struct RecoveryCase
{
    const char* scenario;
    // Expected dump count: 1 when the first crash was declined, 2 when both crashes were reported.
    std::size_t dumps;
};

std::ostream& operator<< (std::ostream& out, const RecoveryCase& c)
{
    return out << c.scenario;
}

class CrashAfterRecovery : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P (CrashAfterRecovery, IsReportedAsWell)
{
    CrashRun run;
    // "--recovering" takes the place of "--previous" so the earlier handler recovers instead of
    // exiting.
    run_crash (run, GetParam().scenario, true, true, "--recovering");

    ASSERT_FALSE (run.outcome.timed_out) << run.outcome.output;
    EXPECT_TRUE (run.outcome.exited) << run.outcome.output;
    EXPECT_EQ (run.outcome.exit_code, previous_handler_exit_code) << run.outcome.output;
    EXPECT_EQ (dumps_in (run.dump_folder).size(), GetParam().dumps) << run.outcome.output;
    const auto callback = read_marker (run.marker ("callback"));
    // The report for the last crash must have run to its end.
    EXPECT_EQ (callback.count ("finished") ? callback.at ("finished") : "", "1");
}

INSTANTIATE_TEST_SUITE_P (Scenarios,
                          CrashAfterRecovery,
                          ::testing::Values (RecoveryCase { "declined_then_segv_in_module", 1 },
                                             RecoveryCase { "reported_then_segv_in_module", 2 }));

// Each limit the handler hits leaves a line (standard error here: the child names no log file).
TEST (CrashLimits, AFaultOnTheHandlerThreadLeavesALine)
{
    CrashRun run;
    // This scenario sends a signal to the handler's own thread, which the handler passes on and
    // reports with a line.
    run_crash (run, "signal_to_handler_thread", true);
    ASSERT_FALSE (run.outcome.timed_out) << run.outcome.output;
    EXPECT_EQ (run.outcome.exit_code, previous_handler_exit_code);
    EXPECT_NE (run.outcome.output.find ("Crash handler: a fault on the crash handler's own thread; handing it on"),
               std::string::npos)
        << run.outcome.output;
}

TEST (CrashLimits, AWaitForAnotherThreadsReportThatRunsOutLeavesALine)
{
    CrashRun run;
    const auto started = std::chrono::steady_clock::now();
    // The child's callback limit is 500 ms here; the dump's allowance adds 10 s.
    run_crash (run, "filter_never_returns", true, true, "--previous", 30s);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE (run.outcome.timed_out) << run.outcome.output;
    EXPECT_EQ (run.outcome.exit_code, previous_handler_exit_code) << run.outcome.output;
    EXPECT_GE (elapsed, 10s);
    EXPECT_NE (run.outcome.output.find ("Crash handler: another thread's crash report did not finish within 10500 ms"),
               std::string::npos)
        << run.outcome.output;
    // The filter never answered, so no dump may appear.
    EXPECT_TRUE (dumps_in (run.dump_folder).empty());
}

// The handler runs on whatever alternate stack the crashing thread has: its own use must stay
// small (the figure is stated in ExceptionHandler.h). The crash has a deep stack to walk.
TEST (CrashHandlerStack, UsesLittleOfTheAlternateStack)
{
    CrashRun run;
    run_crash (run, "measure_handler_stack", true);
    ASSERT_FALSE (run.outcome.timed_out) << run.outcome.output;
    ASSERT_EQ (run.outcome.exit_code, previous_handler_exit_code) << run.outcome.output;
    EXPECT_EQ (dumps_in (run.dump_folder).size(), 1u);

    const auto stack = read_marker (run.marker ("stack"));
    // Stopping here keeps stoul and at() from throwing when the child wrote no figure.
    ASSERT_TRUE (stack.count ("used")) << run.outcome.output;
    const auto used = std::stoul (stack.at ("used"));
    // RecordProperty stores the figure in the test report, so it can be followed between runs.
    RecordProperty ("alternate_stack_bytes_used", std::to_string (used));
    // 16 KiB, that is 16384 bytes, is the most the handler may use of the alternate stack.
    EXPECT_LT (used, 16u * 1024u);
}

//==============================================================================
// The dump's own content, read back by offsets.
class DumpContent : public ::testing::TestWithParam<const char*>
{
};

TEST_P (DumpContent, HoldsTheCrashingThreadItsStackAndTheModules)
{
    CrashRun run;
    run_crash (run, GetParam(), true);
    const auto dumps = dumps_in (run.dump_folder);
    ASSERT_EQ (dumps.size(), 1u) << run.outcome.output;

    MinidumpReader dump (read_file_bytes (dumps.front().string()));
    ASSERT_TRUE (dump.is_valid());
    // Header fields are compared with fixed values; only the low 16 bits of version are checked.
    EXPECT_EQ (dump.version() & 0xffff, 0xa793u);
    EXPECT_EQ (dump.processor_architecture(), 9);
    EXPECT_EQ (dump.platform_id(), 0x8201u);

    // The crashing thread first, then the handler's own thread: every thread of the child.
    const auto threads = dump.threads();
    ASSERT_EQ (threads.size(), 2u);
    const auto& thread = threads.front();
    EXPECT_EQ (thread.context.size, 1232u);
    EXPECT_EQ (dump.context_flags (thread.context), 0x0010000fu);

    const auto exception = dump.exception();
    ASSERT_TRUE (exception.has_value());
    // The exception carries the signal number as code, the si_code as flags and the fault address,
    // here zero.
    EXPECT_EQ (exception->code, static_cast<std::uint32_t> (SIGSEGV));
    EXPECT_EQ (exception->flags, static_cast<std::uint32_t> (SEGV_MAPERR));
    EXPECT_EQ (exception->address, 0u);
    EXPECT_EQ (exception->thread_id, thread.id);
    // The exception and the thread refer to the same context bytes, shown by the same offset.
    EXPECT_EQ (exception->context.rva, thread.context.rva);

    // The stack bytes start at or just below the stack pointer.
    const auto stack_pointer = dump.stack_pointer (thread.context);
    const auto ranges = dump.memory_ranges();
    ASSERT_EQ (ranges.size(), 2u);
    // The stack pointer must lie in the first range, at or after its start and before its end.
    EXPECT_LE (ranges.front().start, stack_pointer);
    EXPECT_GT (ranges.front().start + ranges.front().bytes.size, stack_pointer);
    // The first memory range is the crashing thread's stack.
    EXPECT_EQ (thread.stack.start, ranges.front().start);

    // The build ID read from the fixture file must not be empty, or comparing it with the dump
    // would prove nothing.
    const auto fixture_build_id = build_id_of_file (ZORV_CRASH_FIXTURE_PATH);
    ASSERT_FALSE (fixture_build_id.empty());
    bool found_fixture = false, found_child = false;
    for (const auto& module : dump.modules())
    {
        // Names are compared with canonical paths, so the dump must hold resolved paths, not
        // symbolic links.
        if (module.name == fs::canonical (ZORV_CRASH_CHILD_PATH).string())
            found_child = true;
        if (module.name != fs::canonical (ZORV_CRASH_FIXTURE_PATH).string())
            continue;
        found_fixture = true;
        ASSERT_GE (module.cv_record.size(), 4u);
        // The record is a four-byte fixed signature followed by bytes that must equal the
        // fixture's build ID exactly.
        EXPECT_EQ (std::string (module.cv_record.begin(), module.cv_record.begin() + 4), "BpEL");
        EXPECT_EQ (std::vector<std::uint8_t> (module.cv_record.begin() + 4, module.cv_record.end()), fixture_build_id);
        EXPECT_GT (module.size, 0u);
    }
    EXPECT_TRUE (found_fixture);
    EXPECT_TRUE (found_child);

    // Two streams are looked up by type number; the first must name the fixture library and the
    // second must contain "Pid:".
    const auto maps = dump.stream (0x47670009);
    const auto status = dump.stream (0x47670004);
    ASSERT_TRUE (maps.has_value());
    ASSERT_TRUE (status.has_value());
    EXPECT_NE (dump.text (*maps).find ("libcrash_fixture.so"), std::string::npos);
    EXPECT_NE (dump.text (*status).find ("Pid:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P (Scenarios, DumpContent, ::testing::Values ("segv_in_module", "segv_through_module"));

TEST (DumpContent, BadStackPointerGivesADumpWithoutStackBytes)
{
    CrashRun run;
    run_crash (run, "bad_sp_in_module", true);
    const auto dumps = dumps_in (run.dump_folder);
    ASSERT_EQ (dumps.size(), 1u) << run.outcome.output;

    MinidumpReader dump (read_file_bytes (dumps.front().string()));
    ASSERT_TRUE (dump.is_valid());
    ASSERT_EQ (dump.threads().size(), 2u);
    // The child set the stack pointer to 0x10 before the crash, so no stack bytes can be read for
    // that thread.
    EXPECT_EQ (dump.stack_pointer (dump.threads().front().context), 0x10u);
    EXPECT_EQ (dump.threads().front().stack.bytes.size, 0u);
    ASSERT_EQ (dump.memory_ranges().size(), 1u); // the other thread's stack only
    EXPECT_EQ (dump.memory_ranges().front().start, dump.threads().back().stack.start);
    EXPECT_FALSE (dump.modules().empty());
}

// Every thread of the process is in the dump with its registers and stack; one that blocks
// every signal still shows where it waits.
TEST (DumpContent, HoldsEveryThread)
{
    CrashRun run;
    run_crash (run, "segv_in_module_with_threads", true);
    const auto dumps = dumps_in (run.dump_folder);
    ASSERT_EQ (dumps.size(), 1u) << run.outcome.output;

    MinidumpReader dump (read_file_bytes (dumps.front().string()));
    ASSERT_TRUE (dump.is_valid());
    const auto threads = dump.threads();
    // Six threads in all, and the crashing one, named by the exception, comes first.
    ASSERT_EQ (threads.size(), 6u); // main, three parked, one blocking, the handler's own
    EXPECT_EQ (threads.front().id, dump.exception()->thread_id);

    std::set<std::uint32_t> ids;
    for (const auto& thread : threads)
    {
        ids.insert (thread.id);
        // Each thread, even the one blocking every signal, must have a non-zero stack pointer,
        // instruction pointer and stack copy.
        EXPECT_NE (dump.stack_pointer (thread.context), 0u) << "thread " << thread.id;
        EXPECT_NE (dump.instruction_pointer (thread.context), 0u) << "thread " << thread.id;
        EXPECT_GT (thread.stack.bytes.size, 0u) << "thread " << thread.id;
    }
    // A set as large as the thread list shows no thread id appears twice.
    EXPECT_EQ (ids.size(), threads.size());
    // One memory range per thread: each thread's stack and nothing else.
    EXPECT_EQ (dump.memory_ranges().size(), threads.size());
}

// More threads than the handler once kept: every one is in the dump.
TEST (DumpContent, HoldsEveryThreadOfAProcessWithManyThreads)
{
    CrashRun run;
    // 30 s, since suspending and recording this many threads takes longer than a plain crash.
    run_crash (run, "segv_in_module_with_many_threads", true, true, "--previous", 30s);
    ASSERT_FALSE (run.outcome.timed_out) << run.outcome.output;
    const auto dumps = dumps_in (run.dump_folder);
    ASSERT_EQ (dumps.size(), 1u) << run.outcome.output;

    MinidumpReader dump (read_file_bytes (dumps.front().string()));
    ASSERT_TRUE (dump.is_valid());
    // 1102 is main, 1100 parked threads and the handler's own thread.
    EXPECT_EQ (dump.threads().size(), 1102u); // main, 1100 parked, the handler's own
    // The handler reports threads it left out with a line containing "left out"; none may appear.
    EXPECT_EQ (run.outcome.output.find ("left out"), std::string::npos) << run.outcome.output;
}

// A thread that overflowed its stack: the dump holds the stack memory next to the fault.
TEST (DumpContent, HoldsTheStackOfAThreadThatOverflowed)
{
    for (const char* scenario : { "stack_overflow_in_module", "stack_overflow_in_module_on_thread" })
    {
        SCOPED_TRACE (scenario);
        CrashRun run;
        run_crash (run, scenario, true);
        const auto dumps = dumps_in (run.dump_folder);
        ASSERT_EQ (dumps.size(), 1u) << run.outcome.output;

        MinidumpReader dump (read_file_bytes (dumps.front().string()));
        ASSERT_TRUE (dump.is_valid());
        const auto threads = dump.threads();
        ASSERT_FALSE (threads.empty());
        const auto& thread = threads.front();
        EXPECT_EQ (thread.id, dump.exception()->thread_id);
        const auto stack_pointer = dump.stack_pointer (thread.context);
        // At least 64 KiB of stack is kept for a thread that overflowed.
        EXPECT_GE (thread.stack.bytes.size, 64u * 1024u);
        // The stack starts just above the fault: within the guard page or gap.
        EXPECT_GT (thread.stack.start, stack_pointer - 4096);
        EXPECT_LT (thread.stack.start, stack_pointer + 2u * 1024u * 1024u);
    }
}

TEST (LldbReadsDump, ShowsEveryThreadWithABacktrace)
{
    const std::string lldb = ZORV_LLDB_PATH;
    // The path is empty when lldb was not found, so the test fails with a hint instead of
    // launching nothing.
    ASSERT_FALSE (lldb.empty()) << "lldb is missing: run scripts/install-deps.sh";

    CrashRun run;
    run_crash (run, "segv_in_module_with_threads", true);
    const auto dumps = dumps_in (run.dump_folder);
    ASSERT_EQ (dumps.size(), 1u) << run.outcome.output;

    // Batch mode with the dump as core file runs the -o commands in order and exits; the
    // PYTHONPATH entry comes before inherited ones, so it wins.
    const auto result = run_child ({ lldb, "-b", "-c", dumps.front().string(), "-o", "thread list", "-o", "bt all" },
                                   lldb_timeout,
                                   { "PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages" });
    ASSERT_FALSE (result.timed_out) << result.output;
    const auto& out = result.output;

    auto count = [&out] (const std::string& text)
    {
        std::size_t found = 0;
        // The search moves on one character each time, so overlapping matches are counted as well.
        for (auto at = out.find (text); at != std::string::npos; at = out.find (text, at + 1))
            ++found;
        return found;
    };
    // 12 is six threads listed once by "thread list" and once more by "bt all".
    EXPECT_EQ (count ("thread #"), 12u) << out; // six in the list, six in the backtraces
    EXPECT_NE (out.find ("stop reason = signal SIGSEGV"), std::string::npos) << out;
    EXPECT_NE (out.find ("crash_fixture_segfault"), std::string::npos) << out;
    // Exactly three parked threads must be unwound to their function.
    EXPECT_EQ (count ("parked_worker"), 3u) << out;
    EXPECT_GE (count ("blocked_worker"), 1u) << out; // unwound from its stack and instruction pointers
    EXPECT_GE (count ("run_handler_thread"), 1u) << out;
}

//==============================================================================
// LLDB opens the dump, unwinds the crashing thread through the fixture and lists the modules.
struct LldbCase
{
    const char* scenario;
    std::vector<std::string> frames; // function names, innermost first
};

std::ostream& operator<< (std::ostream& out, const LldbCase& c)
{
    return out << c.scenario;
}

class LldbReadsDump : public ::testing::TestWithParam<LldbCase>
{
};

TEST_P (LldbReadsDump, ShowsTheBacktraceAndTheModules)
{
    const std::string lldb = ZORV_LLDB_PATH;
    ASSERT_FALSE (lldb.empty()) << "lldb is missing: run scripts/install-deps.sh";

    CrashRun run;
    run_crash (run, GetParam().scenario, true);
    const auto dumps = dumps_in (run.dump_folder);
    ASSERT_EQ (dumps.size(), 1u) << run.outcome.output;

    const auto result =
        run_child ({ lldb, "-b", "-c", dumps.front().string(), "-o", "thread list", "-o", "bt", "-o", "image list" },
                   lldb_timeout,
                   { "PYTHONPATH=/usr/lib/llvm-14/lib/python3.11/dist-packages" });
    ASSERT_FALSE (result.timed_out) << result.output;
    const auto& out = result.output;

    EXPECT_NE (out.find ("stop reason = signal SIGSEGV"), std::string::npos) << out;

    // Frames in order, from the crashing function out to main.
    std::size_t at = out.find ("frame #0");
    ASSERT_NE (at, std::string::npos) << out;
    for (const auto& frame : GetParam().frames)
    {
        at = out.find (frame, at);
        ASSERT_NE (at, std::string::npos) << "missing frame " << frame << " in\n" << out;
    }
    EXPECT_NE (out.find ("libcrash_fixture.so`"), std::string::npos) << out;

    // Module paths are looked for after the first "image list", so a path printed earlier in a
    // backtrace does not count.
    const auto image_list = out.find ("image list");
    ASSERT_NE (image_list, std::string::npos) << out;
    EXPECT_NE (out.find (fs::canonical (ZORV_CRASH_FIXTURE_PATH).string(), image_list), std::string::npos) << out;
    EXPECT_NE (out.find (fs::canonical (ZORV_CRASH_CHILD_PATH).string(), image_list), std::string::npos) << out;
}

// Frames are given innermost first; the second scenario crashes outside the fixture after being
// called through it.
INSTANTIATE_TEST_SUITE_P (Scenarios,
                          LldbReadsDump,
                          ::testing::Values (LldbCase { "segv_in_module", { "crash_fixture_segfault", "main" } },
                                             LldbCase { "segv_through_module",
                                                        { "crash_outside_module", "crash_fixture_call", "main" } }));
} // namespace
