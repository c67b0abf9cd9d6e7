#include "Model/SettingsFile.h"
#include "Support/HostileTexts.h"
#include "Support/InflatingSettingsFile.h"
#include "Support/SettingsFileContents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kx::model::settings_file::read;
using zorv::test::Pairs;
using zorv::test::SettingsForm;

namespace
{
const Pairs user_values { { "default_renderer_ip", "127.0.0.3" },
                          { "SceneEditor.zoom", "0.75" },
                          { "SceneEditor.rx", "33" } };

struct ReadCase
{
    const char* name;
    // Made when the case runs: some are megabytes.
    std::function<std::string()> bytes;
    bool whole;
    Pairs values;
};

std::ostream& operator<< (std::ostream& stream, const ReadCase& c)
{
    return stream << c.name;
}

std::string truncated (std::string bytes, std::size_t size)
{
    bytes.resize (size);
    return bytes;
}

std::function<std::string()> given (std::string bytes)
{
    return [bytes] { return bytes; };
}

// The user's values with a zoom of this many bytes.
Pairs with_zoom_of_size (std::size_t size)
{
    return { user_values[0], { "SceneEditor.zoom", std::string (size, '1') }, user_values[2] };
}

// The address and a note, in exactly this many bytes of pairs.
Pairs pairs_of_size (std::size_t size)
{
    const auto& [key, value] = user_values[0];
    const std::string note_key = "SceneEditor.note";
    const auto used = 4 + key.size() + value.size() + 2 + note_key.size() + 2;
    return { user_values[0], { note_key, std::string (size - used, 'n') } };
}

Pairs numbered_pairs (std::size_t count)
{
    Pairs pairs;
    for (std::size_t i = 0; i < count; ++i)
        pairs.emplace_back ("key" + std::to_string (i), std::to_string (i));
    return pairs;
}

// A value stored as an element nested deeper than the reader goes.
std::string nested_value (int depth)
{
    return zorv::test::repeated ("<a>", static_cast<std::size_t> (depth)) + "x" +
           zorv::test::repeated ("</a>", static_cast<std::size_t> (depth));
}

std::vector<ReadCase> read_cases()
{
    using kx::model::settings_file::max_file_size;
    using kx::model::settings_file::max_pairs;
    using kx::model::settings_file::max_pairs_size;
    using zorv::test::binary_file;
    using zorv::test::juce_written;
    using zorv::test::xml_file;
    const auto binary = juce_written (SettingsForm::binary, user_values);
    const auto compressed = juce_written (SettingsForm::compressed, user_values);
    const auto xml = juce_written (SettingsForm::xml, user_values);
    const Pairs first_only { user_values[0] };
    const Pairs without_first { user_values[1], user_values[2] };
    const Pairs with_bad_zoom { user_values[0], { "SceneEditor.zoom", "0.7\xe0\x41" }, user_values[2] };
    const Pairs with_bad_key { user_values[0], { "SceneEditor.\xc1\xbf", "1" }, user_values[2] };
    const Pairs with_bad_address { { "default_renderer_ip", "127.0.0.\x80" }, user_values[1], user_values[2] };
    const Pairs with_empty_key { user_values[0], { "", "1" }, user_values[2] };
    const Pairs first_and_last { user_values[0], user_values[2] };
    const auto with_zoom = [] (const std::string& zoom) {
        return Pairs { user_values[0], { "SceneEditor.zoom", zoom }, user_values[2] };
    };
    const Pairs with_surrogate { { "default_renderer_ip", "127.0.0.3" + zorv::test::lone_surrogate() },
                                 user_values[1],
                                 user_values[2] };
    const Pairs escaped { { "default_renderer_ip", "a\"&<>'\xc3\xa9\xf0\x9f\x8e\xb5\n\t\r\x01" },
                          { "SceneEditor.note", "<a b=\"1\">t&amp;<c/></a>" } };
    const Pairs escaped_as_read { escaped[0], { "SceneEditor.note", "<a b=\"1\">t&amp;<c/></a>" } };

    return {
        { "juce_binary", given (binary), true, user_values },
        { "juce_compressed", given (compressed), true, user_values },
        { "juce_xml", given (xml), true, user_values },
        { "xml_with_byte_order_mark", given ("\xef\xbb\xbf" + xml), true, user_values },
        { "binary_with_malformed_value", given (binary_file (with_bad_zoom)), false, first_and_last },
        { "compressed_with_malformed_value",
          given (zorv::test::compressed_file (with_bad_zoom)),
          false,
          first_and_last },
        { "xml_with_malformed_value", given (xml_file (with_bad_zoom)), false, first_and_last },
        { "binary_with_malformed_address", given (binary_file (with_bad_address)), false, without_first },
        { "xml_with_malformed_address", given (xml_file (with_bad_address)), false, without_first },
        { "binary_with_malformed_key", given (binary_file (with_bad_key)), false, first_and_last },
        { "binary_with_empty_key", given (binary_file (with_empty_key)), false, first_and_last },
        { "xml_with_nul_in_value",
          given (xml_file ({ user_values[0], { "SceneEditor.zoom", std::string ("0.7\0x", 5) }, user_values[2] })),
          false,
          first_and_last },
        // Cut inside the second key: the first pair is whole.
        { "binary_truncated", given (truncated (binary, 4 + 4 + 20 + 10 + 5)), false, first_only },
        { "binary_count_beyond_the_pairs", given (binary_file (user_values, 5)), false, user_values },
        { "binary_negative_count", given (binary_file (user_values, -1)), false, {} },
        { "binary_with_bytes_after_the_pairs", given (binary + "xyz"), false, user_values },
        { "binary_magic_only", given ("PROP"), false, {} },
        { "compressed_truncated", given (truncated (compressed, compressed.size() / 2)), false, {} },
        { "compressed_magic_only", given ("CPRP"), false, {} },
        { "compressed_garbage", given ("CPRP\x78\x9c garbage that inflates to nothing"), false, {} },
        { "xml_truncated", given (truncated (xml, xml.size() - 20)), false, {} },
        { "xml_other_root", given ("<?xml version=\"1.0\"?><OTHER><VALUE name=\"a\" val=\"b\"/></OTHER>"), false, {} },
        { "empty", given (""), false, {} },
        { "text_garbage", given ("not a settings file"), false, {} },
        { "byte_garbage", given (std::string ("\xff\xfe\x00\x01\x80\xc1\xbf garbage", 15)), false, {} },

        // What JUCE writes for a text holding a lone surrogate is taken whole, in every form.
        { "binary_written_with_a_lone_surrogate",
          given (juce_written (SettingsForm::binary, with_surrogate)),
          true,
          with_surrogate },
        { "compressed_written_with_a_lone_surrogate",
          given (juce_written (SettingsForm::compressed, with_surrogate)),
          true,
          with_surrogate },
        { "xml_written_with_a_lone_surrogate",
          given (juce_written (SettingsForm::xml, with_surrogate)),
          true,
          with_surrogate },
        // Only the surrogate's whole form is text: neither cut, nor above the last code point.
        { "binary_with_a_cut_surrogate", given (binary_file (with_zoom ("1\xed\xa0"))), false, first_and_last },
        { "binary_above_the_last_code_point",
          given (binary_file (with_zoom ("1\xf4\x90\x80\x80"))),
          false,
          first_and_last },
        { "binary_with_overlong_three_bytes",
          given (binary_file (with_zoom ("1\xe0\x80\xaf"))),
          false,
          first_and_last },
        // Escaped characters, and a value that JUCE stores as an element and reads back on one line.
        { "xml_written_with_escapes_and_an_element",
          given (juce_written (SettingsForm::xml, escaped)),
          true,
          escaped_as_read },
        { "xml_with_comments_around",
          given ("<!-- a --><?xml version=\"1.0\"?>\n<PROPERTIES><!-- b -->\n"
                 "<VALUE name='SceneEditor.rx' val='33'/></PROPERTIES>\n"),
          true,
          { user_values[2] } },
        { "xml_with_malformed_entities",
          given (xml_file ({ user_values[0],
                             { "SceneEditor.zoom", "&bogus;" },
                             { "SceneEditor.ry", "&#0;" },
                             { "SceneEditor.autoZ", "&#x110000;" },
                             { "SceneEditor.threeDee", "&amp" },
                             user_values[2] })),
          false,
          first_and_last },
        { "xml_with_text_after_the_root", given (xml + "<PROPERTIES/>"), false, user_values },
        { "xml_nested_deeper_than_the_bound",
          given (juce_written (SettingsForm::xml, { user_values[0], { "SceneEditor.note", nested_value (40) } })),
          false,
          {} },
        { "xml_with_more_element_values_than_the_bound",
          given (juce_written (SettingsForm::xml,
                               { user_values[0],
                                 { "SceneEditor.note", "<a>" + std::string (64 << 10, 'x') + "</a>" },
                                 user_values[2] })),
          false,
          first_and_last },

        // A key that comes again keeps its place and takes the later value, as in JUCE.
        { "binary_with_a_key_twice",
          given (binary_file ({ user_values[0], user_values[1], { user_values[0].first, "127.0.0.4" } })),
          true,
          { { user_values[0].first, "127.0.0.4" }, user_values[1] } },

        // Bounds: what lies beyond them is neither read nor held.
        { "compressed_inflating_far_past_the_pairs",
          [] { return zorv::test::compressed_file_inflating_past_the_pairs (user_values, max_file_size).bytes; },
          false,
          user_values },
        { "compressed_pairs_beyond_their_bound",
          [] { return zorv::test::compressed_file (with_zoom_of_size (max_pairs_size)); },
          false,
          first_only },
        { "binary_pairs_at_their_bound",
          [] { return binary_file (pairs_of_size (max_pairs_size)); },
          true,
          pairs_of_size (max_pairs_size) },
        { "binary_pairs_a_byte_past_their_bound",
          [] { return binary_file (pairs_of_size (max_pairs_size + 1)); },
          false,
          { user_values[0] } },
        { "binary_more_pairs_than_the_bound",
          [] { return binary_file (numbered_pairs (max_pairs + 1)); },
          false,
          numbered_pairs (max_pairs) },
    };
}

class SettingsFileRead : public testing::TestWithParam<ReadCase>
{
};
} // namespace

