#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <string>
#include <vector>

namespace zorv::test
{
// Text from outside as it may arrive, and the well-formed UTF-8 the plug-in shows and logs
// of it. Each holds a byte of 0x80 or above before any NUL, so as a host name it is no
// host name at all: the resolver refuses it without asking the network.
struct HostileText
{
    const char* name;
    std::string bytes;
    std::string shown;
};

inline std::vector<HostileText> hostile_texts()
{
    const std::string replacement = "\xef\xbf\xbd";
    std::string many_bytes, many_shown;
    for (int i = 0; i < 150; ++i)
    {
        many_bytes += "\xe0\x41";
        many_shown += replacement + "A";
    }

    return {
        { "lead_byte_before_ascii", "Vocals \xe0\x41", "Vocals " + replacement + "A" },
        { "overlong_two_bytes", "\xc1\xbf", replacement + replacement },
        { "lone_continuation_byte", "\x80", replacement },
        { "truncated_at_the_end", "Bass \xe2\x82", "Bass " + replacement + replacement },
        { "surrogate", "\xed\xa0\x80!", replacement + replacement + replacement + "!" },
        { "above_the_last_code_point", "\xf4\x90\x80\x80", replacement + replacement + replacement + replacement },
        { "nul_inside", std::string ("\xe0\x41\0tail", 7), replacement + "A" },
        { "many_malformed_bytes", many_bytes, many_shown },
    };
}

inline bool is_valid_utf8 (const std::string& text)
{
    return juce::CharPointer_UTF8::isValidString (text.c_str(), std::numeric_limits<int>::max());
}
} // namespace zorv::test
