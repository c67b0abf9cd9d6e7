#include "Model/SettingsFile.h"

#include "Model/ExternalText.h"

#include <string_view>

namespace kx::model::settings_file
{
namespace
{
// JUCE writes these first four bytes before the compressed and the plain binary form.
constexpr std::string_view compressed_magic { "CPRP", 4 };
constexpr std::string_view binary_magic { "PROP", 4 };
constexpr std::string_view utf8_byte_order_mark { "\xef\xbb\xbf", 3 };
constexpr std::string_view replacement_character { "\xef\xbf\xbd", 3 };

bool is_well_formed (std::string_view text)
{
    return external_text::valid_utf8 (text) == text;
}

juce::String to_string (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// The binary form: a little-endian pair count, then each key and value ending in a NUL.
Contents read_pairs (std::string_view data)
{
    Contents contents;
    if (data.size() < 4)
        return { {}, false };
    const auto count = static_cast<int> (juce::ByteOrder::littleEndianInt (data.data()));
    data.remove_prefix (4);
    if (count < 0)
        return { {}, false };

    const auto next_text = [&data] (std::string_view& text)
    {
        const auto end = data.find ('\0');
        if (end == std::string_view::npos)
            return false;
        text = data.substr (0, end);
        data.remove_prefix (end + 1);
        return true;
    };

    for (int i = 0; i < count; ++i)
    {
        std::string_view key, value;
        if (! next_text (key) || ! next_text (value))
            return { std::move (contents.values), false };
        if (key.empty() || ! is_well_formed (key) || ! is_well_formed (value))
        {
            contents.whole = false;
            continue;
        }
        contents.values.emplace_back (to_string (key), to_string (value));
    }
    // JUCE writes nothing after the last pair.
    contents.whole = contents.whole && data.empty();
    return contents;
}

std::string decompressed (std::string_view data)
{
    juce::MemoryInputStream source (data.data(), data.size(), false);
    juce::GZIPDecompressorInputStream unzipped (source);
    juce::MemoryBlock block;
    unzipped.readIntoMemoryBlock (block);
    if (block.isEmpty())
        return {};
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// The text with every NUL and malformed byte replaced by U+FFFD.
std::string well_formed_text (std::string_view bytes)
{
    std::string text;
    for (;;)
    {
        const auto end = bytes.find ('\0');
        text += external_text::valid_utf8 (bytes.substr (0, end));
        if (end == std::string_view::npos)
            return text;
        text += replacement_character;
        bytes.remove_prefix (end + 1);
    }
}

// The XML form, read as JUCE reads it. Where the file held bytes that are no text, the
// values that took them in are left out.
Contents read_xml (std::string_view bytes)
{
    if (bytes.substr (0, utf8_byte_order_mark.size()) == utf8_byte_order_mark)
        bytes.remove_prefix (utf8_byte_order_mark.size());
    const auto text = well_formed_text (bytes);
    const auto damaged = text != bytes;

    const auto document_text = to_string (text);
    const auto document = juce::parseXMLIfTagMatches (document_text, "PROPERTIES");
    if (document == nullptr)
        return { {}, false };
    // JUCE's parser takes a document cut short after a whole element as read.
    const auto end = document_text.trimEnd();
    const auto complete =
        end.endsWith ("</PROPERTIES>") || (document->getNumChildElements() == 0 && end.endsWith ("/>"));

    Contents contents { {}, complete && ! damaged };
    const auto replaced = to_string (replacement_character);
    for (auto* element : document->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = element->getStringAttribute ("name");
        if (name.isEmpty())
            continue;
        const auto* child = element->getFirstChildElement();
        const auto value = child != nullptr
                               ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : element->getStringAttribute ("val");
        if (damaged && (name.contains (replaced) || value.contains (replaced)))
            continue;
        contents.values.emplace_back (name, value);
    }
    return contents;
}

} // namespace

Contents read (const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return { {}, false };
    const std::string_view data (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto magic = data.substr (0, 4);
    if (magic == compressed_magic)
        return read_pairs (decompressed (data.substr (4)));
    if (magic == binary_magic)
        return read_pairs (data.substr (4));
    return read_xml (data);
}

juce::File set_aside_if_damaged (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return {};
    const auto contents = read (bytes);
    if (contents.whole)
        return {};

    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged").getNonexistentSibling();
    if (! file.moveFileTo (aside))
    {
        juce::Logger::writeToLog ("The settings file " + file.getFullPathName() +
                                  " is damaged and could not be moved aside");
        return {};
    }
    if (! contents.values.empty())
    {
        juce::PropertiesFile rewritten (file, options);
        for (const auto& [key, value] : contents.values)
            rewritten.setValue (key, value);
        rewritten.save();
    }
    juce::Logger::writeToLog ("The settings file " + file.getFullPathName() + " was damaged: kept as " +
                              aside.getFileName() + ", " + juce::String (contents.values.size()) +
                              " values taken over");
    return aside;
}
} // namespace kx::model::settings_file
