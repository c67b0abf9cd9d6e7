#include "Model/AppProperties.h"

#include "Model/ExternalText.h"
#include "Model/SettingsFile.h"

#include <cstdlib>

namespace kx
{
namespace
{
// Empty in every deliverable; kept so a build can give its settings a folder of its own.
constexpr const char* settings_sub_folder = "";

#if JUCE_LINUX || JUCE_BSD
// $XDG_CONFIG_HOME when it names an absolute folder, else ~/.config: JUCE's own lookup
// ignores the variable.
juce::File user_configuration_folder()
{
    const auto* variable = std::getenv ("XDG_CONFIG_HOME");
    const auto folder = model::external_text::to_juce_string (variable != nullptr ? variable : "");
    if (juce::File::isAbsolutePath (folder))
        return juce::File (folder);
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}
#endif

juce::String settings_folder_name()
{
    const auto folder = juce::String ("ZORV/") + settings_sub_folder;
#if JUCE_LINUX || JUCE_BSD
    // JUCE would put the folder straight into the home folder; the user's
    // configuration folder is where it belongs.
    return user_configuration_folder().getChildFile (folder).getFullPathName() + "/";
#else
    return folder;
#endif
}

// Options under which JUCE reads and writes no file: nothing can lie below /dev/null, which is
// no folder. The settings then live in memory for this process.
juce::PropertiesFile::Options in_memory_only (juce::PropertiesFile::Options options)
{
    options.folderName = "/dev/null/";
    options.doNotSave = true;
    return options;
}
} // namespace

JUCE_IMPLEMENT_SINGLETON (AppProperties)

AppProperties::AppProperties()
{
    const auto options = make_options();
    // JUCE reads the file by its path when the settings are first used: it must meet nothing
    // there that it reads unsafely, slowly or without end.
    const auto prepared = model::settings_file::prepare (options.getDefaultFile(), options);
    setStorageParameters (prepared.path_is_safe ? options : in_memory_only (options));
    if (prepared.values.empty())
        return;
    auto* settings = getUserSettings();
    for (const auto& [key, value] : prepared.values)
        settings->setValue (key, value);
}

AppProperties::~AppProperties()
{
    saveIfNeeded();
    clearSingletonInstance();
}

juce::PropertiesFile::Options AppProperties::make_options()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZORV";
    options.folderName = settings_folder_name();
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    options.millisecondsBeforeSaving = -1;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;
    return options;
}
} // namespace kx
