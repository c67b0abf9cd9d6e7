/*
 * Tests the settings-folder helpers against a real directory on disk. It covers moving an entry
 * aside without replacing an existing name, reading an entry up to a byte bound while refusing
 * anything that is not a regular file, and a folder lock with a bounded wait. Each test gets its
 * own temporary directory from the fixture and compares the folder's sorted listing, so nothing
 * extra may be left and nothing lost. The last test spawns two copies of a separate preparing
 * program, holds both on a shared pipe and releases them together, so both meet the same damaged
 * file at once.
 */
#include "Model/SettingsFolder.h"
#include "Support/ResourceWatch.h"
#include "Support/SettingsFileContents.h"
#include "Support/SpecialSettingsEntries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace settings_folder = kx::model::settings_folder;
using namespace std::chrono_literals;

namespace
{
class SettingsFolderTest : public testing::Test
{
protected:
    // The fixture's path is only a fresh unused name until this creates it. The assert stops the
    // test before any check runs against a missing folder, and TearDown removes whatever entries
    // the test left.
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // The names in the folder, links and FIFOs included, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        // Iterates only the top level (false) and asks for both files and directories. Sorting
        // makes the result comparable to a literal list whatever order the directory returns.
        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            found.push_back (entry.getFile().getFileName().toStdString());
        std::sort (found.begin(), found.end());
        return found;
    }

    const juce::File folder = juce::File::createTempFile ("settings-folder");
};

using Move = settings_folder::MoveResult (*) (const juce::File&, const juce::File&);

// Pairs a label with one of the two move functions, which share one signature and one contract;
// the label becomes the instantiated test name.
struct MoveWay
{
    const char* name;
    Move move;
};

const MoveWay move_ways[] = { { "rename", settings_folder::move_without_replacing },
                              { "link_and_unlink", settings_folder::link_and_unlink } };

class MoveWithoutReplacing : public SettingsFolderTest, public testing::WithParamInterface<MoveWay>
{
};
} // namespace

// Both ways rename the entry itself, and neither ever replaces what already has the new name,
// not even a link to nothing.
TEST_P (MoveWithoutReplacing, MovesOnlyToAFreeName)
{
    const auto move = GetParam().move;
    const auto from = folder.getChildFile ("ZORV.settings");
    const auto to = folder.getChildFile ("ZORV.settings.damaged");
    ASSERT_TRUE (from.replaceWithText ("damaged"));

    // First case: a regular file already owns the target name, so the move must report name_taken
    // and leave that file's text untouched.
    ASSERT_TRUE (to.replaceWithText ("kept before"));
    EXPECT_EQ (move (from, to), settings_folder::MoveResult::name_taken);
    EXPECT_EQ (to.loadFileAsString(), "kept before");
    ASSERT_TRUE (to.deleteFile());

    // Second case: a symbolic link to a nonexistent target still occupies the name; a check that
    // followed links would see nothing there and replace it.
    ASSERT_TRUE (zorv::test::make_link (to, "nothing"));
    EXPECT_EQ (move (from, to), settings_folder::MoveResult::name_taken);
    EXPECT_EQ (zorv::test::link_target (to), "nothing");
    ASSERT_TRUE (to.deleteFile());

    // The failed attempts must not have touched the source either.
    EXPECT_EQ (from.loadFileAsString(), "damaged");
    EXPECT_EQ (move (from, to), settings_folder::MoveResult::moved);
    EXPECT_EQ (to.loadFileAsString(), "damaged");
    // Only the moved entry remains, so the move left no second link or copy behind.
    EXPECT_EQ (names(), (std::vector<std::string> { "ZORV.settings.damaged" }));

    // With the source now gone, a repeat reports gone rather than name_taken.
    EXPECT_EQ (move (from, to), settings_folder::MoveResult::gone);
}

TEST_P (MoveWithoutReplacing, MovesALinkAsALink)
{
    const auto target = folder.getChildFile ("target");
    ASSERT_TRUE (target.replaceWithText ("the user's file"));
    const auto from = folder.getChildFile ("ZORV.settings");
    ASSERT_TRUE (zorv::test::make_link (from, target.getFullPathName().toStdString()));

    const auto to = folder.getChildFile ("ZORV.settings.damaged");
    // The link itself must travel: its stored target text is unchanged and the file it points at
    // keeps its contents, so the move never followed the link.
    EXPECT_EQ (GetParam().move (from, to), settings_folder::MoveResult::moved);
    EXPECT_EQ (zorv::test::link_target (to), target.getFullPathName().toStdString());
    EXPECT_EQ (target.loadFileAsString(), "the user's file");
    EXPECT_EQ (names(), (std::vector<std::string> { "ZORV.settings.damaged", "target" }));
}

