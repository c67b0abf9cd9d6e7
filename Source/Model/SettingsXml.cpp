/*
 * Parses the settings XML by hand in a single forward pass over a string_view. XmlReader keeps one
 * cursor, at, that every helper advances, and it reports each VALUE child of a PROPERTIES root
 * into a Contents as a name and val pair. Attribute values, entities included, are decoded here as
 * JUCE's reader decodes them; only a value stored as element content goes to juce::parseXML, under
 * a size cap summed over the document. Structural errors discard the whole result, while text JUCE
 * would reject only clears contents.whole and drops the value it belongs to.
 */
#include "Model/SettingsXml.h"

#include "Model/ExternalText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kx::model::settings_file
{
namespace
{
constexpr std::string_view root_tag = "PROPERTIES";
constexpr std::string_view value_tag = "VALUE";
constexpr auto npos = std::string_view::npos;

bool is_space (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_name_character (char c)
{
    // Any other character ends a tag or attribute name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

bool is_blank (std::string_view text)
{
    for (const auto c : text)
        if (! is_space (c))
            return false;
    return true;
}

// A character as JUCE writes it in UTF-8, lone surrogates included.
void append_character (std::string& text, std::uint32_t c)
{
    if (c < 0x80)
    {
        text += static_cast<char> (c);
        return;
    }
    // A lead byte carries the top bits, and each continuation byte 6 more: U+00E9 gives 0xC3 (0xC0
    // | 0xE9 >> 6), then 0xA9 (0x80 | 0xE9 & 0x3F). Inputs stay within 0x10FFFF because
    // numbered_character rejects larger ones.
    const int continuations = c < 0x800 ? 1 : (c < 0x10000 ? 2 : 3);
    const std::uint32_t lead_marks[] = { 0, 0xc0, 0xe0, 0xf0 };
    text += static_cast<char> (lead_marks[continuations] | (c >> (6 * continuations)));
    for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6)
        text += static_cast<char> (0x80 | ((c >> shift) & 0x3f));
}

bool equals_ignoring_case (std::string_view text, std::string_view lower_case)
{
    // Only ASCII letters are folded, and the second argument must already be lower case.
    if (text.size() != lower_case.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]) != lower_case[i])
            return false;
    return true;
}

// The character a number entity (after "&#") stands for, or 0.
std::uint32_t numbered_character (std::string_view digits)
{
    // A leading x or X switches to hex, so "x41" and "65" both give 0x41.
    const bool hex = ! digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
    if (hex)
        digits.remove_prefix (1);
    // Twelve digits at most keep the 64-bit sum from overflowing before the range check; "0" also
    // gives 0, which callers treat as malformed.
    if (digits.empty() || digits.size() > 12)
        return 0;
    std::uint64_t value = 0;
    for (const auto c : digits)
    {
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0)
            return 0;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t> (digit);
    }
    return value <= 0x10ffff ? static_cast<std::uint32_t> (value) : 0;
}

// The character an entity's name (between '&' and ';') stands for, as JUCE reads it, or 0.
std::uint32_t entity_character (std::string_view name)
{
    // Names are matched ignoring ASCII case, so "AMP" decodes to '&' too.
    if (! name.empty() && name[0] == '#')
        return numbered_character (name.substr (1));
    for (const auto& [entity, character] : { std::pair<std::string_view, char> { "amp", '&' },
                                             { "quot", '"' },
                                             { "apos", '\'' },
                                             { "lt", '<' },
                                             { "gt", '>' } })
        if (equals_ignoring_case (name, entity))
            return static_cast<std::uint32_t> (character);
    return 0;
}

struct Attribute
{
    std::string text;
    bool malformed = false;
};

struct Attributes
{
    // The first of each name, as JUCE looks attributes up.
    std::optional<Attribute> name, val;
    bool any_malformed = false;

    // Every attribute's malformed flag counts, including later duplicates and attributes other
    // than name and val, even though only the first name and first val are kept.
    void take (std::string_view attribute_name, Attribute attribute)
    {
        any_malformed = any_malformed || attribute.malformed;
        if (attribute_name == "name" && ! name.has_value())
            name = std::move (attribute);
        else if (attribute_name == "val" && ! val.has_value())
            val = std::move (attribute);
    }
};

class XmlReader
{
public:
    explicit XmlReader (std::string_view document) : text (document) {}