// Only complete pairs of well-formed text are taken; anything else marks the file damaged.
// The compressed truncation keeps whatever inflates before the cut, so only its verdict is
// checked.
TEST_P (SettingsFileRead, TakesTheReadablePairsAndTellsWhetherTheFileIsWhole)
{
    const auto& c = GetParam();
    const auto contents = read (c.bytes());
    EXPECT_EQ (contents.whole, c.whole);
    for (const auto& [key, value] : contents.values)
    {
        EXPECT_TRUE (zorv::test::is_valid_utf8 (key.toStdString()));
        EXPECT_TRUE (zorv::test::is_valid_utf8 (value.toStdString()));
    }
    if (std::string (c.name) != "compressed_truncated")
        EXPECT_EQ (zorv::test::pairs_of (contents), c.values);
}

INSTANTIATE_TEST_SUITE_P (Files,
                          SettingsFileRead,
                          testing::ValuesIn (read_cases()),
                          [] (const testing::TestParamInfo<ReadCase>& info) { return std::string (info.param.name); });

// A cut file reads without fault, and never as whole with less than was written: only a cut
// in what follows the last pair (the compressed stream's checksum, the XML's last line
// break) may leave it whole.
TEST (SettingsFileRead, NoCutOfAWrittenFileReadsAsWholeWithLess)
{
    for (const auto form : { SettingsForm::binary, SettingsForm::compressed, SettingsForm::xml })
    {
        const auto bytes = zorv::test::juce_written (form, user_values);
        for (std::size_t size = 0; size < bytes.size(); ++size)
        {
            const auto contents = read (std::string_view (bytes).substr (0, size));
            if (contents.whole)
                EXPECT_EQ (zorv::test::pairs_of (contents), user_values)
                    << zorv::test::name_of (form) << " cut at " << size << " of " << bytes.size();
            EXPECT_LE (contents.values.size(), user_values.size());
        }
    }
}

