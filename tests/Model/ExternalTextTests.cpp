#include "Model/ExternalText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>

using kx::model::external_text::to_juce_string;
using kx::model::external_text::valid_utf8;

namespace
{
const std::string replacement = "\xef\xbf\xbd";

struct Case
{
    const char* what;
    std::string bytes;
    std::string expected;
};

std::string repeated (const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}
} // namespace

class ExternalTextCases : public testing::TestWithParam<Case>
{
};

TEST_P (ExternalTextCases, BecomesWellFormedUtf8)
{
    const auto& c = GetParam();
    EXPECT_EQ (valid_utf8 (c.bytes), c.expected);

    // The very conversion that overflows on malformed input, now fed only valid text.
    const auto text = to_juce_string (c.bytes);
    EXPECT_EQ (std::string (text.toRawUTF8()), c.expected);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), std::numeric_limits<int>::max()));
}

INSTANTIATE_TEST_SUITE_P (
    Bytes,
    ExternalTextCases,
    testing::Values (
        Case { "empty", "", "" },
        Case { "ascii", "Vocals 01", "Vocals 01" },
        Case { "two, three and four bytes",
               "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5",
               "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5" },
        Case { "text ends at the first NUL", std::string ("ab\0cd", 5), "ab" },
        Case { "E0 41: a lead byte before ASCII", "\xe0\x41", replacement + "A" },
        Case { "C1 BF: overlong two-byte form", "\xc1\xbf", replacement + replacement },
        Case { "lone continuation byte", "\x80", replacement },
        Case { "truncated at the end", "ok\xe2\x82", "ok" + replacement + replacement },
        Case { "overlong three-byte form", "\xe0\x80\xaf", repeated (replacement, 3) },
        Case { "surrogate", "\xed\xa0\x80", repeated (replacement, 3) },
        Case { "above U+10FFFF", "\xf4\x90\x80\x80", repeated (replacement, 4) },
        Case { "F5 to FF never lead", "\xf5\xff", repeated (replacement, 2) },
        Case { "many malformed bytes in a row", repeated ("\xe0\x41", 1000), repeated (replacement + "A", 1000) }),
    [] (const testing::TestParamInfo<Case>& info)
    {
        std::string name;
        for (const char* c = info.param.what; *c != 0; ++c)
            name += std::isalnum ((unsigned char) *c) ? *c : '_';
        return name;
    });
