#include "Model/SettingsFile.h"

#include "Model/ExternalText.h"
#include "Model/SettingsFolder.h"
#include "Model/SettingsXml.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace kx::model::settings_file
{
namespace
{
// JUCE writes these first four bytes before the compressed and the plain binary form.
constexpr std::string_view compressed_magic { "CPRP", 4 };
constexpr std::string_view binary_magic { "PROP", 4 };
constexpr std::string_view utf8_byte_order_mark { "\xef\xbb\xbf", 3 };

// Another process preparing the same settings holds the folder's lock for a bounded read and
// write; past this wait, the moves that never replace a file keep both sides' files apart.
constexpr std::chrono::milliseconds longest_lock_wait { 2000 };

// How many files kept aside a folder may hold before no more are kept.
constexpr int max_kept_aside = 1000;

juce::String to_string (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// The binary form's pairs from a stream, a buffer at a time: the stream is read no further
// than max_pairs_size bytes and the one byte that tells whether more follows.
class PairStream
{
public:
    explicit PairStream (juce::InputStream& input) : source (input) {}

    bool read_count (std::int32_t& count)
    {
        std::array<unsigned char, 4> bytes {};
        for (auto& byte : bytes)
        {
            if (position == available && ! refill())
                return false;
            byte = static_cast<unsigned char> (buffer[position++]);
        }
        count = static_cast<std::int32_t> (bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                           (static_cast<std::uint32_t> (bytes[3]) << 24));
        return true;
    }

    // The text up to the next NUL, which is passed; false when the stream ends first or the
    // text ends beyond the bound.
    bool read_text (std::string& text)
    {
        text.clear();
        for (;;)
        {
            if (position == available && ! refill())
                return false;
            const auto* start = buffer.data() + position;
            const auto* nul = static_cast<const char*> (std::memchr (start, 0, available - position));
            const auto length = static_cast<std::size_t> ((nul != nullptr ? nul : buffer.data() + available) - start);
            text.append (start, length);
            position += length;
            if (nul != nullptr)
            {
                ++position;
                return consumed() <= max_pairs_size;
            }
        }
    }

    bool ends() { return position == available && ! refill(); }

private:
    std::size_t consumed() const { return taken - (available - position); }

    bool refill()
    {
        constexpr std::size_t most = max_pairs_size + 1;
        if (taken >= most)
            return false;
        const auto wanted = std::min (buffer.size(), most - taken);
        const auto count = source.read (buffer.data(), static_cast<int> (wanted));
        if (count <= 0)
            return false;
        position = 0;
        available = static_cast<std::size_t> (count);
        taken += available;
        return true;
    }

    juce::InputStream& source;
    std::array<char, 4096> buffer {};
    std::size_t position = 0, available = 0, taken = 0;
};

// The binary form: a little-endian pair count, then each key and value ending in a NUL.
Contents read_pairs (juce::InputStream& source)
{
    PairStream stream (source);
    std::int32_t count = 0;
    if (! stream.read_count (count) || count < 0)
        return { {}, false };

    Contents contents;
    std::string key, value;
    for (std::int32_t i = 0; i < count; ++i)
    {
        if (! stream.read_text (key) || ! stream.read_text (value))
            return { std::move (contents.values), false };
        if (key.empty() || ! external_text::is_juce_text (key) || ! external_text::is_juce_text (value))
            contents.whole = false;
        else if (! contents.add (key, value))
            return contents;
    }
    // JUCE writes nothing after the last pair.
    contents.whole = contents.whole && stream.ends();
    return contents;
}

Contents read_binary (std::string_view data)
{
    juce::MemoryInputStream source (data.data(), data.size(), false);
    return read_pairs (source);
}

Contents read_compressed (std::string_view data)
{
    juce::MemoryInputStream source (data.data(), data.size(), false);
    juce::GZIPDecompressorInputStream inflated (source);
    return read_pairs (inflated);
}

bool is_binary_form (std::string_view bytes)
{
    const auto magic = bytes.substr (0, 4);
    return magic == compressed_magic || magic == binary_magic;
}

void log (const juce::File& file, const juce::String& what)
{
    juce::Logger::writeToLog ("The settings file " + file.getFullPathName() + " " + what);
}

juce::File kept_aside_name (const juce::File& file, int number)
{
    const auto suffix = number == 1 ? juce::String() : "(" + juce::String (number) + ")";
    return file.getSiblingFile (file.getFileName() + suffix + ".damaged");
}

// Renames the entry to the first free name of the kept-aside files: the name it got, an empty
// File when it could not be moved, or none when another process moved it first.
std::optional<juce::File> move_aside (const juce::File& file)
{
    for (int number = 1; number <= max_kept_aside; ++number)
    {
        const auto aside = kept_aside_name (file, number);
        switch (settings_folder::move_without_replacing (file, aside))
        {
            case settings_folder::MoveResult::moved:
                return aside;
            case settings_folder::MoveResult::name_taken:
                continue;
            case settings_folder::MoveResult::gone:
                return {};
            case settings_folder::MoveResult::failed:
                return juce::File();
        }
    }
    return juce::File();
}

// Writes the values as the whole file through JUCE's own writer, replacing what is there in
// one step. JUCE is given a fresh file to write, so it reads nothing first.
bool write_values (const juce::File& file, const Values& values, const juce::PropertiesFile::Options& options)
{
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::PropertiesFile written (temporary.getFile(), options);
        for (const auto& [key, value] : values)
            written.setValue (key, value);
        if (! written.save())
            return false;
    }
    return std::rename (temporary.getFile().getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
}

// Moves the entry aside; what could be read of it (none for an entry that was not read)
// becomes the new file. No answer when another process moved the entry away first.
std::optional<Prepared>
set_aside (const juce::File& file, std::optional<Values> values, const juce::PropertiesFile::Options& options)
{
    const auto aside = move_aside (file);
    if (! aside.has_value())
        return {};
    if (*aside == juce::File())
    {
        log (file,
             values.has_value() ? "is damaged and could not be moved aside"
                                : "is no file that can be read and could not be moved aside");
        return Prepared { false, values.value_or (Values {}) };
    }
    if (! values.has_value())
    {
        log (file, "was no file that can be read: moved aside unread as " + aside->getFileName());
        return Prepared {};
    }
    const auto written = values->empty() || write_values (file, *values, options);
    log (file,
         "was damaged: kept as " + aside->getFileName() + ", " + juce::String (values->size()) + " values taken over" +
             (written ? "" : ", not yet written"));
    // The path is free: JUCE finds nothing there and saves these values with its next save.
    return Prepared { true, written ? Values {} : std::move (*values) };
}

Prepared take_over_xml (const juce::File& file, Values values, const juce::PropertiesFile::Options& options)
{
    if (! write_values (file, values, options))
    {
        log (file, "is in the XML form and could not be written again: the settings stay in memory");
        return { false, std::move (values) };
    }
    log (file, "was in the XML form: written again in the compressed form");
    return {};
}

std::optional<Prepared> prepare_entry (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    const auto entry = settings_folder::read_entry (file, max_file_size);
    switch (entry.kind)
    {
        case settings_folder::EntryKind::missing:
            return Prepared {};
        case settings_folder::EntryKind::unavailable:
            log (file, "could not be looked at now: the settings stay in memory");
            return Prepared { false, {} };
        case settings_folder::EntryKind::no_file:
            return set_aside (file, std::nullopt, options);
        case settings_folder::EntryKind::file:
            break;
    }

    auto contents = read (entry.bytes);
    if (! contents.whole || entry.too_large)
        return set_aside (file, std::move (contents.values), options);
    if (is_binary_form (entry.bytes))
        return Prepared {};
    return take_over_xml (file, std::move (contents.values), options);
}
} // namespace

bool Contents::add (std::string_view key, std::string_view value)
{
    auto key_text = to_string (key);
    for (auto& [known_key, known_value] : values)
        if (known_key == key_text)
        {
            known_value = to_string (value);
            return true;
        }
    if (values.size() == max_pairs)
    {
        whole = false;
        return false;
    }
    values.emplace_back (std::move (key_text), to_string (value));
    return true;
}

Contents read (std::string_view bytes)
{
    if (bytes.empty())
        return { {}, false };
    const auto magic = bytes.substr (0, 4);
    if (magic == compressed_magic)
        return read_compressed (bytes.substr (4));
    if (magic == binary_magic)
        return read_binary (bytes.substr (4));
    if (bytes.substr (0, utf8_byte_order_mark.size()) == utf8_byte_order_mark)
        bytes.remove_prefix (utf8_byte_order_mark.size());
    return read_xml (bytes);
}

Prepared prepare (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    const settings_folder::FolderLock lock (file.getParentDirectory(), longest_lock_wait);
    // Without the lock (its wait ran out, or the file system has none) another process may move
    // the entry aside first: then what it left in its place is looked at.
    for (int look = 1;; ++look)
        if (auto prepared = prepare_entry (file, options); prepared.has_value() || look == 3)
            return prepared.value_or (Prepared { false, {} });
}
} // namespace kx::model::settings_file
