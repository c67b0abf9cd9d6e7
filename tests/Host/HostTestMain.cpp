#include "HostTestSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// New instances take their renderer address from the user settings; the hosted ones
// here talk to a loopback renderer that a test starts on that address.
void write_user_settings()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    options.millisecondsBeforeSaving = -1;
    const auto file =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/ZORV/ZORV.settings");
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile settings (file, options);
    settings.setValue ("default_renderer_ip", juce::String (zorv::test::hosted_renderer_address()));
    settings.save();
}
} // namespace

int main (int argc, char** argv)
{
    // The plug-ins write their settings and logs below HOME.
    char folder_template[] = "/tmp/zorv-host-home-XXXXXX";
    if (const char* folder = ::mkdtemp (folder_template))
        ::setenv ("HOME", folder, 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce_initialiser;
    write_user_settings();
    return RUN_ALL_TESTS();
}
