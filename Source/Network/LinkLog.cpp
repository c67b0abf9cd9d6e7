#include "Network/LinkLog.h"

#include <juce_core/juce_core.h>
#include <thrift/TOutput.h>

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
} // namespace

void write_line (std::ostream& stream, const std::string& text)
{
    const std::lock_guard<std::mutex> lock (line_mutex);
    stream << text << std::endl;
}

void capture_library_output()
{
    static std::once_flag once;
    std::call_once (once, [] { apache::thrift::GlobalOutput.setOutputFunction (keep_library_message); });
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
