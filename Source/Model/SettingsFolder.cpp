/*
 * Gives the settings code its file system steps, each reporting through an enum instead of
 * throwing. read_entry opens a path once and then works only on that descriptor: fstat decides
 * whether it is a regular file, and read_regular_file copies at most max_size bytes of it.
 * move_without_replacing tries an atomic no-replace rename where the headers define one and
 * otherwise falls back to link_and_unlink, and both map errno onto MoveResult. FolderLock polls a
 * non-blocking exclusive flock on a folder descriptor until a deadline, and keeps the descriptor,
 * and so the lock, for its lifetime.
 */
#include "Model/SettingsFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kx::model::settings_folder
{
namespace
{
// Errors that say nothing about the entry, only about this moment.
bool is_passing (int error)
{
    // Callers report these as unavailable, and any other open error, such as EACCES or ELOOP, as
    // no_file.
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR || error == EAGAIN || error == EIO;
}

// Closes the descriptor on every return path of read_entry; copying is deleted so two owners never
// close the same number.
class Descriptor
{
public:
    explicit Descriptor (int opened) : value (opened) {}
    ~Descriptor()
    {
        if (value >= 0)
            ::close (value);
    }
    int get() const { return value; }

    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

private:
    int value;
};

// Reads up to max_size bytes and one more to tell whether there are more.
Entry read_regular_file (int descriptor, std::size_t size_hint, std::size_t max_size)
{
    // Bytes never exceed max_size + 1, and the extra byte only proves the file is longer. For
    // max_size 10 and a 25-byte file, 11 bytes are read, too_large becomes true and the text is
    // cut back to 10; a file of exactly 10 bytes ends on a zero-byte read with too_large false.
    Entry entry { EntryKind::file, {}, false };
    entry.bytes.reserve (std::min (size_hint, max_size) + 1);
    char chunk[16384];
    while (entry.bytes.size() <= max_size)
    {
        const auto wanted = std::min (sizeof (chunk), max_size + 1 - entry.bytes.size());
        const auto count = ::read (descriptor, chunk, wanted);
        if (count == 0)
            break;
        if (count < 0)
        {
            // An interrupted read is retried; any other failure drops what was read and reports
            // unavailable.
            if (errno == EINTR)
                continue;
            return { EntryKind::unavailable, {}, false };
        }
        entry.bytes.append (chunk, static_cast<std::size_t> (count));
    }
    entry.too_large = entry.bytes.size() > max_size;
    entry.bytes.resize (std::min (entry.bytes.size(), max_size));
    return entry;
}

MoveResult move_result_of_error (int error)
{
    return error == EEXIST ? MoveResult::name_taken : (error == ENOENT ? MoveResult::gone : MoveResult::failed);
}
} // namespace

Entry read_entry (const juce::File& file, std::size_t max_size)
{
    // O_NONBLOCK: opening a FIFO with no writer, or a terminal, returns at once.
    const Descriptor descriptor (
        ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (descriptor.get() < 0)
    {
        const auto error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return { EntryKind::missing, {}, false };
        return { is_passing (error) ? EntryKind::unavailable : EntryKind::no_file, {}, false };
    }

    struct stat status
    {
    };
    if (::fstat (descriptor.get(), &status) != 0)
        return { EntryKind::unavailable, {}, false };
    // Folders, devices and FIFOs open read-only without error, so the kind is decided here from
    // the opened descriptor.
    if (! S_ISREG (status.st_mode))
        return { EntryKind::no_file, {}, false };
    return read_regular_file (descriptor.get(), static_cast<std::size_t> (status.st_size), max_size);
}

MoveResult move_without_replacing (const juce::File& from, const juce::File& to)
{
#ifdef RENAME_NOREPLACE
    // One call that fails with EEXIST when the new name exists, so no other process can act
    // between the check and the rename.
    if (::renameat2 (AT_FDCWD,
                     from.getFullPathName().toRawUTF8(),
                     AT_FDCWD,
                     to.getFullPathName().toRawUTF8(),
                     RENAME_NOREPLACE) == 0)
        return MoveResult::moved;
    // EINVAL: the file system has no such rename; ENOSYS: the kernel has none.
    if (errno != EINVAL && errno != ENOSYS)
        return move_result_of_error (errno);
#endif
    return link_and_unlink (from, to);
}

MoveResult link_and_unlink (const juce::File& from, const juce::File& to)
{
    // No AT_SYMLINK_FOLLOW: a link gets a second name, not its target.
    if (::linkat (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(), 0) != 0)
        return move_result_of_error (errno);
    // The link gave the entry both names; when the old one cannot be removed, the new one is
    // removed again, and the saved error of the first unlink is the one mapped.
    if (::unlink (from.getFullPathName().toRawUTF8()) != 0)
    {
        const auto error = errno;
        ::unlink (to.getFullPathName().toRawUTF8());
        return move_result_of_error (error);
    }
    return MoveResult::moved;
}

FolderLock::FolderLock (const juce::File& folder, std::chrono::milliseconds longest_wait)
    : descriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (descriptor < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + longest_wait;
    // At least one attempt is made even with a zero wait. EINTR is retried like a busy lock, and
    // any other error gives up unheld.
    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            held = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

FolderLock::~FolderLock()
{
    // Closing the descriptor releases the lock.
    if (descriptor >= 0)
        ::close (descriptor);
}
} // namespace kx::model::settings_folder
