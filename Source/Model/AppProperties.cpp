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
} // namespace

JUCE_IMPLEMENT_SINGLETON (AppProperties)

AppProperties::AppProperties()
{
    const auto options = make_options();
    setStorageParameters (options);
    // JUCE would read a damaged file only in part, and the next save would replace it.
    model::settings_file::set_aside_if_damaged (options.getDefaultFile(), options);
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
