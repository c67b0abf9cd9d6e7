/*
 * Test helpers for the crash-reporter tests. ScopedEnvironmentVariable sets or unsets a variable
 * and puts back the earlier state when it is destroyed. FakeOpener's constructor writes a shell
 * script named xdg-open into a temporary folder; each run of it records its arguments, its open
 * descriptors and its blocked and ignored signal masks into files beside it. calls,
 * inherited_descriptors and signal_state parse those files back, and path_with_fake_first gives a
 * PATH under which this script is found before any other xdg-open. loopback_dsn builds a DSN aimed
 * at a local test server.
 */
#include "CrashTestSupport.h"

#include <cstdlib>

namespace zorv::test
{
// previous stays empty when the variable was unset, so the destructor unsets it again instead of
// leaving it set to an empty string. The third argument to setenv, 1, overwrites any current
// value.
ScopedEnvironmentVariable::ScopedEnvironmentVariable (std::string variable, const std::optional<std::string>& value)
    : name (std::move (variable))
{
    if (const char* old = std::getenv (name.c_str()))
        previous = old;

    if (value)
        ::setenv (name.c_str(), value->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (previous)
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

FakeOpener::FakeOpener()
{
    // The folder is a TemporaryFile path that does not exist yet, so it must be created before the
    // script can be written into it.
    const auto dir = folder.getFile();
    dir.createDirectory();

    const auto script = dir.getChildFile ("xdg-open");
    const auto log = get_log().getFullPathName();
    const auto descriptors = dir.getChildFile ("xdg-open.fds").getFullPathName();
    const auto signals = dir.getChildFile ("xdg-open.signals").getFullPathName();
    // The shell reads its signal state with built-ins before it starts any command: while it
    // starts one it blocks every signal for a moment, and afterwards it unblocks them all.
    // find writes the descriptor list itself: a shell redirection would show the shell's
    // saved descriptors.
    script.replaceWithText ("#!/bin/sh\n"
                            "while IFS= read -r line; do\n"
                            "    case $line in SigBlk:* | SigIgn:*) printf '%s\\n' \"$line\" ;; esac\n"
                            "done < /proc/$$/status > '" +
                                signals +
                                "'\n"
                                "find /proc/$$/fd/ -mindepth 1 -maxdepth 1 -fprintf '" +
                                descriptors +
                                "' '%f -> %l\\n'\n"
                                "{ echo \"$#\"; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; } >> '" +
                                log + "'\n",
                            false,
                            false,
                            "\n");
    // A lookup through PATH skips files that are not executable, so without this the fake would
    // never be started.
    script.setExecutePermission (true);
}

FakeOpener::~FakeOpener()
{
    folder.getFile().deleteRecursively();
}

std::string FakeOpener::path_with_fake_first() const
{
    const char* path = std::getenv ("PATH");
    // When PATH is unset, "/usr/bin:/bin" stands in behind the fake folder so that ordinary tools
    // can still be found.
    return get_folder().getFullPathName().toStdString() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

juce::StringArray FakeOpener::signal_state() const
{
    return juce::StringArray::fromLines (get_folder().getChildFile ("xdg-open.signals").loadFileAsString().trimEnd());
}

juce::Array<juce::StringArray> FakeOpener::calls() const
{
    juce::Array<juce::StringArray> result;
    // The log is appended to with >>, so it holds every call in order, each as a count line
    // followed by that many argument lines.
    auto lines = juce::StringArray::fromLines (get_log().loadFileAsString());
    // The log ends with a newline, which fromLines turns into a trailing empty line; left in
    // place, it would be read as one more call with count 0.
    if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);

    // Example: the log "2\na\nb\n1\nc\n" gives the calls [a, b] and [c].
    for (int i = 0; i < lines.size();)
    {
        const auto count = lines[i++].getIntValue();
        juce::StringArray arguments;
        // The bound on i keeps a truncated log from reading past its end: a call whose count
        // exceeds the lines left takes only what remains.
        for (int n = 0; n < count && i < lines.size(); ++n)
            arguments.add (lines[i++]);
        result.add (arguments);
    }
    return result;
}

juce::StringArray FakeOpener::inherited_descriptors() const
{
    const auto script = get_folder().getChildFile ("xdg-open").getFullPathName();
    juce::StringArray inherited;
    for (const auto& line :
         juce::StringArray::fromLines (get_folder().getChildFile ("xdg-open.fds").loadFileAsString()))
    {
        // find writes each entry as "<fd> -> <link target>", so a line without the arrow is not an
        // entry and is skipped.
        const auto arrow = line.indexOf (" -> ");
        if (arrow < 0)
            continue;
        // Takes the last word before the arrow and reads it as the descriptor number.
        const auto fd = line.substring (0, arrow).fromLastOccurrenceOf (" ", false, false).getIntValue();
        const auto target = line.substring (arrow + 4);
        // Descriptors 0 to 2 are standard streams. The one whose target is the script itself is
        // the shell reading its own script, so it is not counted as inherited.
        if (fd > 2 && target != script)
            inherited.add (juce::String (fd) + " -> " + target);
    }
    return inherited;
}

std::string loopback_dsn (int port)
{
    return std::string ("http://") + loopback_public_key + "@127.0.0.1:" + std::to_string (port) + "/30";
}
} // namespace zorv::test
