#include "Model/AppProperties.h"
#include "Model/ExternalText.h"
#include "Support/HostileTexts.h"
#include "Support/SettingsFileContents.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
juce::File expected_settings_file()
{
    return juce::File (juce::String (std::getenv ("HOME"))).getChildFile (".config/ZORV/ZORV.settings");
}

juce::File kept_aside_file (int number = 1)
{
    const auto folder = expected_settings_file().getParentDirectory();
    return number == 1 ? folder.getChildFile ("ZORV.settings.damaged")
                       : folder.getChildFile ("ZORV.settings(" + juce::String (number) + ").damaged");
}

void write_settings_file (const std::string& bytes)
{
    ASSERT_TRUE (expected_settings_file().getParentDirectory().createDirectory());
    ASSERT_TRUE (zorv::test::write_file (expected_settings_file(), bytes));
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
        expected_settings_file().getParentDirectory().deleteRecursively();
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

namespace
{
using zorv::test::Pairs;
using zorv::test::SettingsForm;

const Pairs user_values { { "default_renderer_ip", "127.0.0.3" },
                          { "SceneEditor.zoom", "0.75" },
                          { "SceneEditor.rx", "33" } };

// Whether the renderer address in a damaged file survives it.
enum class Address
{
    kept,
    lost,
    // What inflates before a cut depends on how the compressor laid out its blocks.
    either
};

struct DamagedFile
{
    std::string name;
    std::string bytes;
    Address address;
};

std::ostream& operator<< (std::ostream& stream, const DamagedFile& c)
{
    return stream << c.name;
}

std::vector<DamagedFile> damaged_files()
{
    const Pairs bad_zoom { user_values[0], { "SceneEditor.zoom", "0.7\xe0\x41" }, user_values[2] };
    const Pairs bad_address { { "default_renderer_ip", "127.0.0.\x80" }, user_values[1], user_values[2] };
    std::vector<DamagedFile> files;
    for (const auto form : { SettingsForm::binary, SettingsForm::compressed, SettingsForm::xml })
    {
        const std::string prefix = zorv::test::name_of (form);
        files.push_back ({ prefix + "_malformed_view_value", zorv::test::file_in (form, bad_zoom), Address::kept });
        files.push_back ({ prefix + "_malformed_address", zorv::test::file_in (form, bad_address), Address::lost });
    }
    const auto compressed = zorv::test::juce_written (SettingsForm::compressed, user_values);
    files.push_back ({ "compressed_half", compressed.substr (0, compressed.size() / 2), Address::either });
    const auto xml = zorv::test::juce_written (SettingsForm::xml, user_values);
    files.push_back ({ "xml_half", xml.substr (0, xml.size() / 2), Address::lost });
    // Cut inside the second key: the address before it is whole.
    files.push_back ({ "binary_cut_after_the_address",
                       zorv::test::juce_written (SettingsForm::binary, user_values).substr (0, 4 + 4 + 20 + 10 + 5),
                       Address::kept });
    files.push_back ({ "empty", "", Address::lost });
    files.push_back ({ "text_garbage", "not a settings file", Address::lost });
    files.push_back ({ "byte_garbage", std::string ("\xff\xfe\x00\x01\x80\xc1\xbf garbage", 15), Address::lost });
    return files;
}

class DamagedSettingsFile : public AppPropertiesTest, public testing::WithParamInterface<DamagedFile>
{
};
} // namespace

// A file that cannot be read whole is kept aside as it was, with one log line; the values
// that could be read stay, and the next save cannot replace the damaged file with less.
TEST_P (DamagedSettingsFile, IsKeptAsideAndWhatCanBeReadStays)
{
    const auto& c = GetParam();
    write_settings_file (c.bytes);
    zorv::test::LogCapture log;
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();

    const auto address = settings->getValue ("default_renderer_ip", "127.0.0.1");
    if (c.address != Address::either)
        EXPECT_EQ (address, c.address == Address::kept ? "127.0.0.3" : "127.0.0.1");
    EXPECT_TRUE (kept_aside_file().existsAsFile());
    EXPECT_EQ (zorv::test::bytes_of (kept_aside_file()), c.bytes);
    EXPECT_EQ (log.messages().size(), 1u);
    EXPECT_EQ (log.count_containing ("ZORV.settings.damaged"), 1);

    // The view closes and the settings are saved.
    settings->setValue ("SceneEditor.zoom", 1.5);
    restart_settings();
    const auto contents = zorv::test::contents_of (expected_settings_file());
    EXPECT_TRUE (contents.whole);
    EXPECT_EQ (kx::AppProperties::getInstance()->getUserSettings()->getValue ("default_renderer_ip", "127.0.0.1"),
               address);
    EXPECT_EQ (zorv::test::bytes_of (kept_aside_file()), c.bytes);
    EXPECT_FALSE (kept_aside_file (2).exists());
    EXPECT_EQ (log.messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P (Files,
                          DamagedSettingsFile,
                          testing::ValuesIn (damaged_files()),
                          [] (const testing::TestParamInfo<DamagedFile>& info) { return info.param.name; });

class WholeSettingsFile : public AppPropertiesTest, public testing::WithParamInterface<SettingsForm>
{
};

// Files in each form JUCE writes, the XML of older settings included, are read as before and
// left where they are.
TEST_P (WholeSettingsFile, IsReadAndLeftInPlace)
{
    const auto bytes = zorv::test::juce_written (GetParam(), user_values);
    write_settings_file (bytes);
    zorv::test::LogCapture log;
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    EXPECT_EQ (settings->getValue ("default_renderer_ip"), "127.0.0.3");
    EXPECT_EQ (settings->getValue ("SceneEditor.rx"), "33");
    EXPECT_EQ (zorv::test::bytes_of (expected_settings_file()), bytes);
    EXPECT_FALSE (kept_aside_file().exists());
    EXPECT_TRUE (log.messages().empty());
}

INSTANTIATE_TEST_SUITE_P (Forms,
                          WholeSettingsFile,
                          testing::Values (SettingsForm::binary, SettingsForm::compressed, SettingsForm::xml),
                          [] (const testing::TestParamInfo<SettingsForm>& info)
                          { return std::string (zorv::test::name_of (info.param)); });

// A damaged file that turns up again goes beside the one kept before; neither is lost.
TEST_F (AppPropertiesTest, EachDamagedFileIsKeptBesideTheEarlierOnes)
{
    write_settings_file ("first damaged file");
    kx::AppProperties::getInstance()->getUserSettings();
    restart_settings();
    write_settings_file ("second damaged file");
    kx::AppProperties::getInstance()->getUserSettings();

    EXPECT_EQ (zorv::test::bytes_of (kept_aside_file()), "first damaged file");
    EXPECT_EQ (zorv::test::bytes_of (kept_aside_file (2)), "second damaged file");
}

class WrittenAddress : public AppPropertiesTest, public testing::WithParamInterface<zorv::test::HostileText>
{
};

// APPLY TO ALL stores the address of the network panel, which may hold any bytes: the file
// it writes reads back whole with the text the panel showed.
TEST_P (WrittenAddress, ReadsBackWholeAsShown)
{
    const auto& c = GetParam();
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    settings->setValue ("default_renderer_ip", kx::model::external_text::to_juce_string (c.bytes));
    ASSERT_TRUE (settings->saveIfNeeded());

    const auto contents = zorv::test::contents_of (expected_settings_file());
    EXPECT_TRUE (contents.whole);
    EXPECT_EQ (zorv::test::pairs_of (contents), (Pairs { { "default_renderer_ip", c.shown } }));
    restart_settings();
    EXPECT_EQ (kx::AppProperties::getInstance()->getUserSettings()->getValue ("default_renderer_ip").toStdString(),
               c.shown);
    EXPECT_FALSE (kept_aside_file().exists());
}

INSTANTIATE_TEST_SUITE_P (Texts,
                          WrittenAddress,
                          testing::ValuesIn (zorv::test::hostile_texts()),
                          [] (const testing::TestParamInfo<zorv::test::HostileText>& info)
                          { return std::string (info.param.name); });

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
