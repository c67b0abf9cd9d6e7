// A process that prepares the settings file it is given, as a host and its plug-in scanner
// each do when they start: it tells it is ready with one byte on its standard output and starts
// when its standard input closes, so that a test lets several start at the same moment.
#include "Model/AppProperties.h"
#include "Model/SettingsFile.h"

#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const juce::ScopedJuceInitialiser_GUI juce_initialiser;
    const juce::File file (juce::String::fromUTF8 (argv[1]));
    const auto options = kx::AppProperties::make_options();

    if (::write (STDOUT_FILENO, "r", 1) != 1)
        return 3;
    char ignored;
    while (::read (STDIN_FILENO, &ignored, 1) > 0)
    {
    }
    return kx::model::settings_file::prepare (file, options).path_is_safe ? 0 : 1;
}
