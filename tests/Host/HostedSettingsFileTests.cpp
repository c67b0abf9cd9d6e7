// The built plug-ins open on a damaged user settings file with their editor open: the scene
// view logs no assertions while it polls and paints, the user's renderer address survives
// where it could be read, and a file that could not be read whole is still there, kept aside.
#include "HostEditorWindow.h"
#include "HostTestSettings.h"
#include "HostedPlugins.h"
#include "PluginLogs.h"
#include "Support/InflatingSettingsFile.h"
#include "Support/ResourceWatch.h"
#include "Support/SettingsFiles.h"
#include "Support/SpecialSettingsEntries.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <tuple>

namespace
{
using zorv::test::HostedPluginFile;
using zorv::test::megabytes;
using zorv::test::Pairs;
using zorv::test::SettingsForm;
using zorv::test::StartCeiling;
using namespace std::chrono_literals;

// Loading the plug-in (its library the first time) and creating an instance, which reads the
// settings: a small file, and files at the bounds of what the plug-in reads of one.
constexpr StartCeiling small_file { 10000ms, megabytes (256) };
constexpr StartCeiling file_at_the_bounds { 15000ms, megabytes (320) };
// The plug-in reads no more of a settings file than this.
constexpr std::size_t settings_file_bound = 4 << 20;

juce::File settings_file()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/ZORV/ZORV.settings");
}

juce::File kept_aside_file()
{
    return settings_file().getSiblingFile ("ZORV.settings.damaged");
}

// The hosted address: no renderer listens there in these tests.
Pairs user_values (const char* zoom)
{
    return { { "default_renderer_ip", zorv::test::hosted_renderer_address() },
             { "SceneEditor.zoom", zoom },
             { "SceneEditor.rx", "nan" },
             { "SceneEditor.ry", "nan" },
             { "SceneEditor.threeDee", "1" } };
}

struct SettingsCase
{
    const char* name;
    std::function<std::string()> bytes;
    bool address_survives;
    bool kept_aside;
    StartCeiling ceiling = small_file;
};

const SettingsCase settings_cases[] = {
    { "nan_view_values",
      [] { return zorv::test::juce_written (SettingsForm::compressed, user_values ("nan")); },
      true,
      false },
    { "subnormal_zoom_in_xml",
      [] { return zorv::test::juce_written (SettingsForm::xml, user_values ("1e-320")); },
      true,
      false },
    { "malformed_byte_in_xml", [] { return zorv::test::xml_file (user_values ("1\xe0\x41")); }, true, true },
    { "malformed_byte_in_binary", [] { return zorv::test::binary_file (user_values ("1\xc1\xbf")); }, true, true },
    { "truncated_compressed",
      []
      {
          const auto whole = zorv::test::juce_written (SettingsForm::compressed, user_values ("1"));
          return whole.substr (0, whole.size() - 8);
      },
      true,
      true },
    { "garbage", [] { return std::string ("\xff garbage \x80\xc1", 13); }, false, true },
    { "compressed_inflating_far_past_the_pairs",
      []
      { return zorv::test::compressed_file_inflating_past_the_pairs (user_values ("1"), settings_file_bound).bytes; },
      true,
      true,
      file_at_the_bounds },
    { "xml_longest_value",
      []
      {
          auto values = user_values ("1");
          values.push_back (
              { "SceneEditor.note", zorv::test::repeated ("\xf0\x9f\x8e\xb5", (settings_file_bound - 400) / 9) });
          return zorv::test::juce_written (SettingsForm::xml, values);
      },
      true,
      false,
      file_at_the_bounds },
};

std::ostream& operator<< (std::ostream& stream, const SettingsCase& c)
{
    return stream << c.name;
}

// An instance of the plug-in, created within the ceilings.
std::unique_ptr<juce::AudioPluginInstance> start_instance (const HostedPluginFile& plugin, const StartCeiling& ceiling)
{
    return zorv::test::within (ceiling, [&plugin] { return zorv::test::load_hosted_plugin (plugin); });
}

class HostedDamagedSettings : public testing::TestWithParam<std::tuple<HostedPluginFile, SettingsCase>>
{
protected:
    void TearDown() override
    {
        // The settings the other tests of this process expect.
        kept_aside_file().deleteFile();
        const auto bytes = zorv::test::juce_written (
            SettingsForm::compressed, { { "default_renderer_ip", zorv::test::hosted_renderer_address() } });
        zorv::test::write_file (settings_file(), bytes);
    }
};
} // namespace

