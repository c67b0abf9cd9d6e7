#include "Model/SettingsFile.h"
#include "Support/HostileTexts.h"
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
    std::string bytes;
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

std::vector<ReadCase> read_cases()
{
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

    return {
        { "juce_binary", binary, true, user_values },
        { "juce_compressed", compressed, true, user_values },
        { "juce_xml", xml, true, user_values },
        { "xml_with_byte_order_mark", "\xef\xbb\xbf" + xml, true, user_values },
        { "binary_with_malformed_value", binary_file (with_bad_zoom), false, first_and_last },
        { "compressed_with_malformed_value", zorv::test::compressed_file (with_bad_zoom), false, first_and_last },
        { "xml_with_malformed_value", xml_file (with_bad_zoom), false, first_and_last },
        { "binary_with_malformed_address", binary_file (with_bad_address), false, without_first },
        { "xml_with_malformed_address", xml_file (with_bad_address), false, without_first },
        { "binary_with_malformed_key", binary_file (with_bad_key), false, first_and_last },
        { "binary_with_empty_key", binary_file (with_empty_key), false, first_and_last },
        { "xml_with_nul_in_value",
          xml_file ({ user_values[0], { "SceneEditor.zoom", std::string ("0.7\0x", 5) }, user_values[2] }),
          false,
          first_and_last },
        // Cut inside the second key: the first pair is whole.
        { "binary_truncated", truncated (binary, 4 + 4 + 20 + 10 + 5), false, first_only },
        { "binary_count_beyond_the_pairs", binary_file (user_values, 5), false, user_values },
        { "binary_negative_count", binary_file (user_values, -1), false, {} },
        { "binary_with_bytes_after_the_pairs", binary + "xyz", false, user_values },
        { "binary_magic_only", "PROP", false, {} },
        { "compressed_truncated", truncated (compressed, compressed.size() / 2), false, {} },
        { "compressed_magic_only", "CPRP", false, {} },
        { "compressed_garbage", "CPRP\x78\x9c garbage that inflates to nothing", false, {} },
        { "xml_truncated", truncated (xml, xml.size() - 20), false, {} },
        { "xml_other_root", "<?xml version=\"1.0\"?><OTHER><VALUE name=\"a\" val=\"b\"/></OTHER>", false, {} },
        { "empty", "", false, {} },
        { "text_garbage", "not a settings file", false, {} },
        { "byte_garbage", std::string ("\xff\xfe\x00\x01\x80\xc1\xbf garbage", 15), false, {} },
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
    const auto contents = read (juce::MemoryBlock (c.bytes.data(), c.bytes.size()));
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
            const auto contents = read (juce::MemoryBlock (bytes.data(), size));
            if (contents.whole)
                EXPECT_EQ (zorv::test::pairs_of (contents), user_values)
                    << zorv::test::name_of (form) << " cut at " << size << " of " << bytes.size();
            EXPECT_LE (contents.values.size(), user_values.size());
        }
    }
}
