// The built plug-ins open on a damaged user settings file with their editor open: the scene
// view logs no assertions while it polls and paints, the user's renderer address survives
// where it could be read, and a file that could not be read whole is still there, kept aside.
#include "HostEditorWindow.h"
#include "HostTestSettings.h"
#include "HostedPlugins.h"
#include "PluginLogs.h"
#include "Support/SettingsFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <tuple>

namespace
{
using zorv::test::HostedPluginFile;
using zorv::test::Pairs;
using zorv::test::SettingsForm;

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
};

std::ostream& operator<< (std::ostream& stream, const SettingsCase& c)
{
    return stream << c.name;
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
        auto instance = zorv::test::load_hosted_plugin (plugin);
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
        EXPECT_EQ (zorv::test::bytes_of (kept_aside_file()), bytes);
}

INSTANTIATE_TEST_SUITE_P (Files,
                          HostedDamagedSettings,
                          testing::Combine (testing::Values (zorv::test::hosted_vst3, zorv::test::hosted_vst2),
                                            testing::ValuesIn (settings_cases)),
                          [] (const auto& info) {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).name;
                          });
