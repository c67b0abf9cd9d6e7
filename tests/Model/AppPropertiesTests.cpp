#include "Model/AppProperties.h"
#include "Model/ExternalText.h"
#include "Support/HostileTexts.h"
#include "Support/InflatingSettingsFile.h"
#include "Support/ResourceWatch.h"
#include "Support/SettingsFileContents.h"
#include "Support/SpecialSettingsEntries.h"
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
using zorv::test::megabytes;
using zorv::test::Pairs;
using zorv::test::SettingsForm;
using zorv::test::StartCeiling;
using namespace std::chrono_literals;

const Pairs user_values { { "default_renderer_ip", "127.0.0.3" },
                          { "SceneEditor.zoom", "0.75" },
                          { "SceneEditor.rx", "33" } };

// A small file: the first use of the settings reads it at once.
constexpr StartCeiling small_file { 2000ms, megabytes (16) };
// Files at the bounds: megabytes of text to check, convert and copy.
constexpr StartCeiling file_at_the_bounds { 10000ms, megabytes (96) };

// The settings' first use, as the first instance's constructor makes it, within its ceilings.
juce::PropertiesFile* start_settings (const StartCeiling& ceiling)
{
    return zorv::test::within (ceiling, [] { return kx::AppProperties::getInstance()->getUserSettings(); });
}

// Each value of the pairs, compared without printing megabytes.
void expect_values (juce::PropertiesFile& settings, const Pairs& pairs)
{
    for (const auto& [key, value] : pairs)
    {
        const auto read = settings.getValue (juce::String::fromUTF8 (key.data(), (int) key.size())).toStdString();
        EXPECT_TRUE (read == value) << key << ": " << read.size() << " bytes read, " << value.size() << " expected";
    }
}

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
    // Made when the case runs: some are megabytes.
    std::function<std::string()> bytes;
    Address address;
    StartCeiling ceiling = small_file;
};

std::ostream& operator<< (std::ostream& stream, const DamagedFile& c)
{
    return stream << c.name;
}

std::function<std::string()> given (std::string bytes)
{
    return [bytes] { return bytes; };
}