INSTANTIATE_TEST_SUITE_P (Ways,
                          MoveWithoutReplacing,
                          testing::ValuesIn (move_ways),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
class SpecialEntryRead : public SettingsFolderTest, public testing::WithParamInterface<zorv::test::SpecialEntry>
{
};
} // namespace

// Nothing that is no regular file is read or waited on: each is seen for what it is at once.
TEST_P (SpecialEntryRead, IsNoFileAndReturnsAtOnce)
{
    const auto path = folder.getChildFile ("ZORV.settings");
    const auto scratch = folder.getChildFile ("scratch");
    ASSERT_TRUE (scratch.createDirectory());
    // The parameter builds one kind of non-regular entry at the settings path, using the scratch
    // directory for anything else it needs.
    ASSERT_TRUE (GetParam().make (path, scratch));

    // read_entry runs under within's bounds of 1000 ms and megabytes(8), with a read limit of 1 <<
    // 20 = 1048576 bytes. An entry that a blocking open or read would hang on must still come back
    // within those bounds.
    const auto entry = zorv::test::within ({ 1000ms, zorv::test::megabytes (8) },
                                           [&path] { return settings_folder::read_entry (path, 1 << 20); });
    EXPECT_EQ (entry.kind, settings_folder::EntryKind::no_file);
    EXPECT_TRUE (entry.bytes.empty());
    // is_kept confirms the reader left the entry as the parameter made it.
    EXPECT_TRUE (GetParam().is_kept (path, path, scratch));
}

INSTANTIATE_TEST_SUITE_P (Entries,
                          SpecialEntryRead,
                          testing::ValuesIn (zorv::test::special_entries()),
                          [] (const auto& info) { return info.param.name; });

TEST_F (SettingsFolderTest, ReadsAFileUpToItsBound)
{
    const auto path = folder.getChildFile ("ZORV.settings");
    // Both an absent name and a link to nothing read as missing, not as no_file.
    EXPECT_EQ (settings_folder::read_entry (path, 8).kind, settings_folder::EntryKind::missing);
    ASSERT_TRUE (zorv::test::make_link (path, "nothing"));
    EXPECT_EQ (settings_folder::read_entry (path, 8).kind, settings_folder::EntryKind::missing);
    ASSERT_TRUE (path.deleteFile());

    // Each row gives the bytes written, the bytes expected back and the too_large flag, against a
    // bound of 8. Zero bytes and exactly 8 bytes come back whole; 9 bytes come back as their first
    // 8 with too_large set.
    for (const auto& [bytes, kept, too_large] : { std::tuple<std::string, std::string, bool> { "", "", false },
                                                  { "12345678", "12345678", false },
                                                  { "123456789", "12345678", true } })
    {
        ASSERT_TRUE (zorv::test::write_file (path, bytes));
        const auto entry = settings_folder::read_entry (path, 8);
        EXPECT_EQ (entry.kind, settings_folder::EntryKind::file);
        EXPECT_EQ (entry.bytes, kept);
        EXPECT_EQ (entry.too_large, too_large);
    }
}

