#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

// The user settings file as it lies on disk. JUCE's own reader hands the file's text to its
// UTF-8 conversion unchecked (which writes past its buffer on malformed bytes), takes cut-off
// files as read, waits forever on a FIFO and reads a device without end, parses XML in a time
// that grows with the square of a value's escaped characters, and leaves a file it cannot read
// to be overwritten by the next save with only what changed since. So the file is read here
// first, within fixed bounds, and JUCE is let read only what it reads quickly and safely.
namespace kx::model::settings_file
{
// A settings file holds a handful of short values. One beyond these bounds is damaged: the
// size of its pairs in the binary form (the count, and each key and value with its NUL), their
// number, its size on disk (pairs within their bound take at most that in either binary form,
// deflate's framing of incompressible text included), and in the XML form the nesting of
// elements and the size of all values stored as elements.
constexpr std::size_t max_pairs_size = 4 << 20;
constexpr std::size_t max_pairs = 1024;
constexpr std::size_t max_file_size = max_pairs_size + (16 << 10);
constexpr int max_xml_depth = 32;
constexpr std::size_t max_xml_element_values_size = 64 << 10;

using Values = std::vector<std::pair<juce::String, juce::String>>;

struct Contents
{
    // The pairs that could be read in full, as JUCE keeps them: in file order, where a key
    // that comes again keeps its first place and takes the later value. Keys and values are
    // text as a juce::String holds it, and every key is non-empty.
    Values values;
    // False when any part of the file could not be read.
    bool whole = true;

    // Takes a pair of such texts; false, and the file no longer whole, past max_pairs.
    bool add (std::string_view key, std::string_view value);
};

// Reads the bytes of a settings file in each form juce::PropertiesFile reads: compressed or
// plain binary, and XML. Time and memory grow with the bytes up to the pairs' end, whatever
// the rest holds: a compressed stream is inflated no further than the pairs and one byte.
Contents read (std::string_view bytes);

// What JUCE may be given once the settings path is prepared.
struct Prepared
{
    // Whether JUCE may read the settings path itself: it holds nothing, or a whole file in a
    // binary form, which JUCE reads in a time that grows with its size.
    bool path_is_safe = true;
    // Values that JUCE will not find at the path, to be given to it in memory.
    Values values;
};

// Prepares the settings path for JUCE's reader, in one step with other processes doing the
// same (they take turns on a lock on the folder, each waiting a bounded time):
// - a whole file in a binary form stays as it is;
// - a whole XML file (the form of older settings) is written again in the form of `options`;
// - anything else (a damaged file, one beyond the bounds, or no file: a FIFO, a device, a
//   folder, a link to one of these) is renamed aside as "<name>.damaged", or "<name>(2).damaged"
//   and so on, never replacing an earlier one, with one log line. A link goes aside as a link:
//   its target is neither read nor changed. What could be read of a damaged file becomes the
//   new file in the form of `options`.
// Where the path cannot be made so, it is not safe for JUCE, which gets the values in memory.
Prepared prepare (const juce::File& file, const juce::PropertiesFile::Options& options);
} // namespace kx::model::settings_file
