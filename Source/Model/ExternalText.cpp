/*
 * Turns bytes from outside into well-formed UTF-8 and, if asked, into one-line text with escaped
 * controls. sequence_length is the one check of a sequence: valid_utf8 uses it to copy good
 * sequences and swap each bad byte for U+FFFD, and is_juce_text uses it to accept or refuse the
 * bytes whole. escape_controls uses it again with code_point_of to decode each character before it
 * picks an escape. Every length bound cuts only between whole pieces.
 */
#include "Model/ExternalText.h"

#include <algorithm>
#include <cstdio>

namespace kx::model::external_text
{
namespace
{
// The length of the well-formed sequence that starts at `text` (1 to 4), or 0 when the
// bytes there start none. Surrogates count as well-formed only when allowed.
int sequence_length (const unsigned char* text, const unsigned char* end, bool surrogates_allowed = false) noexcept
{
    const auto lead = text[0];
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only start overlong two-byte forms, and F5 and above only values past
    // U+10FFFF, so they give 0; 0xC3, for example, gives 2.
    const int length =
        lead >= 0xc2 && lead <= 0xdf ? 2 : (lead >= 0xe0 && lead <= 0xef ? 3 : (lead >= 0xf0 && lead <= 0xf4 ? 4 : 0));
    // A sequence cut off by the end of the text counts as malformed.
    if (length == 0 || end - text < length)
        return 0;
    for (int i = 1; i < length; ++i)
        if ((text[i] & 0xc0) != 0x80)
            return 0;
    // Overlong three- and four-byte forms, surrogates, and values above U+10FFFF.
    if ((lead == 0xe0 && text[1] < 0xa0) || (lead == 0xed && text[1] >= 0xa0 && ! surrogates_allowed) ||
        (lead == 0xf0 && text[1] < 0x90) || (lead == 0xf4 && text[1] >= 0x90))
        return 0;
    return length;
}
} // namespace

std::string valid_utf8 (std::string_view bytes)
{
    return valid_utf8 (bytes, std::string_view::npos);
}

std::string valid_utf8 (std::string_view bytes, std::size_t max_length)
{
    // Each byte read adds at least one byte to the result, and a sequence that starts within
    // max_length bytes ends within three more.
    bytes = bytes.substr (0, std::min (bytes.size(), max_length) + 3);
    // Cut after the length bound, so the search for a NUL reads no further than the kept bytes.
    bytes = bytes.substr (0, bytes.find ('\0'));
    const auto* text = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* end = text + bytes.size();

    std::string valid;
    valid.reserve (std::min (bytes.size(), max_length));
    while (text < end)
    {
        const auto length = sequence_length (text, end);
        // Example: "a\xff" gives "a" and then the three bytes EF BF BD.
        const auto* piece = length == 0 ? "\xef\xbf\xbd" : reinterpret_cast<const char*> (text); // U+FFFD
        const auto piece_length = static_cast<std::size_t> (length == 0 ? 3 : length);
        // Stops before a piece that would pass the bound: "abc" followed by a two-byte character,
        // with max_length 4, gives "abc".
        if (valid.size() + piece_length > max_length)
            break;
        valid.append (piece, piece_length);
        // A bad byte moves on by one, so a good sequence that starts right after it is still kept.
        text += length == 0 ? 1 : length;
    }
    return valid;
}

bool is_juce_text (std::string_view bytes) noexcept
{
    const auto* text = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* end = text + bytes.size();
    while (text < end)
    {
        // A NUL is refused like a malformed byte, since it would end a String early.
        const auto length = *text == 0 ? 0 : sequence_length (text, end, true);
        if (length == 0)
            return false;
        text += length;
    }
    return true;
}

std::string line_of (std::string_view bytes)
{
    return valid_utf8 (bytes, max_line_length);
}

namespace
{
// The code point of the well-formed sequence of `length` bytes at `text`.
char32_t code_point_of (const unsigned char* text, int length) noexcept
{
    if (length == 1)
        return text[0];
    // The mask keeps the lead byte's payload bits: with length 3 it is 0x0f, so E2 82 AC decodes
    // to 0x20AC.
    char32_t value = text[0] & (0xff >> (length + 1));
    for (int i = 1; i < length; ++i)
        value = (value << 6) | (text[i] & 0x3f);
    return value;
}

bool is_control (char32_t c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

std::string escape_of (char32_t c)
{
    switch (c)
    {
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    char escape[8];
    std::snprintf (escape, sizeof (escape), "\\u%04x", static_cast<unsigned> (c));
    return escape;
}
} // namespace

std::string escape_controls (std::string_view valid_text, std::size_t max_length)
{
    const auto* text = reinterpret_cast<const unsigned char*> (valid_text.data());
    const auto* end = text + valid_text.size();

    std::string escaped;
    escaped.reserve (std::min (valid_text.size(), max_length));
    while (text < end)
    {
        // With at least one byte taken, the loop always moves on, even where no sequence starts.
        const auto length = std::max (sequence_length (text, end), 1);
        const auto c = code_point_of (text, length);
        const auto escape = c == '\\' || is_control (c) ? escape_of (c) : std::string();
        const auto piece =
            escape.empty() ? std::string_view (reinterpret_cast<const char*> (text), static_cast<std::size_t> (length))
                           : std::string_view (escape);
        if (escaped.size() + piece.size() > max_length)
            break;
        escaped += piece;
        text += length;
    }
    return escaped;
}

std::string escaped_line_of (std::string_view bytes)
{
    // Escapes only lengthen the text: what line_of keeps is enough.
    return escape_controls (line_of (bytes), max_line_length);
}

juce::String to_juce_string (std::string_view bytes)
{
    const auto valid = valid_utf8 (bytes);
    // The explicit length stops fromUTF8 from searching for a terminator.
    return juce::String::fromUTF8 (valid.data(), static_cast<int> (valid.size()));
}
} // namespace kx::model::external_text
