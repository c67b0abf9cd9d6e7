#include "Network/LinkLog.h"

#include "Model/ExternalText.h"

#include <juce_core/juce_core.h>
#include <thrift/TOutput.h>

#include <dlfcn.h>
#include <link.h>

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

// Pins the module that holds this code: the loader keeps it mapped until the process ends,
// however often the host unloads it. The program itself is never unloaded.
bool keep_this_module_loaded()
{
    Dl_info info {};
    void* module = nullptr;
    if (::dladdr1 (reinterpret_cast<void*> (&keep_library_message), &info, &module, RTLD_DL_LINKMAP) == 0 ||
        module == nullptr)
        return false;
    const char* name = static_cast<const link_map*> (module)->l_name;
    if (name == nullptr || *name == '\0')
        return true;
    // Never closed: the pin is meant to last.
    return ::dlopen (name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
} // namespace

void write_line (std::ostream& stream, const std::string& text)
{
    const auto line = kx::model::external_text::escaped_line_of (text);
    const std::lock_guard<std::mutex> lock (line_mutex);
    stream << line << std::endl;
}

void capture_library_output()
{
    static std::once_flag once;
    // Thrift has one output function for the whole process, shared by every copy of this
    // code that a host loads (the VST2 and the VST3 side by side), and another copy's thread
    // may be inside it at any time. So it only ever points into a module that stays mapped;
    // should the pin fail, Thrift keeps printing its messages itself.
    std::call_once (once,
                    []
                    {
                        if (keep_this_module_loaded())
                            apache::thrift::GlobalOutput.setOutputFunction (keep_library_message);
                    });
}

std::string take_library_message()
{
    return std::exchange (library_message, {});
}

void log (const std::string& text)
{
    const auto line = kx::model::external_text::escaped_line_of (text);
    juce::Logger::writeToLog (juce::String::fromUTF8 (line.data(), static_cast<int> (line.size())));
}
} // namespace kx::network::link_log
