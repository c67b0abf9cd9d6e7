#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstddef>
#include <string>

// The file system side of the settings file: what lies at its path, read without ever waiting
// on it or reading more than a settings file can hold, and moves that never replace a file.
namespace kx::model::settings_folder
{
enum class EntryKind
{
    // Nothing at the path (a link to nothing included).
    missing,
    // A regular file, or a link to one.
    file,
    // Anything else: a FIFO, a device, a socket, a folder, a link to one of them or to itself,
    // or a file this user may not read. Nothing is read from it.
    no_file,
    // The path could not be looked at now (no descriptor or memory left, an I/O error).
    unavailable
};

struct Entry
{
    EntryKind kind = EntryKind::missing;
    // A file's first bytes, at most the size asked for.
    std::string bytes;
    // Whether the file holds more than that.
    bool too_large = false;
};

// Opens the path without waiting (a FIFO with no writer, a terminal), looks at what it opened,
// not at the path again, and reads a regular file's bytes up to max_size.
Entry read_entry (const juce::File& file, std::size_t max_size);

enum class MoveResult
{
    moved,
    // Something already has the new name (a link to nothing included); nothing was changed.
    name_taken,
    // Nothing has the old name any more: another process moved it first.
    gone,
    failed
};

// Renames the entry (a link as a link, its target untouched) unless the new name is taken, in
// one step: two processes can never both take one name.
MoveResult move_without_replacing (const juce::File& from, const juce::File& to);

// The same by a hard link and an unlink, where the file system cannot rename without replacing.
MoveResult link_and_unlink (const juce::File& from, const juce::File& to);

// An advisory lock on a folder that every process preparing the settings in it takes, held
// while it lives. It waits for another holder at most `longest_wait`, then goes on without.
class FolderLock
{
public:
    FolderLock (const juce::File& folder, std::chrono::milliseconds longest_wait);
    ~FolderLock();

    bool is_held() const { return held; }

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

private:
    int descriptor = -1;
    bool held = false;
};
} // namespace kx::model::settings_folder
