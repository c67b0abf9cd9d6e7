/*
 * Reads the plug-ins' log files from the Logs folder of the user application data directory,
 * listing them again on each call so files started since the last call count too.
 */
#include "PluginLogs.h"

namespace zorv::test
{
juce::Array<juce::File> PluginLogs::files() const
{
    // Non-recursive: only files directly in Logs whose names match the wildcard.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Logs")
        .findChildFiles (juce::File::findFiles, false, "ZORV*.log");
}

int PluginLogs::count (const juce::String& text) const
{
    int found = 0;
    for (const auto& file : files())
    {
        juce::StringArray lines;
        // Counts lines, so a line holding the text twice adds one.
        file.readLines (lines);
        for (const auto& line : lines)
            if (line.contains (text))
                ++found;
    }
    return found;
}

juce::int64 PluginLogs::size() const
{
    juce::int64 total = 0;
    for (const auto& file : files())
        total += file.getSize();
    return total;
}
} // namespace zorv::test
