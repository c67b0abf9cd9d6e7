#include "HostTestSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

std::string read_stat (const std::filesystem::path& process)
{
    // A process that ends while its file is read fails the read (ESRCH), which the stream throws.
    try
    {
        std::ifstream stat_file (process / "stat");
        return std::string ((std::istreambuf_iterator<char> (stat_file)), std::istreambuf_iterator<char>());
    }
    catch (const std::exception&)
    {
        return {};
    }
}

bool is_child_of_this_process (const std::filesystem::path& process)
{
    // The parent's id follows the command name, which ends at the last ')'.
    const auto stat = read_stat (process);
    const auto name_end = stat.rfind (')');
    if (name_end == std::string::npos)
        return false;
    char state = 0;
    int parent = 0;
    std::istringstream fields (stat.substr (name_end + 1));
    fields >> state >> parent;
    return parent == ::getpid();
}

// Where no X settings daemon answers (a process without a display), the plug-ins' framework
// starts gsettings to read the desktop theme, and it builds the child's arguments after the
// fork. In an AddressSanitizer build that allocation can wait for ever on a lock another
// thread held at the fork, and the copy would outlive the tests, spinning. A copy of this
// program that is still a child of it when the tests end is one of those.
void end_stuck_forks()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink ("/proc/self/exe", error);
    if (error)
        return;
    // Processes come and go while this reads: no step may throw.
    for (std::filesystem::directory_iterator entry ("/proc", error), end; ! error && entry != end;
         entry.increment (error))
    {
        const auto name = entry->path().filename().string();
        if (name.find_first_not_of ("0123456789") != std::string::npos || ! is_child_of_this_process (entry->path()))
            continue;
        std::error_code exe_error;
        if (std::filesystem::read_symlink (entry->path() / "exe", exe_error) != self || exe_error)
            continue;
        const auto child = static_cast<pid_t> (std::stoi (name));
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }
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
    const auto result = RUN_ALL_TESTS();
    end_stuck_forks();
    return result;
}
