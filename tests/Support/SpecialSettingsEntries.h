#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// Entries at the settings path that are no file to read: a FIFO that no one writes to (opened
// for reading, it waits for a writer), a device that never ends, links to them. Each is made
// at a path and recognised where it was moved to without ever being opened.
namespace zorv::test
{
inline bool is_fifo (const juce::File& file)
{
    struct stat status
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISFIFO (status.st_mode);
}

inline bool is_folder (const juce::File& file)
{
    struct stat status
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISDIR (status.st_mode);
}

// The target of a link, read without following it; empty for anything else.
inline std::string link_target (const juce::File& file)
{
    char target[4096];
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target));
    return length > 0 ? std::string (target, static_cast<std::size_t> (length)) : std::string();
}

inline bool make_fifo (const juce::File& file)
{
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

inline bool make_link (const juce::File& file, const std::string& target)
{
    return ::symlink (target.c_str(), file.getFullPathName().toRawUTF8()) == 0;
}

struct SpecialEntry
{
    std::string name;
    // Makes the entry at the path; `scratch` is a folder for what it needs besides.
    std::function<bool (const juce::File& path, const juce::File& scratch)> make;
    // Whether the entry at `moved` is the one made at `path`, and what it pointed to is untouched.
    std::function<bool (const juce::File& moved, const juce::File& path, const juce::File& scratch)> is_kept;
};

inline std::vector<SpecialEntry> special_entries()
{
    const auto fifo_in = [] (const juce::File& scratch) { return scratch.getChildFile ("fifo"); };
    return {
        { "fifo",
          [] (const juce::File& path, const juce::File&) { return make_fifo (path); },
          [] (const juce::File& moved, const juce::File&, const juce::File&) { return is_fifo (moved); } },
        { "link_to_fifo",
          [fifo_in] (const juce::File& path, const juce::File& scratch) {
              return make_fifo (fifo_in (scratch)) &&
                     make_link (path, fifo_in (scratch).getFullPathName().toStdString());
          },
          [fifo_in] (const juce::File& moved, const juce::File&, const juce::File& scratch) {
              return link_target (moved) == fifo_in (scratch).getFullPathName().toStdString() &&
                     is_fifo (fifo_in (scratch));
          } },
        { "link_to_dev_zero",
          [] (const juce::File& path, const juce::File&) { return make_link (path, "/dev/zero"); },
          [] (const juce::File& moved, const juce::File&, const juce::File&)
          { return link_target (moved) == "/dev/zero"; } },
        { "link_to_itself",
          [] (const juce::File& path, const juce::File&) { return make_link (path, path.getFileName().toStdString()); },
          // Moved, it still points at the name it was made under.
          [] (const juce::File& moved, const juce::File& path, const juce::File&)
          { return link_target (moved) == path.getFileName().toStdString(); } },
        { "folder",
          [] (const juce::File& path, const juce::File&)
          { return path.createDirectory().wasOk() && path.getChildFile ("inside").replaceWithText ("kept"); },
          [] (const juce::File& moved, const juce::File&, const juce::File&)
          { return is_folder (moved) && moved.getChildFile ("inside").loadFileAsString() == "kept"; } },
    };
}
} // namespace zorv::test