    Contents read()
    {
        // whole starts from a check of the entire document and is only ever lowered afterwards.
        contents.whole = external_text::is_juce_text (text);
        // Anything but '<' after the leading comments, processing instructions and spaces gives an
        // empty result with whole false.
        if (! skip_markup_and_spaces() || ! next_is ("<"))
            return { {}, false };
        ++at;
        // The root must be named exactly PROPERTIES; its children, at depth 1, go through
        // read_root_child.
        if (name() != root_tag ||
            ! read_element_rest (
                root_tag, 0, [this] (auto tag, auto start, int depth) { return read_root_child (tag, start, depth); }))
            return { {}, false };
        // Text after the root's end tag keeps what was read but marks it as not whole.
        skip_spaces();
        if (! ends())
            contents.whole = false;
        return std::move (contents);
    }

private:
    bool ends() const { return at >= text.size(); }
    // Testing at <= size first keeps substr from throwing once the cursor is past the end.
    bool next_is (std::string_view start) const { return at <= text.size() && text.substr (at, start.size()) == start; }

    void skip_spaces()
    {
        while (! ends() && is_space (text[at]))
            ++at;
    }

    bool skip_past (std::string_view end)
    {
        const auto found = text.find (end, at);
        if (found == npos)
            return false;
        at = found + end.size();
        return true;
    }

    // Comments and processing instructions (the XML declaration among them) with spaces around.
    bool skip_markup_and_spaces()
    {
        for (;;)
        {
            skip_spaces();
            if (next_is ("<!--"))
            {
                if (! skip_past ("-->"))
                    return false;
            }
            else if (next_is ("<?"))
            {
                if (! skip_past ("?>"))
                    return false;
            }
            else
                return true;
        }
    }

    // May return an empty view, which callers treat as a missing name.
    std::string_view name()
    {
        const auto start = at;
        while (! ends() && is_name_character (text[at]))
            ++at;
        return text.substr (start, at - start);
    }

    // A quoted attribute value with its entities decoded; false when it has no closing quote.
    bool read_quoted (Attribute& attribute)
    {
        // Called with at on the opening quote. It stops only at the matching quote or at '&', so
        // the other kind of quote is plain text inside the value.
        const char quote = text[at++];
        const char stops[] = { quote, '&', '\0' };
        for (;;)
        {
            const auto stop = text.find_first_of (std::string_view (stops, 2), at);
            if (stop == npos)
                return false;
            const auto run = text.substr (at, stop - at);
            // Each literal run between stops is checked on its own; characters decoded from
            // entities are not checked.
            attribute.malformed = attribute.malformed || ! external_text::is_juce_text (run);
            attribute.text.append (run);
            at = stop + 1;
            if (text[stop] == quote)
                return true;
            read_entity (attribute, quote);
        }
    }

    // After '&': an entity up to its ';', or a malformed one, of which only the '&' is used.
    void read_entity (Attribute& attribute, char quote)
    {
        // "#x" and JUCE's 12 digits; looking no further keeps a run of '&' in one pass.
        constexpr std::size_t longest_entity = 14;
        // The window is the 15 characters after the '&', and "#x10FFFF;" fits in it. A ';' further
        // away, or the quote first, makes the entity malformed and leaves at just after the '&',
        // so the text after it is read again as plain text.
        const char stops[] = { ';', quote };
        const auto end = text.substr (at, longest_entity + 1).find_first_of (std::string_view (stops, 2));
        const auto character = end != npos && text[at + end] == ';' ? entity_character (text.substr (at, end)) : 0;
        if (character == 0)
        {
            attribute.malformed = true;
            return;
        }
        append_character (attribute.text, character);
        at += end + 1;
    }

    // From after an element's name up to and past its "/>" or '>'; false when not well-formed.
    bool read_attributes (Attributes& attributes, bool& has_content)
    {
        for (;;)
        {
            skip_spaces();
            if (next_is ("/>") || next_is (">"))
            {
                // '>' means content and an end tag follow; "/>" closes the element at once.
                has_content = text[at] == '>';
                at += has_content ? 1 : 2;
                return true;
            }
            const auto attribute_name = name();
            skip_spaces();
            // An attribute needs a name, '=' and a quoted value, with spaces allowed around the
            // '='; anything else fails the whole document.
            if (attribute_name.empty() || ! next_is ("="))
                return false;
            ++at;
            skip_spaces();
            if (! next_is ("\"") && ! next_is ("'"))
                return false;
            Attribute attribute;
            if (! read_quoted (attribute))
                return false;
            attributes.take (attribute_name, std::move (attribute));
        }
    }