// A second holder waits for the lock no longer than it is told, and gets it once it is free.
TEST_F (SettingsFolderTest, LockWaitsABoundedTime)
{
    // A zero wait takes the lock only if it is free at once. It is held through a unique_ptr so it
    // can be released partway through the test.
    auto first = std::make_unique<settings_folder::FolderLock> (folder, 0ms);
    ASSERT_TRUE (first->is_held());

    const auto start = std::chrono::steady_clock::now();
    const settings_folder::FolderLock second (folder, 200ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE (second.is_held());
    // The second lock must wait out its full 200 ms and still give up well within 1000 ms, so the
    // wait is neither skipped nor unbounded.
    EXPECT_GE (waited, 200ms);
    EXPECT_LT (waited, 1000ms);

    // Releasing the first holder frees the lock, so even a zero-wait attempt now succeeds.
    first.reset();
    EXPECT_TRUE (settings_folder::FolderLock (folder, 0ms).is_held());
}

namespace
{
// A pipe whose ends close with it.
struct Pipe
{
    // O_CLOEXEC keeps every end out of spawned children except the copies dup2 places on their
    // standard input and output. Without it a child would hold the start pipe's write end and
    // never see end of file when the test closes it.
    Pipe() { EXPECT_EQ (::pipe2 (ends, O_CLOEXEC), 0); }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    // Each close sets its end to -1 before closing it, so a second call or the destructor never
    // closes the same descriptor twice.
    void close_read()
    {
        if (ends[0] >= 0)
            ::close (std::exchange (ends[0], -1));
    }
    void close_write()
    {
        if (ends[1] >= 0)
            ::close (std::exchange (ends[1], -1));
    }
    int ends[2] = { -1, -1 };
};

// Starts a process that prepares the file, reading its start signal from `start` and telling
// it is ready on `ready`.
pid_t start_preparing (const juce::File& file, int start, int ready)
{
    // The file actions run in the child before exec: start becomes its standard input and ready
    // its standard output, where the preparing program reads and writes its signals.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, start, STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, ready, STDOUT_FILENO);
    // The strings are copied into locals because posix_spawn takes non-const argument pointers.
    std::string program = ZORV_SETTINGS_PREPARE_CHILD;
    auto path = file.getFullPathName().toStdString();
    char* arguments[] = { program.data(), path.data(), nullptr };
    pid_t pid = -1;
    // A failed spawn reports -1, which the caller's ASSERT_GT catches.
    if (::posix_spawn (&pid, program.c_str(), &actions, nullptr, arguments, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

// Waits for the process until the deadline, then ends it; its exit code, or -1.
int wait_for (pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so this polls every 2 ms instead of blocking
    // past the deadline.
    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        // Past the deadline the child is killed and reaped, so no stray process outlives the
        // round; -1 marks the timeout.
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for (2ms);
    }
    // A child ended by a signal also gives -1, so only a normal exit can match the test's expected
    // 0.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

bool wait_until_ready (int ready, int count, std::chrono::steady_clock::time_point deadline)
{
    // The ready descriptor is non-blocking, so read fails at once when no byte is waiting. The
    // loop keeps polling until count bytes have arrived or the deadline passes.
    while (count > 0 && std::chrono::steady_clock::now() < deadline)
    {
        char byte;
        if (::read (ready, &byte, 1) == 1)
            --count;
    }
    return count == 0;
}
} // namespace

// A host and its plug-in scanner that find the same damaged file at the same moment keep one
// copy of it between them: neither takes the other's name for it nor moves the other's
// new file aside, and the values that could be read stay.
TEST_F (SettingsFolderTest, TwoProcessesPreparingOneDamagedFileKeepOneCopy)
{
    // Two readable pairs sit around one whose value bytes are damaged, so preparing must set the
    // file aside and keep just these two.
    const zorv::test::Pairs readable { { "default_renderer_ip", "127.0.0.3" }, { "SceneEditor.rx", "33" } };
    const auto damaged = zorv::test::binary_file ({ readable[0], { "SceneEditor.zoom", "0.7\xe0\x41" }, readable[1] });
    const auto file = folder.getChildFile ("ZORV.settings");

    // Ten rounds give the two processes several chances to interleave differently.
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (zorv::test::write_file (file, damaged));
        // One 30-second deadline covers the ready wait and both exits of this round.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        Pipe start, ready;
        // The ready pipe does not block: the read loop gives up at the deadline.
        ::fcntl (ready.ends[0], F_SETFL, O_NONBLOCK);
        // Both children share the same start read end and ready write end, and each writes one
        // byte on ready when it is waiting.
        const pid_t first = start_preparing (file, start.ends[0], ready.ends[1]);
        const pid_t second = start_preparing (file, start.ends[0], ready.ends[1]);
        ASSERT_GT (first, 0);
        ASSERT_GT (second, 0);
        // Two bytes mean both children are running and blocked reading their standard input.
        EXPECT_TRUE (wait_until_ready (ready.ends[0], 2, deadline));
        // Both go.
        start.close_write();
        // Exit code 0 means prepare reported path_is_safe in that child.
        EXPECT_EQ (wait_for (first, deadline), 0);
        EXPECT_EQ (wait_for (second, deadline), 0);

        // Exactly these two names must remain, and the copy must hold the original damaged bytes.
        // Any extra or differently named entry fails the listing, and a copy of the other
        // process's fresh file fails the byte check.
        EXPECT_EQ (names(), (std::vector<std::string> { "ZORV.settings", "ZORV.settings.damaged" }));
        EXPECT_EQ (zorv::test::bytes_of (folder.getChildFile ("ZORV.settings.damaged")), damaged);
        const auto contents = zorv::test::contents_of (file);
        EXPECT_TRUE (contents.whole);
        EXPECT_EQ (zorv::test::pairs_of (contents), readable);
        // Removing the copy frees its name for the next round's move.
        folder.getChildFile ("ZORV.settings.damaged").deleteFile();
    }
}
