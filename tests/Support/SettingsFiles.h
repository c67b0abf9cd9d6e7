#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Settings files as bytes: written by JUCE itself in each form it reads, or put together
// byte by byte in the same layouts with any bytes in them.
namespace zorv::test
{
using Pairs = std::vector<std::pair<std::string, std::string>>;

enum class SettingsForm
{
    binary,
    compressed,
    xml
};

inline const char* name_of (SettingsForm form)
{
    return form == SettingsForm::binary ? "binary" : (form == SettingsForm::compressed ? "compressed" : "xml");
}

inline std::string bytes_of (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Writes the bytes as the whole file; JUCE's replaceWithData would delete the file instead of
// leaving it empty.
inline bool write_file (const juce::File& file, const std::string& bytes)
{
    if (! bytes.empty())
        return file.replaceWithData (bytes.data(), bytes.size());
    return file.deleteFile() && file.create().wasOk();
}

// U+D800 as a juce::String holds and writes it: a lone surrogate, the bytes ED A0 80.
inline std::string lone_surrogate()
{
    return juce::String::charToString (static_cast<juce::juce_wchar> (0xd800)).toStdString();
}

inline std::string repeated (const std::string& text, std::size_t times)
{
    std::string all;
    all.reserve (text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        all += text;
    return all;
}

// The file juce::PropertiesFile writes with these pairs.
inline std::string juce_written (SettingsForm form, const Pairs& pairs)
{
    const juce::TemporaryFile temporary;
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = form == SettingsForm::binary
                                ? juce::PropertiesFile::storeAsBinary
                                : (form == SettingsForm::compressed ? juce::PropertiesFile::storeAsCompressedBinary
                                                                    : juce::PropertiesFile::storeAsXML);
    juce::PropertiesFile file (temporary.getFile(), options);
    for (const auto& [key, value] : pairs)
        file.setValue (juce::String::fromUTF8 (key.data(), (int) key.size()),
                       juce::String::fromUTF8 (value.data(), (int) value.size()));
    file.save();
    return bytes_of (temporary.getFile());
}

// The pairs of the binary form, uncompressed: a little-endian count (the pairs' own unless
// given), then each key and value with a NUL after it.
inline std::string binary_pairs (const Pairs& pairs, std::optional<std::int32_t> count = {})
{
    const auto n = static_cast<std::uint32_t> (count.value_or (static_cast<std::int32_t> (pairs.size())));
    std::string bytes { static_cast<char> (n & 0xff),
                        static_cast<char> ((n >> 8) & 0xff),
                        static_cast<char> ((n >> 16) & 0xff),
                        static_cast<char> ((n >> 24) & 0xff) };
    for (const auto& [key, value] : pairs)
    {
        bytes += key;
        bytes += '\0';
        bytes += value;
        bytes += '\0';
    }
    return bytes;
}

inline std::string binary_file (const Pairs& pairs, std::optional<std::int32_t> count = {})
{
    return "PROP" + binary_pairs (pairs, count);
}

inline std::string compressed_file (const Pairs& pairs)
{
    const auto payload = binary_pairs (pairs);
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zipped (compressed, 9);
        zipped.write (payload.data(), payload.size());
    }
    return "CPRP" + std::string (static_cast<const char*> (compressed.getData()), compressed.getDataSize());
}

// The XML form with the values as attributes, bytes as they are (none may need escaping).
inline std::string xml_file (const Pairs& pairs)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (const auto& [key, value] : pairs)
        text += "  <VALUE name=\"" + key + "\" val=\"" + value + "\"/>\n";
    return text + "</PROPERTIES>\n";
}

inline std::string file_in (SettingsForm form, const Pairs& pairs)
{
    return form == SettingsForm::binary
               ? binary_file (pairs)
               : (form == SettingsForm::compressed ? compressed_file (pairs) : xml_file (pairs));
}
} // namespace zorv::test
