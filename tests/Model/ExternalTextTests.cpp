/*
 * Checks that bytes from outside the program become well-formed UTF-8 before JUCE sees them. The
 * checks cover malformed sequences, which turn into U+FFFD, text that stops at the first NUL, cuts
 * that keep only whole characters, and lines bounded by max_line_length. Each parameterised suite
 * runs a table of cases through one test body. Most suites use the name of the case as the test
 * name. The same inputs are also checked against is_juce_text, which accepts lone surrogates that
 * valid_utf8 replaces, and against escaped_line_of, whose output must hold no terminal control.
 */
#include "Model/ExternalText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>

using kx::model::external_text::to_juce_string;
using kx::model::external_text::valid_utf8;

namespace
{
// The UTF-8 form of U+FFFD, three bytes. The expected outputs use it in place of rejected bytes.
const std::string replacement = "\xef\xbf\xbd";

// Shared by the conversion suite and the escaping suite. The what field becomes the test name
// through name_of_case.
struct Case
{
    const char* what;
    std::string bytes;
    std::string expected;
};

// Concatenates text times times; a times of zero or less gives an empty string.
std::string repeated (const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// The case's description as a test name.
std::string name_of_case (const testing::TestParamInfo<Case>& param_info)
{
    std::string name;
    // Test names may hold only letters, digits and underscores, so every other character becomes
    // '_'. For example, "E0 41: a lead byte" becomes "E0_41__a_lead_byte". The cast to unsigned
    // char keeps bytes above 0x7F out of isalnum's undefined negative range.
    for (const char* c = param_info.param.what; *c != 0; ++c)
        name += std::isalnum ((unsigned char) *c) ? *c : '_';
    return name;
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
    // The limit is the largest int, so the check runs over the whole string up to its terminator
    // rather than a prefix.
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), std::numeric_limits<int>::max()));
}

// Cases holding a NUL are built with an explicit length, because a plain literal would end at the
// NUL.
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
    name_of_case);

namespace
{
struct CutCase
{
    const char* what;
    std::string bytes;
    // A budget in bytes of UTF-8 output, not in characters.
    std::size_t max_length;
    std::string expected;
};

class ExternalTextCut : public testing::TestWithParam<CutCase>
{
};
} // namespace