TEST_P (HostedDamagedSettings, OpensTheEditorQuietlyAndKeepsWhatCanBeRead)
{
    const auto& [plugin, c] = GetParam();
    const auto bytes = c.bytes();
    ASSERT_TRUE (zorv::test::write_file (settings_file(), bytes));
    const zorv::test::PluginLogs logs;
    const auto logged_before = logs.size();
    const auto assertions_before = logs.count ("JUCE Assertion failure");
    {
        auto instance = start_instance (plugin, c.ceiling);
        ASSERT_NE (instance, nullptr);
        zorv::test::HostEditorWindow open (*instance);
        ASSERT_NE (open.editor, nullptr);
        // The view polls every 16 ms; a view with unusable values asserted on every paint.
        zorv::test::pump_host_until ([] { return false; }, 1000);
    }
    // The last instance gone, the plug-in's settings are saved.
    EXPECT_EQ (logs.count ("JUCE Assertion failure"), assertions_before);
    EXPECT_LT (logs.size() - logged_before, 4000);

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    const juce::PropertiesFile saved (settings_file(), options);
    EXPECT_TRUE (saved.isValidFile());
    EXPECT_EQ (saved.getValue ("default_renderer_ip") == juce::String (zorv::test::hosted_renderer_address()),
               c.address_survives);
    const auto zoom = saved.getDoubleValue ("SceneEditor.zoom");
    EXPECT_TRUE (zoom >= 0.25 && zoom <= 1.5) << zoom;
    EXPECT_EQ (saved.getDoubleValue ("SceneEditor.rx", -1.0), 0.0);
    EXPECT_EQ (saved.getDoubleValue ("SceneEditor.ry"), -90.0);
    EXPECT_EQ (kept_aside_file().existsAsFile(), c.kept_aside);
    if (c.kept_aside)
        EXPECT_TRUE (zorv::test::bytes_of (kept_aside_file()) == bytes);
}

INSTANTIATE_TEST_SUITE_P (Files,
                          HostedDamagedSettings,
                          testing::Combine (testing::Values (zorv::test::hosted_vst3, zorv::test::hosted_vst2),
                                            testing::ValuesIn (settings_cases)),
                          [] (const auto& info) {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name;
                          });

namespace
{
class HostedSpecialSettingsEntry : public testing::TestWithParam<std::tuple<HostedPluginFile, zorv::test::SpecialEntry>>
{
protected:
    void SetUp() override { ASSERT_TRUE (scratch.createDirectory()); }

    void TearDown() override
    {
        kept_aside_file().deleteFile();
        scratch.deleteRecursively();
        const auto bytes = zorv::test::juce_written (
            SettingsForm::compressed, { { "default_renderer_ip", zorv::test::hosted_renderer_address() } });
        zorv::test::write_file (settings_file(), bytes);
    }

    const juce::File scratch = juce::File::createTempFile ("scratch");
};

std::vector<zorv::test::SpecialEntry> links_to_what_never_ends()
{
    std::vector<zorv::test::SpecialEntry> entries;
    for (const auto& entry : zorv::test::special_entries())
        if (entry.name == "link_to_fifo" || entry.name == "link_to_dev_zero")
            entries.push_back (entry);
    return entries;
}
} // namespace

// A link at the settings path to a FIFO that no one writes to, or to a device that never ends:
// the instance starts at once with the default settings, and the link is kept aside as it was.
TEST_P (HostedSpecialSettingsEntry, StartsAtOnceAndKeepsTheLinkAside)
{
    const auto& [plugin, entry] = GetParam();
    ASSERT_TRUE (settings_file().deleteFile());
    ASSERT_TRUE (entry.make (settings_file(), scratch));
    {
        auto instance = start_instance (plugin, small_file);
        ASSERT_NE (instance, nullptr);
    }
    EXPECT_TRUE (entry.is_kept (kept_aside_file(), settings_file(), scratch));
    juce::PropertiesFile::Options options;
    const juce::PropertiesFile saved (settings_file(), options);
    EXPECT_TRUE (saved.isValidFile());
}

INSTANTIATE_TEST_SUITE_P (Entries,
                          HostedSpecialSettingsEntry,
                          testing::Combine (testing::Values (zorv::test::hosted_vst3, zorv::test::hosted_vst2),
                                            testing::ValuesIn (links_to_what_never_ends())),
                          [] (const auto& info) {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name;
                          });
