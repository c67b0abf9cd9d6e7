#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zorv::test
{
// One of the built plug-ins and how a host hands it its own state block: the block the
// plug-in itself writes and reads, without the host's wrapping around it.
struct HostedPluginFile
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make_format;
    const char* path;
    std::function<std::vector<std::uint8_t> (juce::AudioPluginInstance&)> save_block;
    std::function<void (juce::AudioPluginInstance&, const std::vector<std::uint8_t>&)> load_block;

    // The shared object the host loads: the file itself, or the one inside a bundle.
    std::string library_path() const;
};

inline std::ostream& operator<< (std::ostream& stream, const HostedPluginFile& plugin)
{
    return stream << plugin.name;
}

extern const HostedPluginFile hosted_vst3;
extern const HostedPluginFile hosted_vst2;

// The shared object inside the VST3 bundle.
std::string hosted_vst3_library_path();

// The first plug-in the format finds in the file, as a host loads it; the host's error
// text, if any, fails the test.
std::unique_ptr<juce::AudioPluginInstance> load_plugin_file (juce::AudioPluginFormat& format, const char* path);
std::unique_ptr<juce::AudioPluginInstance> load_hosted_plugin (const HostedPluginFile& plugin);

// Runs the host's message loop (which also runs a VST3 editor's messages once it is
// attached) until the condition holds or the time is up.
bool pump_host_until (const std::function<bool()>& condition, int timeout_ms);
} // namespace zorv::test
