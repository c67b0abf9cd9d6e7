// Writes a feedback page the way the crash reporter does, for the browser test:
//   zorv_feedback_page_tool <folder> <dsn> <event id> <name> <email>
// Prints the page's path.

#include <sentry_juce/sentry_juce.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::cerr << "usage: " << argv[0] << " <folder> <dsn> <event id> <name> <email>\n";
        return 2;
    }

    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    folder.createDirectory();

    const auto page = kx::sentry::write_feedback_page (folder,
                                                       juce::String::fromUTF8 (argv[2]),
                                                       "kestrel-xenon-gmbh",
                                                       "zorvplug",
                                                       juce::String::fromUTF8 (argv[3]),
                                                       juce::String::fromUTF8 (argv[4]),
                                                       juce::String::fromUTF8 (argv[5]));
    if (page == juce::File())
        return 1;

    std::cout << page.getFullPathName() << std::endl;
    return 0;
}
