#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <utility>
#include <vector>

// The user settings file as it lies on disk. JUCE's own reader hands the file's text to its
// UTF-8 conversion unchecked (which writes past its buffer on malformed bytes), takes cut-off
// files as read, and leaves a file it cannot read to be overwritten by the next save with only
// what changed since. So the file is read here first, and a damaged one is set aside before
// JUCE opens it.
namespace kx::model::settings_file
{
struct Contents
{
    // Each pair that could be read in full, in file order; keys and values are well-formed
    // UTF-8 and every key is non-empty.
    std::vector<std::pair<juce::String, juce::String>> values;
    // False when any part of the file could not be read.
    bool whole = true;
};

// Reads the bytes of a settings file in each form juce::PropertiesFile reads: compressed or
// plain binary, and XML.
Contents read (const juce::MemoryBlock& bytes);

// Moves a damaged file aside (a sibling named after it with ".damaged"), logs one line, and
// writes what could be read of it as the new file; a whole or missing file stays untouched.
// Returns the moved file, or an empty File when nothing was moved.
juce::File set_aside_if_damaged (const juce::File& file, const juce::PropertiesFile::Options& options);
} // namespace kx::model::settings_file