TEST_P (ExternalTextCut, KeepsWholeCharactersWithinTheLength)
{
    const auto& c = GetParam();
    const auto cut = valid_utf8 (c.bytes, c.max_length);
    EXPECT_EQ (cut, c.expected);
    EXPECT_LE (cut.size(), c.max_length);
    // What fits is what the whole conversion starts with.
    EXPECT_EQ (valid_utf8 (c.bytes).rfind (cut, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P (
    Bytes,
    ExternalTextCut,
    testing::Values (CutCase { "nothing_kept", "abc", 0, "" },
                     CutCase { "shorter_than_the_length", "abc", 10, "abc" },
                     CutCase { "exactly_the_length", "abcd", 4, "abcd" },
                     CutCase { "ascii_cut", "abcdef", 4, "abcd" },
                     CutCase { "two_byte_character_across_the_end", "abc\xc3\xa9", 4, "abc" },
                     CutCase { "four_byte_character_fits", "a\xf0\x9f\x8e\xb5z", 5, "a\xf0\x9f\x8e\xb5" },
                     CutCase { "four_byte_character_across_the_end", "ab\xf0\x9f\x8e\xb5", 5, "ab" },
                     // A malformed byte becomes three bytes, which may not fit where the byte did.
                     CutCase { "replacement_across_the_end", "abc\x80", 4, "abc" },
                     CutCase { "replacement_fits", "a\x80", 4, "a" + replacement },
                     CutCase { "nul_before_the_end", std::string ("ab\0cd", 5), 4, "ab" }),
    [] (const testing::TestParamInfo<CutCase>& info) { return std::string (info.param.what); });

// A line keeps the beginning of a text as long as a renderer's largest frame.
TEST (ExternalTextLine, OfTheLargestTextKeepsItsBeginning)
{
    // The text is about 16 MB: a 17-byte prefix followed by 'x' repeated. Byte 100 becomes a lone
    // continuation byte, which must come out as a three-byte replacement at offset 100.
    auto text = std::string ("Renderer failed: ") + std::string (16 * 1000 * 1000, 'x');
    text[100] = '\x80';
    const auto line = kx::model::external_text::line_of (text);
    EXPECT_LE (line.size(), kx::model::external_text::max_line_length);
    // The lower bound allows the line to stop up to three bytes short of the limit, room that a
    // character too long to fit may leave unused.
    EXPECT_GE (line.size(), kx::model::external_text::max_line_length - 3);
    EXPECT_EQ (line.rfind ("Renderer failed: xxx", 0), 0u);
    EXPECT_EQ (line.substr (100, 3), replacement);
}

namespace
{
struct JuceTextCase
{
    const char* what;
    std::string bytes;
    bool is_juce_text;
};

class JuceText : public testing::TestWithParam<JuceTextCase>
{
};

// Whether a terminal would take any byte of the text as a control: C0, DEL, or C1 in UTF-8.
bool has_control_byte (const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char> (text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char> (text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next < 0xa0))
            return true;
    }
    return false;
}

class EscapedLine : public testing::TestWithParam<Case>
{
};
} // namespace

// Text as a juce::String holds it, lone surrogates included, becomes one and back byte for byte;
// nothing else is taken for it.
TEST_P (JuceText, IsWhatAStringHoldsByteForByte)
{
    const auto& c = GetParam();
    EXPECT_EQ (kx::model::external_text::is_juce_text (c.bytes), c.is_juce_text);
    if (! c.is_juce_text)
        return;
    // The size is passed explicitly, so every byte is converted, not only the bytes up to a
    // terminator.
    const auto text = juce::String::fromUTF8 (c.bytes.data(), static_cast<int> (c.bytes.size()));
    EXPECT_EQ (std::string (text.toRawUTF8()), c.bytes);
    // A byte count equal to the input's shows that the String added and dropped nothing.
    EXPECT_EQ (static_cast<std::size_t> (text.getNumBytesAsUTF8()), c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P (
    Bytes,
    JuceText,
    testing::Values (JuceTextCase { "empty", "", true },
                     JuceTextCase { "two_three_and_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", true },
                     JuceTextCase { "first_lone_surrogate", "a\xed\xa0\x80", true },
                     JuceTextCase { "last_lone_surrogate",
                                    "\xed\xbf\xbf"
                                    "b",
                                    true },
                     JuceTextCase { "last_code_point", "\xf4\x8f\xbf\xbf", true },
                     JuceTextCase { "nul", std::string ("a\0b", 3), false },
                     JuceTextCase { "lead_byte_before_ascii", "\xe0\x41", false },
                     JuceTextCase { "overlong_two_bytes", "\xc1\xbf", false },
                     JuceTextCase { "overlong_three_bytes", "\xe0\x80\xaf", false },
                     JuceTextCase { "lone_continuation_byte", "\x80", false },
                     JuceTextCase { "cut_surrogate", "\xed\xa0", false },
                     JuceTextCase { "above_the_last_code_point", "\xf4\x90\x80\x80", false },
                     JuceTextCase { "never_a_lead", "\xf5\x80\x80\x80", false }),
    [] (const testing::TestParamInfo<JuceTextCase>& info) { return std::string (info.param.what); });

// A line for a standard stream or a log file stays one line and starts no terminal sequence.
TEST_P (EscapedLine, ShowsControlCharactersEscaped)
{
    const auto& c = GetParam();
    const auto line = kx::model::external_text::escaped_line_of (c.bytes);
    EXPECT_EQ (line, c.expected);
    EXPECT_FALSE (has_control_byte (line));
    // Feeding the line back through valid_utf8 unchanged shows the escaped line is already
    // well-formed.
    EXPECT_EQ (valid_utf8 (line), line);
}

INSTANTIATE_TEST_SUITE_P (
    Bytes,
    EscapedLine,
    testing::Values (
        Case { "plain", "Renderer failed: caf\xc3\xa9 \xe2\x82\xac", "Renderer failed: caf\xc3\xa9 \xe2\x82\xac" },
        Case { "three lines", "one\ntwo\r\nthree", "one\\ntwo\\r\\nthree" },
        Case { "tab and bell", "a\tb\x07", "a\\tb\\u0007" },
        Case { "clear screen", "\x1b[2J\x1b[Hgone", "\\u001b[2J\\u001b[Hgone" },
        Case { "delete", "x\x7fy", "x\\u007fy" },
        Case { "C1 control sequence introducer",
               "\xc2\x9b"
               "2J",
               "\\u009b2J" },
        Case { "line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029" },
        Case { "backslash", "C:\\n", "C:\\\\n" },
        Case { "malformed before a line break", "\xe0\x41\n", replacement + "A\\n" },
        Case { "ends at the first NUL", std::string ("ab\0\ncd", 6), "ab" }),
    name_of_case);

// Text made of nothing but controls grows six times when escaped, the most any text does:
// the line still keeps within its length, and ends with a whole escape.
TEST (EscapedLine, OfTheLargestTextOfControlsKeepsWithinALine)
{
    // Each one-byte ESC grows to six bytes. Each two-byte C1 control grows to six bytes, three
    // times its size.
    const auto max_length = kx::model::external_text::max_line_length;
    for (const std::string control : { "\x1b", "\xc2\x9b" })
    {
        std::string text = "ab";
        while (text.size() < 16 * 1000 * 1000)
            text += control;
        const auto line = kx::model::external_text::escaped_line_of (text);
        const auto escape = control == "\x1b" ? std::string ("\\u001b") : std::string ("\\u009b");
        // Only whole escapes follow "ab". For example, with a limit of 1000 bytes, (1000 − 2) / 6
        // = 166 escapes fit, 996 bytes, so the line would be 998 bytes long.
        EXPECT_EQ (line, "ab" + repeated (escape, static_cast<int> ((max_length - 2) / escape.size())));
        EXPECT_LE (line.size(), max_length);
    }
}