std::vector<DamagedFile> damaged_files()
{
    using kx::model::settings_file::max_file_size;
    using kx::model::settings_file::max_pairs_size;
    const Pairs bad_zoom { user_values[0], { "SceneEditor.zoom", "0.7\xe0\x41" }, user_values[2] };
    const Pairs bad_address { { "default_renderer_ip", "127.0.0.\x80" }, user_values[1], user_values[2] };
    std::vector<DamagedFile> files;
    for (const auto form : { SettingsForm::binary, SettingsForm::compressed, SettingsForm::xml })
    {
        const std::string prefix = zorv::test::name_of (form);
        files.push_back (
            { prefix + "_malformed_view_value", given (zorv::test::file_in (form, bad_zoom)), Address::kept });
        files.push_back (
            { prefix + "_malformed_address", given (zorv::test::file_in (form, bad_address)), Address::lost });
    }
    const auto compressed = zorv::test::juce_written (SettingsForm::compressed, user_values);
    files.push_back ({ "compressed_half", given (compressed.substr (0, compressed.size() / 2)), Address::either });
    const auto xml = zorv::test::juce_written (SettingsForm::xml, user_values);
    files.push_back ({ "xml_half", given (xml.substr (0, xml.size() / 2)), Address::lost });
    // Cut inside the second key: the address before it is whole.
    files.push_back (
        { "binary_cut_after_the_address",
          given (zorv::test::juce_written (SettingsForm::binary, user_values).substr (0, 4 + 4 + 20 + 10 + 5)),
          Address::kept });
    files.push_back ({ "empty", given (""), Address::lost });
    files.push_back ({ "text_garbage", given ("not a settings file"), Address::lost });
    files.push_back (
        { "byte_garbage", given (std::string ("\xff\xfe\x00\x01\x80\xc1\xbf garbage", 15)), Address::lost });

    // The costliest files for the bounds: the most a file can inflate to after its pairs, pairs
    // that inflate past theirs, and a file past its size.
    files.push_back (
        { "compressed_inflating_far_past_the_pairs",
          [] { return zorv::test::compressed_file_inflating_past_the_pairs (user_values, max_file_size).bytes; },
          Address::kept,
          file_at_the_bounds });
    files.push_back ({ "compressed_pairs_beyond_their_bound",
                       [] {
                           return zorv::test::compressed_file (
                               { user_values[0], { "SceneEditor.zoom", std::string (max_pairs_size, '1') } });
                       },
                       Address::kept,
                       file_at_the_bounds });
    files.push_back ({ "binary_beyond_the_size_bound",
                       [] {
                           return zorv::test::binary_file (
                               { user_values[0], { "SceneEditor.zoom", std::string (max_file_size, '1') } });
                       },
                       Address::kept,
                       file_at_the_bounds });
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
    const auto bytes = c.bytes();
    write_settings_file (bytes);
    zorv::test::LogCapture log;
    auto* settings = start_settings (c.ceiling);

    const auto address = settings->getValue ("default_renderer_ip", "127.0.0.1");
    if (c.address != Address::either)
    {
        EXPECT_EQ (address, c.address == Address::kept ? "127.0.0.3" : "127.0.0.1");
    }
    EXPECT_TRUE (kept_aside_file().existsAsFile());
    EXPECT_TRUE (zorv::test::bytes_of (kept_aside_file()) == bytes);
    EXPECT_EQ (log.messages().size(), 1u);
    EXPECT_EQ (log.count_containing ("ZORV.settings.damaged"), 1);

    // The view closes and the settings are saved.
    settings->setValue ("SceneEditor.zoom", 1.5);
    restart_settings();
    const auto contents = zorv::test::contents_of (expected_settings_file());
    EXPECT_TRUE (contents.whole);
    EXPECT_EQ (kx::AppProperties::getInstance()->getUserSettings()->getValue ("default_renderer_ip", "127.0.0.1"),
               address);
    EXPECT_TRUE (zorv::test::bytes_of (kept_aside_file()) == bytes);
    EXPECT_FALSE (kept_aside_file (2).exists());
    EXPECT_EQ (log.messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P (Files,
                          DamagedSettingsFile,
                          testing::ValuesIn (damaged_files()),
                          [] (const testing::TestParamInfo<DamagedFile>& info) { return info.param.name; });

namespace
{
struct WholeFile
{
    std::string name;
    SettingsForm form;
    // Made when the case runs: some are megabytes. JUCE writes them in the form.
    std::function<Pairs()> values;
    StartCeiling ceiling = small_file;
};

// The count, the key and two NULs, and the note fill the pairs' bound.
constexpr std::size_t longest_binary_note =
    kx::model::settings_file::max_pairs_size - 4 - std::string_view ("SceneEditor.note").size() - 2;

std::ostream& operator<< (std::ostream& stream, const WholeFile& c)
{
    return stream << c.name;
}

std::vector<WholeFile> whole_files()
{
    using kx::model::settings_file::max_file_size;
    using kx::model::settings_file::max_pairs_size;
    std::vector<WholeFile> files;
    for (const auto form : { SettingsForm::binary, SettingsForm::compressed, SettingsForm::xml })
    {
        const std::string prefix = zorv::test::name_of (form);
        files.push_back ({ prefix, form, [] { return user_values; } });
        files.push_back (
            { prefix + "_with_a_lone_surrogate", form, [] {
                 return Pairs { { "default_renderer_ip", "127.0.0.3" + zorv::test::lone_surrogate() }, user_values[1] };
             } });
    }

    // The longest value each form holds within the bounds: in XML of a character that JUCE
    // escapes in nine bytes (U+1F3B5), in the binary forms one that fills the pairs' bound.
    files.push_back ({ "xml_longest_value",
                       SettingsForm::xml,
                       [] {
                           return Pairs { { "SceneEditor.note",
                                            zorv::test::repeated ("\xf0\x9f\x8e\xb5", (max_file_size - 200) / 9) } };
                       },
                       file_at_the_bounds });
    files.push_back ({ "binary_longest_value",
                       SettingsForm::binary,
                       [] {
                           return Pairs { { "SceneEditor.note", std::string (longest_binary_note, 'x') } };
                       },
                       file_at_the_bounds });
    files.push_back ({ "compressed_longest_value",
                       SettingsForm::compressed,
                       [] {
                           return Pairs { { "SceneEditor.note", std::string (longest_binary_note, 'x') } };
                       },
                       file_at_the_bounds });
    return files;
}

class WholeSettingsFile : public AppPropertiesTest, public testing::WithParamInterface<WholeFile>
{
};
} // namespace

// Files in each form JUCE writes are read whole, up to the longest values within the bounds.
// The binary forms are left as they are; the XML of older settings is written again in the
// compressed form (one log line), so JUCE never parses it itself.
TEST_P (WholeSettingsFile, IsReadWholeAndKept)
{
    const auto& c = GetParam();
    const auto values = c.values();
    const auto bytes = zorv::test::juce_written (c.form, values);
    write_settings_file (bytes);
    zorv::test::LogCapture log;
    auto* settings = start_settings (c.ceiling);

    expect_values (*settings, values);
    EXPECT_EQ (settings->getAllProperties().size(), (int) values.size());
    const auto now = zorv::test::bytes_of (expected_settings_file());
    if (c.form == SettingsForm::xml)
    {
        EXPECT_TRUE (now == zorv::test::juce_written (SettingsForm::compressed, values));
        EXPECT_EQ (log.count_containing ("XML"), 1);
    }
    else
    {
        EXPECT_TRUE (now == bytes);
        EXPECT_TRUE (log.messages().empty());
    }
    EXPECT_FALSE (kept_aside_file().exists());
    EXPECT_EQ (log.messages().size(), c.form == SettingsForm::xml ? 1u : 0u);

    // And so in the next process.
    restart_settings();
    expect_values (*kx::AppProperties::getInstance()->getUserSettings(), values);
    EXPECT_FALSE (kept_aside_file().exists());
}

INSTANTIATE_TEST_SUITE_P (Files,
                          WholeSettingsFile,
                          testing::ValuesIn (whole_files()),
                          [] (const testing::TestParamInfo<WholeFile>& info) { return info.param.name; });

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

namespace
{
class SpecialSettingsEntry : public AppPropertiesTest, public testing::WithParamInterface<zorv::test::SpecialEntry>
{
protected:
    void SetUp() override
    {
        AppPropertiesTest::SetUp();
        ASSERT_TRUE (scratch.createDirectory());
    }

    void TearDown() override
    {
        AppPropertiesTest::TearDown();
        scratch.deleteRecursively();
    }

    const juce::File scratch = juce::File::createTempFile ("scratch");
};
} // namespace

// Whatever lies at the settings path that is no file to read (JUCE's reader would wait on a
// FIFO and read a device for ever) is moved aside unread, as itself: a link stays a link and
// what it points to is neither read nor changed. The settings start empty, and the first save
// makes a settings file of its own.
TEST_P (SpecialSettingsEntry, IsMovedAsideUnread)
{
    const auto& entry = GetParam();
    ASSERT_TRUE (expected_settings_file().getParentDirectory().createDirectory());
    ASSERT_TRUE (entry.make (expected_settings_file(), scratch));
    zorv::test::LogCapture log;
    auto* settings = start_settings (small_file);

    EXPECT_EQ (settings->getValue ("default_renderer_ip", "127.0.0.1"), "127.0.0.1");
    EXPECT_TRUE (entry.is_kept (kept_aside_file(), expected_settings_file(), scratch));
    EXPECT_FALSE (expected_settings_file().exists() || expected_settings_file().isSymbolicLink());
    EXPECT_EQ (log.messages().size(), 1u);
    EXPECT_EQ (log.count_containing ("ZORV.settings.damaged"), 1);

    settings->setValue ("default_renderer_ip", "127.0.0.2");
    ASSERT_TRUE (settings->saveIfNeeded());
    restart_settings();
    EXPECT_EQ (kx::AppProperties::getInstance()->getUserSettings()->getValue ("default_renderer_ip"), "127.0.0.2");
    EXPECT_TRUE (zorv::test::contents_of (expected_settings_file()).whole);
    EXPECT_TRUE (entry.is_kept (kept_aside_file(), expected_settings_file(), scratch));
    EXPECT_FALSE (kept_aside_file (2).exists() || kept_aside_file (2).isSymbolicLink());
}

INSTANTIATE_TEST_SUITE_P (Entries,
                          SpecialSettingsEntry,
                          testing::ValuesIn (zorv::test::special_entries()),
                          [] (const auto& info) { return info.param.name; });

namespace
{
// Takes every name a damaged file could be kept under.
void take_every_kept_aside_name()
{
    for (int number = 1; number <= 1000; ++number)
        ASSERT_TRUE (zorv::test::make_link (kept_aside_file (number), "taken"));
}
} // namespace

// When what lies at the settings path cannot be moved aside, JUCE never opens it: the settings
// live in memory for the process, with the values that could be read, and nothing is written.
TEST_F (AppPropertiesTest, WhatCannotBeMovedAsideIsNeverOpenedByJuce)
{
    ASSERT_TRUE (expected_settings_file().getParentDirectory().createDirectory());
    take_every_kept_aside_name();
    ASSERT_TRUE (zorv::test::make_fifo (expected_settings_file()));
    zorv::test::LogCapture log;
    auto* settings = start_settings (small_file);

    EXPECT_EQ (settings->getValue ("default_renderer_ip", "127.0.0.1"), "127.0.0.1");
    settings->setValue ("default_renderer_ip", "127.0.0.2");
    EXPECT_FALSE (settings->saveIfNeeded());
    EXPECT_TRUE (zorv::test::is_fifo (expected_settings_file()));
    EXPECT_EQ (log.count_containing ("could not be moved aside"), 1);
}

TEST_F (AppPropertiesTest, ADamagedFileThatCannotBeMovedAsideGivesItsValuesInMemory)
{
    ASSERT_TRUE (expected_settings_file().getParentDirectory().createDirectory());
    take_every_kept_aside_name();
    const auto bytes = zorv::test::binary_file ({ user_values[0], { "SceneEditor.zoom", "0.7\xe0\x41" } });
    write_settings_file (bytes);
    auto* settings = start_settings (small_file);

    EXPECT_EQ (settings->getValue ("default_renderer_ip"), "127.0.0.3");
    EXPECT_FALSE (settings->containsKey ("SceneEditor.zoom"));
    restart_settings();
    EXPECT_EQ (zorv::test::bytes_of (expected_settings_file()), bytes);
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
