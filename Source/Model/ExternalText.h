#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>

// Text from outside the plug-in (the renderer, a host's saved block, a typed address) may
// hold any bytes. JUCE 7.0.5's UTF-8 conversion writes past its buffer on malformed
// sequences, so every such text passes through here before it becomes a juce::String or
// a log line.
namespace kx::model::external_text
{
// The text up to its first NUL byte as well-formed UTF-8: each byte that starts no
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF included)
// becomes U+FFFD.
std::string valid_utf8 (std::string_view bytes);

// The same, cut to whole characters within max_length bytes. Only the bytes it keeps are
// read, so a text of any length costs no more than what is kept.
std::string valid_utf8 (std::string_view bytes, std::size_t max_length);

// Whether the bytes are text as a juce::String holds it: well-formed UTF-8 without NUL, where
// a lone surrogate (which a String can hold, and which JUCE writes as three bytes, ED A0 80 for
// U+D800) counts as a character. Such text becomes a String and back byte for byte.
bool is_juce_text (std::string_view bytes) noexcept;

// What one status line, log line or line on the standard error stream keeps of a text:
// a line, not the megabytes a renderer's frame can carry.
constexpr std::size_t max_line_length = 1024;

// valid_utf8 cut to max_line_length.
std::string line_of (std::string_view bytes);

// Well-formed UTF-8 with the backslash, line breaks and every other control character
// (C0, DEL, C1, U+2028, U+2029) written as escapes (\\, \n, \r, \t, \u and four hex digits),
// so that it stays on one line and starts no terminal sequence. Cut to whole characters and
// escapes within max_length bytes.
std::string escape_controls (std::string_view valid_text, std::size_t max_length = std::string_view::npos);

// What one line on a standard stream or in a log file keeps of a text: line_of, escaped,
// still within max_line_length bytes.
std::string escaped_line_of (std::string_view bytes);

// The same text as a juce::String.
juce::String to_juce_string (std::string_view bytes);
} // namespace kx::model::external_text
