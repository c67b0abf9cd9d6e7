#pragma once

#include <juce_core/juce_core.h>

namespace zorv::test
{
// The log files the hosted plug-ins of this process write (each load of a plug-in library
// starts one), read afresh on every query. The files lie below HOME, which is a
// temporary folder of this test process.
class PluginLogs
{
public:
    // How many lines of all the logs contain the text.
    int count (const juce::String& text) const;
    // The bytes of all the logs together.
    juce::int64 size() const;

private:
    juce::Array<juce::File> files() const;
};
} // namespace zorv::test