    // An element's content up to and past its end tag. Each child element goes to `on_child`
    // with `at` after its name; `has_children` tells whether JUCE would see any child in it.
    template <typename OnChild>
    bool read_content (std::string_view tag, int depth, bool& has_children, OnChild&& on_child)
    {
        for (;;)
        {
            const auto open = text.find ('<', at);
            if (open == npos)
                return false;
            // Non-blank text between tags counts toward has_children just as a child element does.
            has_children = has_children || ! is_blank (text.substr (at, open - at));
            at = open;
            if (next_is ("</"))
            {
                at += 2;
                const auto end_tag = name();
                skip_spaces();
                // The end tag must repeat this element's name; the recursion, not a stack, checks
                // the nesting.
                if (end_tag != tag || ! next_is (">"))
                    return false;
                ++at;
                return true;
            }
            if (next_is ("<![CDATA["))
            {
                // CDATA counts as content even when it is empty; its text is skipped, not read.
                has_children = true;
                if (! skip_past ("]]>"))
                    return false;
                continue;
            }
            // The spaces skipped after the markup would have been blank text, so has_children is
            // unaffected.
            if (next_is ("<!--") || next_is ("<?"))
            {
                if (! skip_markup_and_spaces())
                    return false;
                continue;
            }
            // start keeps the child's '<' so that read_value can pass its whole element text to
            // JUCE.
            const auto start = at++;
            const auto child = name();
            has_children = true;
            // Checking depth + 1 against max_xml_depth before recursing bounds how deep
            // skip_element_rest and read_value can nest.
            if (child.empty() || depth + 1 > max_xml_depth || ! on_child (child, start, depth + 1))
                return false;
        }
    }

    // The rest of an element whose name has been read: its attributes and content.
    template <typename OnChild>
    bool read_element_rest (std::string_view tag, int depth, OnChild&& on_child)
    {
        Attributes attributes;
        bool has_content = false;
        if (! read_attributes (attributes, has_content))
            return false;
        // Malformed attributes on any element, not only on VALUE, lower whole.
        contents.whole = contents.whole && ! attributes.any_malformed;
        bool has_children = false;
        return ! has_content || read_content (tag, depth, has_children, on_child);
    }

    // The unnamed position only matches the on_child signature. Skipped elements still have their
    // attributes checked and their content walked.
    bool skip_element_rest (std::string_view tag, std::size_t, int depth)
    {
        return read_element_rest (tag,
                                  depth,
                                  [this] (auto child, auto start, int child_depth)
                                  { return skip_element_rest (child, start, child_depth); });
    }

    bool read_root_child (std::string_view tag, std::size_t start, int depth)
    {
        return tag == value_tag ? read_value (start, depth) : skip_element_rest (tag, start, depth);
    }

    // Reads the attributes itself instead of through read_element_rest so that it can keep name
    // and val; its children are only skipped.
    bool read_value (std::size_t start, int depth)
    {
        Attributes attributes;
        bool has_content = false;
        if (! read_attributes (attributes, has_content))
            return false;
        // Without a val attribute the value is empty, and it is still stored under the key.
        auto value = attributes.val.value_or (Attribute {});
        bool has_children = false;
        if (has_content && ! read_content (value_tag,
                                           depth,
                                           has_children,
                                           [this] (auto child, auto child_start, int child_depth)
                                           { return skip_element_rest (child, child_start, child_depth); }))
            return false;
        // Element content replaces the val attribute's text; when JUCE cannot parse it, the value
        // is marked malformed and dropped.
        if (has_children)
            value.malformed = value.malformed || ! read_element_value (text.substr (start, at - start), value.text);

        const auto key = attributes.name.value_or (Attribute {});
        // A malformed key or value drops the pair and clears whole; a missing or empty name drops
        // it silently. <VALUE name="a" val="1"/> adds a = 1.
        if (key.malformed || value.malformed)
            contents.whole = false;
        else if (! key.text.empty())
            contents.add (key.text, value.text);
        return true;
    }

    // A value stored as an element: JUCE's text of it. JUCE parses it here, and each such
    // element is small, so JUCE's time, which grows with the square of an escaped text, stays
    // small too.
    bool read_element_value (std::string_view element, std::string& value)
    {
        // The sum runs over every VALUE element in the document, so the cap limits the total
        // handed to JUCE, not each element.
        element_values_size += element.size();
        if (element_values_size > max_xml_element_values_size || ! external_text::is_juce_text (element))
            return false;
        // The element runs from the VALUE's '<' to past its end tag, so JUCE gets a complete
        // element, and its first child is what is written back as one line.
        const auto parsed = juce::parseXML (juce::String::fromUTF8 (element.data(), static_cast<int> (element.size())));
        if (parsed == nullptr)
            return false;
        // White space only: JUCE keeps none of it, and takes the value from the attribute.
        if (const auto* child = parsed->getFirstChildElement())
            value = child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
        return true;
    }

    std::string_view text;
    std::size_t at = 0;
    std::size_t element_values_size = 0;
    Contents contents;
};
} // namespace

Contents read_xml (std::string_view text)
{
    return XmlReader (text).read();
}
} // namespace kx::model::settings_file
