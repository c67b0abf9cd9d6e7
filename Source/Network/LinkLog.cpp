#include "Network/LinkLog.h"

#include <juce_core/juce_core.h>
#include <thrift/TOutput.h>

#include <atomic>
#include <mutex>
#include <ostream>

namespace kx::network::link_log
{
namespace
{
std::mutex line_mutex;
thread_local std::string library_message;

void keep_library_message (const char* message)
{
    library_message = message != nullptr ? message : "";
}

// Thrift has one output function for the whole process, shared by every copy of this code
// that a host loads (the VST2 and the VST3 side by side). A copy being unloaded gives
// Thrift its own default back, so the copies still loaded never call into unmapped code;
// their messages then go to stderr.
struct LibraryOutputRestorer
{
    std::atomic<bool> installed { false };

    ~LibraryOutputRestorer()
    {
        if (installed)
            apache::thrift::GlobalOutput.setOutputFunction (&apache::thrift::TOutput::errorTimeWrapper);
    }
};

LibraryOutputRestorer output_restorer;
} // namespace

void write_line (std::ostream& stream, const std::string& text)
{
    const std::lock_guard<std::mutex> lock (line_mutex);
    stream << text << std::endl;
}

void capture_library_output()
{
    static std::once_flag once;
    std::call_once (once,
                    []
                    {
                        apache::thrift::GlobalOutput.setOutputFunction (keep_library_message);
                        output_restorer.installed = true;
                    });
}

std::string take_library_message()
{
    return std::exchange (library_message, {});
}

void log (const std::string& text)
{
    juce::Logger::writeToLog (juce::String::fromUTF8 (text.c_str()));
}
} // namespace kx::network::link_log