namespace
{
// Values that JUCE writes in the XML form in each of its ways: as they are, with escapes, and
// as elements when they parse as XML (of which it keeps the first, on one line).
const std::vector<std::pair<const char*, std::string>> xml_values {
    { "plain", "127.0.0.1" },
    { "escapes", "a\"&<>'" },
    { "non_ascii", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5" },
    { "control_characters", "\x01\x1f\r\n\t" },
    { "lone_surrogate", "x" + zorv::test::lone_surrogate() },
    { "element", "<a b='1'>x &amp; y</a>" },
    { "two_elements", "<a/><b/>" },
    { "element_with_declaration", "<?xml version=\"1.0\"?><r>1</r>" },
    { "element_with_surrogate", "<r>&#55296;</r>" },
    { "element_with_text_first", "<r>text<c/>more</r>" },
    { "unclosed_element", "  <x>  " },
    { "long_escaped", zorv::test::repeated ("\xf0\x9f\x8e\xb5&", 2000) },
};

class XmlValue : public testing::TestWithParam<std::pair<const char*, std::string>>
{
};
} // namespace

// The XML form gives each value as JUCE's own reader gives it from the same file.
TEST_P (XmlValue, ReadsAsJuceReadsIt)
{
    const auto bytes = zorv::test::juce_written (SettingsForm::xml, { { "k", GetParam().second } });
    const juce::TemporaryFile file;
    ASSERT_TRUE (zorv::test::write_file (file.getFile(), bytes));
    const juce::PropertiesFile juce_read (file.getFile(), {});
    ASSERT_TRUE (juce_read.containsKey ("k"));

    const auto contents = read (bytes);
    EXPECT_TRUE (contents.whole);
    EXPECT_EQ (zorv::test::pairs_of (contents), (Pairs { { "k", juce_read.getValue ("k").toStdString() } }));
}

INSTANTIATE_TEST_SUITE_P (Values,
                          XmlValue,
                          testing::ValuesIn (xml_values),
                          [] (const auto& info) { return std::string (info.param.first); });

// The file the bounds are tried with holds what it promises: the pairs, then only zeros, about
// a thousand bytes for each byte of the file.
TEST (InflatingSettingsFile, HoldsThePairsAndThenZeros)
{
    const auto file = zorv::test::compressed_file_inflating_past_the_pairs (user_values, 64 << 10);
    ASSERT_LE (file.bytes.size(), 64u << 10);
    juce::MemoryInputStream source (file.bytes.data() + 4, file.bytes.size() - 4, false);
    juce::GZIPDecompressorInputStream inflated (source);
    juce::MemoryBlock block;
    inflated.readIntoMemoryBlock (block);
    const std::string all (static_cast<const char*> (block.getData()), block.getSize());

    const auto pairs = zorv::test::binary_pairs (user_values);
    EXPECT_EQ (all.substr (0, pairs.size()), pairs);
    EXPECT_EQ (all.size() - pairs.size(), file.bytes_after_the_pairs);
    EXPECT_EQ (all.find_first_not_of ('\0', pairs.size()), std::string::npos);
    EXPECT_GT (file.bytes_after_the_pairs, 500 * file.bytes.size());
}
