#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace zorv::test
{
// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironmentVariable();

private:
    std::string name;
    std::optional<std::string> previous;
};

// A folder holding a fake "xdg-open" that records its arguments (the count, then one per line)
// into a log file instead of starting a browser, and the descriptors it was started with.
class FakeOpener
{
public:
    FakeOpener();
    ~FakeOpener();

    juce::File get_folder() const { return folder.getFile(); }
    juce::File get_log() const { return folder.getFile().getChildFile ("xdg-open.log"); }

    // PATH with the fake first.
    std::string path_with_fake_first() const;

    // The recorded argument lists, one StringArray per call.
    juce::Array<juce::StringArray> calls() const;

    // Descriptors above standard error that any call was started with, as "<fd> -> <target>"
    // (the shell's own descriptor for reading the script left out).
    juce::StringArray inherited_descriptors() const;

    // The opener's "SigBlk:" and "SigIgn:" lines of /proc/<pid>/status (blocked and ignored signals).
    juce::StringArray signal_state() const;

private:
    juce::TemporaryFile folder;
};

// A loopback DSN for a server port: http://<32 hex digits>@127.0.0.1:<port>/30
std::string loopback_dsn (int port);
inline constexpr const char* loopback_public_key = "0123456789abcdef0123456789abcdef";
} // namespace zorv::test
