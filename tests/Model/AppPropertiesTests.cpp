#include "Model/AppProperties.h"

#include <gtest/gtest.h>

namespace
{
juce::File expected_settings_file()
{
    return juce::File (juce::String (std::getenv ("HOME"))).getChildFile (".config/ZORV/ZORV.settings");
}

// Deletes the singleton (which saves) so the next use reads the file again, as a new process would.
void restart_settings()
{
    kx::AppProperties::deleteInstance();
}
} // namespace

class AppPropertiesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        restart_settings();
        expected_settings_file().deleteFile();
    }

    void TearDown() override
    {
        restart_settings();
        expected_settings_file().deleteFile();
    }
};

TEST_F (AppPropertiesTest, FileLivesInTheUserConfigurationFolder)
{
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    EXPECT_EQ (settings->getFile(), expected_settings_file());
    EXPECT_EQ (kx::AppProperties::make_options().getDefaultFile(), expected_settings_file());
}

TEST_F (AppPropertiesTest, MissingFileGivesTheDefaults)
{
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    EXPECT_EQ (settings->getValue ("default_renderer_ip", "127.0.0.1"), "127.0.0.1");
    EXPECT_FALSE (settings->containsKey ("default_renderer_ip"));
    EXPECT_FALSE (expected_settings_file().exists());
}

TEST_F (AppPropertiesTest, SavedValueIsReadBackByTheNextInstanceInCompressedForm)
{
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    settings->setValue ("default_renderer_ip", "127.0.0.2");
    ASSERT_TRUE (settings->saveIfNeeded());
    ASSERT_TRUE (expected_settings_file().existsAsFile());

    // Compressed binary: the address is not stored as plain text.
    juce::MemoryBlock raw;
    expected_settings_file().loadFileAsData (raw);
    EXPECT_EQ (raw.toString().indexOf ("127.0.0.2"), -1);

    restart_settings();
    EXPECT_EQ (kx::AppProperties::getInstance()->getUserSettings()->getValue ("default_renderer_ip"), "127.0.0.2");
}

TEST_F (AppPropertiesTest, ValuesReachTheFileOnlyWithASave)
{
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    settings->setValue ("SceneEditor.zoom", 2.5);
    EXPECT_FALSE (expected_settings_file().exists());

    // The destructor saves what is pending.
    restart_settings();
    EXPECT_DOUBLE_EQ (kx::AppProperties::getInstance()->getUserSettings()->getDoubleValue ("SceneEditor.zoom", 1.5),
                      2.5);
}

TEST_F (AppPropertiesTest, KeysAreCaseSensitive)
{
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    settings->setValue ("SceneEditor.Zoom", 3.0);
    EXPECT_DOUBLE_EQ (settings->getDoubleValue ("SceneEditor.zoom", 1.5), 1.5);
}

TEST_F (AppPropertiesTest, DamagedFileReadsAsEmpty)
{
    ASSERT_TRUE (expected_settings_file().getParentDirectory().createDirectory());
    ASSERT_TRUE (expected_settings_file().replaceWithText ("not a settings file"));
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    EXPECT_EQ (settings->getValue ("default_renderer_ip", "127.0.0.1"), "127.0.0.1");
}

// $XDG_CONFIG_HOME replaces ~/.config when it names an absolute folder.
class AppPropertiesXdgTest : public testing::Test
{
protected:
    void TearDown() override
    {
        restart_settings();
        ::unsetenv ("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }

    const juce::File folder = juce::File::createTempFile ("xdg");
};

TEST_F (AppPropertiesXdgTest, SettingsAreReadFromTheFolderTheVariableNames)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    juce::PropertiesFile written (folder.getChildFile ("ZORV/ZORV.settings"), options);
    written.setValue ("default_renderer_ip", "127.0.0.2");
    ASSERT_TRUE (folder.getChildFile ("ZORV").createDirectory());
    ASSERT_TRUE (written.save());

    ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    restart_settings();
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    EXPECT_EQ (settings->getFile(), folder.getChildFile ("ZORV/ZORV.settings"));
    EXPECT_EQ (settings->getValue ("default_renderer_ip"), "127.0.0.2");
}

class AppPropertiesXdgFallbackTest : public AppPropertiesXdgTest, public testing::WithParamInterface<const char*>
{
};

TEST_P (AppPropertiesXdgFallbackTest, AnEmptyOrRelativeVariableLeavesTheFileInDotConfig)
{
    ::setenv ("XDG_CONFIG_HOME", GetParam(), 1);
    restart_settings();
    EXPECT_EQ (kx::AppProperties::make_options().getDefaultFile(), expected_settings_file());
}

INSTANTIATE_TEST_SUITE_P (Values, AppPropertiesXdgFallbackTest, testing::Values ("", "relative/config"));
