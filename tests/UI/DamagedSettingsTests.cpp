// Damaged settings files with the whole editor open in a window: the scene view opens with
// usable values and keeps the log quiet while it polls and paints, the user's renderer address
// survives where it could be read, and a file that could not be read whole is kept aside.
#include "Model/AppProperties.h"
#include "Support/SettingsFileContents.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"
#include "UI/PluginEditor.h"
#include "UI/UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using zorv::test::Pairs;
using zorv::test::SettingsForm;

namespace
{
// Nobody listens there: the instance only tries to connect.
constexpr const char* stored_address = "127.0.0.3";

juce::File settings_file()
{
    return kx::AppProperties::make_options().getDefaultFile();
}

juce::File kept_aside_file()
{
    return settings_file().getSiblingFile ("ZORV.settings.damaged");
}

Pairs user_values (const char* zoom, const char* rx, const char* ry)
{
    return { { "default_renderer_ip", stored_address },
             { "SceneEditor.zoom", zoom },
             { "SceneEditor.rx", rx },
             { "SceneEditor.ry", ry },
             { "SceneEditor.threeDee", "1" } };
}

struct SettingsCase
{
    std::string name;
    std::string bytes;
    bool address_survives;
    bool kept_aside;
};

std::ostream& operator<< (std::ostream& stream, const SettingsCase& c)
{
    return stream << c.name;
}

std::vector<SettingsCase> settings_cases()
{
    std::vector<SettingsCase> cases;
    for (const auto form : { SettingsForm::compressed, SettingsForm::xml })
    {
        const std::string prefix = zorv::test::name_of (form);
        for (const auto& [what, zoom, rx, ry] : { std::tuple { "zoom_nan", "nan", "10", "-30" },
                                                  std::tuple { "zoom_zero", "0", "10", "-30" },
                                                  std::tuple { "zoom_letters", "abc", "10", "-30" },
                                                  std::tuple { "zoom_subnormal", "1e-320", "10", "-30" },
                                                  std::tuple { "angles_nan", "1", "nan", "nan" } })
            cases.push_back (
                { prefix + "_" + what, zorv::test::juce_written (form, user_values (zoom, rx, ry)), true, false });
        const auto malformed_zoom = user_values ("1\xe0\x41", "10", "-30");
        cases.push_back ({ prefix + "_malformed_byte", zorv::test::file_in (form, malformed_zoom), true, true });
        const auto whole = zorv::test::juce_written (form, user_values ("1", "10", "-30"));
        cases.push_back (
            { prefix + "_truncated", whole.substr (0, whole.size() - 30), form != SettingsForm::xml, true });
    }
    const auto binary = zorv::test::file_in (SettingsForm::binary, user_values ("1\xe0\x41", "10", "-30"));
    cases.push_back ({ "binary_malformed_byte", binary, true, true });
    cases.push_back ({ "empty", "", false, true });
    cases.push_back ({ "garbage", std::string ("\x00\xff garbage \x80", 12), false, true });
    return cases;
}

class DamagedSettings : public testing::TestWithParam<SettingsCase>
{
protected:
    void SetUp() override
    {
        kx::AppProperties::deleteInstance();
        settings_file().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (settings_file().getParentDirectory().createDirectory());
        const auto& bytes = GetParam().bytes;
        ASSERT_TRUE (zorv::test::write_file (settings_file(), bytes));
    }

    void TearDown() override
    {
        kx::AppProperties::deleteInstance();
        settings_file().getParentDirectory().deleteRecursively();
    }
};
} // namespace

TEST_P (DamagedSettings, OpenTheViewSaneAndKeepWhatCanBeRead)
{
    const auto& c = GetParam();
    zorv::test::LogCapture log;
    {
        zorv::test::TestableProcessor processor;
        EXPECT_EQ (processor.copy_plugin_state().end_point.host, c.address_survives ? stored_address : "127.0.0.1");
        const std::unique_ptr<PluginEditor> editor (static_cast<PluginEditor*> (processor.createEditor()));
        zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });

        // The view polls every 16 ms and repaints while its camera moves.
        zorv::test::run_message_loop_until ([] { return false; }, 400);
        const auto& camera = editor->scene_editor->camera;
        EXPECT_TRUE (camera.zoom >= 0.25 && camera.zoom <= 1.5) << camera.zoom;
        EXPECT_TRUE (camera.rx.current >= -720.0 && camera.rx.current <= 720.0) << camera.rx.current;
        EXPECT_TRUE (camera.ry.current >= -90.0 && camera.ry.current <= 0.0) << camera.ry.current;
        EXPECT_TRUE (editor->createComponentSnapshot (editor->getLocalBounds()).isValid());
    }
    kx::AppProperties::deleteInstance();

    std::size_t logged = 0;
    for (const auto& line : log.messages())
        logged += line.size();
    EXPECT_EQ (log.assertion_failures(), 0);
    EXPECT_LT (logged, 2000u);
    EXPECT_EQ (log.count_containing ("ZORV.settings.damaged"), c.kept_aside ? 1 : 0);

    // The close saved the view; the file reads whole and keeps the address.
    const auto contents = zorv::test::contents_of (settings_file());
    EXPECT_TRUE (contents.whole);
    const auto pairs = zorv::test::pairs_of (contents);
    const auto has_address =
        std::find (pairs.begin(),
                   pairs.end(),
                   std::pair<std::string, std::string> ("default_renderer_ip", stored_address)) != pairs.end();
    EXPECT_EQ (has_address, c.address_survives);
    EXPECT_EQ (kept_aside_file().existsAsFile(), c.kept_aside);
    if (c.kept_aside)
        EXPECT_EQ (zorv::test::bytes_of (kept_aside_file()), c.bytes);
}

INSTANTIATE_TEST_SUITE_P (Files,
                          DamagedSettings,
                          testing::ValuesIn (settings_cases()),
                          [] (const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });
