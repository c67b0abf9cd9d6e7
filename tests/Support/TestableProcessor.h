#pragma once

#include "DSP/PluginProcessor.h"
#include "Model/SourceStateSynchroniser.h"

#include <string>
#include <utility>
#include <vector>

namespace zorv::test
{
// The processor with its state open to tests, and its load and save warnings collected
// instead of shown in a window.
struct TestableProcessor : ZorvanePlugAudioProcessor
{
    TestableProcessor()
    {
        warning_handler = [this] (const juce::String& title, const juce::String& message) {
            warnings.push_back ({ title.toStdString(), message.toStdString() });
        };
    }

    using ZorvanePlugAudioProcessor::channel_claimed;
    using ZorvanePlugAudioProcessor::connected;
    using ZorvanePlugAudioProcessor::dragged_sources;
    using ZorvanePlugAudioProcessor::last_sent_source;
    using ZorvanePlugAudioProcessor::network_client;
    using ZorvanePlugAudioProcessor::plugin_state;
    using ZorvanePlugAudioProcessor::remote_sources;
    using ZorvanePlugAudioProcessor::state_lock;

    // As the editor renames the own source: a name-only diff under the state lock.
    void type_name (const std::string& text)
    {
        const juce::ScopedWriteLock lock (state_lock);
        kx::model::zorvane::SourceDiff diff;
        diff.__set_name (text);
        kx::model::zorvane::apply_diff (plugin_state.source, diff);
    }

    float value_of (const char* id)
    {
        auto* parameter = get_parameters().getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    void set_value (const char* id, float value)
    {
        auto* parameter = get_parameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    std::vector<std::pair<std::string, std::string>> warnings;
};
} // namespace zorv::test
