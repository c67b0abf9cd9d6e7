#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // The plug-ins write their settings and logs below HOME.
    char folder_template[] = "/tmp/zorv-host-home-XXXXXX";
    if (const char* folder = ::mkdtemp (folder_template))
        ::setenv ("HOME", folder, 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce_initialiser;
    return RUN_ALL_TESTS();
}
