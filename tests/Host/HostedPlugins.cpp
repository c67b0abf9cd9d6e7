/*
 * Helpers for the hosted-plug-in tests. Each HostedPluginFile pairs a JUCE format factory and a
 * built file with functions that take out and put back the plug-in's own state block, removing or
 * rebuilding the wrapping that each host format puts around it. load_plugin_file creates the first
 * type a format finds in a file, at 48 kHz with 512-sample blocks. pump_host_until runs the
 * message loop in 5 ms slices while it polls a condition, so the host's queued work can run in the
 * meantime.
 */
#include "HostedPlugins.h"

#include <gtest/gtest.h>

namespace zorv::test
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

// JUCE's VST3 host keeps the component's state as base64 text in an XML element; the
// component's own state is the plug-in's block, followed by the wrapper's private data
// when the wrapper wrote it.
Bytes save_vst3_block (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock host_block;
    instance.getStateInformation (host_block);
    const auto state =
        juce::AudioProcessor::getXmlFromBinary (host_block.getData(), static_cast<int> (host_block.getSize()));
    juce::MemoryBlock component;
    // An empty vector stands for every failure: no XML, no IComponent child, or text that does not
    // decode as base64.
    if (state == nullptr || state->getChildByName ("IComponent") == nullptr ||
        ! component.fromBase64Encoding (state->getChildByName ("IComponent")->getAllSubText()))
        return {};
    const auto* bytes = static_cast<const std::uint8_t*> (component.getData());
    return Bytes (bytes, bytes + component.getSize());
}

void load_vst3_block (juce::AudioPluginInstance& instance, const Bytes& block)
{
    // The state is rebuilt with a single IComponent child holding the block, in the same
    // XML-in-binary form that save_vst3_block takes apart.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")
        ->addTextElement (juce::MemoryBlock (block.data(), block.size()).toBase64Encoding());
    juce::MemoryBlock host_block;
    juce::AudioProcessor::copyXmlToBinary (state, host_block);
    instance.setStateInformation (host_block.getData(), static_cast<int> (host_block.getSize()));
}

// JUCE's VST2 host wraps the chunk in a bank; the chunk calls pass it as it stands.
Bytes save_vst2_block (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock chunk;
    // A failed call yields an empty vector, the same as a failed VST3 save.
    if (! juce::VSTPluginFormat::getChunkData (&instance, chunk, false))
        return {};
    const auto* bytes = static_cast<const std::uint8_t*> (chunk.getData());
    return Bytes (bytes, bytes + chunk.getSize());
}

void load_vst2_block (juce::AudioPluginInstance& instance, const Bytes& block)
{
    juce::VSTPluginFormat::setChunkData (&instance, block.data(), static_cast<int> (block.size()), false);
}
} // namespace

const HostedPluginFile hosted_vst3 {
    "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ZORV_VST3_PATH, save_vst3_block, load_vst3_block
};

const HostedPluginFile hosted_vst2 {
    "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, ZORV_VST2_PATH, save_vst2_block, load_vst2_block
};

std::string HostedPluginFile::library_path() const
{
    const juce::File file (path);
    // A directory is taken as a bundle: for example, ZORV.vst3 maps to
    // ZORV.vst3/Contents/x86_64-linux/ZORV.so.
    if (! file.isDirectory())
        return path;
    return file.getChildFile ("Contents/x86_64-linux")
        .getChildFile (file.getFileNameWithoutExtension() + ".so")
        .getFullPathName()
        .toStdString();
}

std::string hosted_vst3_library_path()
{
    return hosted_vst3.library_path();
}

std::unique_ptr<juce::AudioPluginInstance> load_plugin_file (juce::AudioPluginFormat& format, const char* path)
{
    juce::OwnedArray<juce::PluginDescription> descriptions;
    // Only the first description is used. A file the format cannot read gives nullptr without
    // failing the test here, so callers must check the pointer.
    format.findAllTypesForFile (descriptions, path);
    if (descriptions.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
    // A non-empty error fails the current test, but the instance is still returned and may be
    // null.
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> load_hosted_plugin (const HostedPluginFile& plugin)
{
    return load_plugin_file (*plugin.make_format(), plugin.path);
}

bool pump_host_until (const std::function<bool()>& condition, int timeout_ms)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeout_ms);
    while (! condition())
    {
        // Past the deadline the condition is checked once more, so a change made by the last
        // dispatch slice still counts as success.
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace zorv::test
