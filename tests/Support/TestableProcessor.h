#pragma once

#include "DSP/PluginProcessor.h"
#include "Model/SourceStateSynchroniser.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zorv::test
{
// The processor with short names for its pieces, and its load and save warnings
// collected instead of shown in a window.
struct TestableProcessor : ZorvanePlugAudioProcessor
{
    TestableProcessor()
    {
        warning_handler = [this] (const juce::String& title, const juce::String& message) {
            warnings.push_back ({ title.toStdString(), message.toStdString() });
        };
    }

    // The pieces the tests drive, and the state they look at.
    SceneState& scene = scene_state();
    RendererLink& link = renderer_link();
    juce::ReadWriteLock& state_lock = scene.state_lock;
    kx::model::zorvaneplug::Plugin_state& plugin_state = scene.plugin_state;
    std::map<int, kx::model::zorvane::Source>& remote_sources = scene.remote_sources;

    // As the editor renames the own source: a name-only diff under the state lock.
    void type_name (const std::string& text)
    {
        const juce::ScopedWriteLock lock (state_lock);
        kx::model::zorvane::SourceDiff diff;
        diff.__set_name (text);
        kx::model::zorvane::apply_diff (plugin_state.source, diff);
    }

    // The channels the scene view's walk visits, in order, stopping after the given count.
    std::vector<int> walk (int stop_after = 1000)
    {
        std::vector<int> channels;
        scene.with_read_lock (
            [&]
            {
                scene.for_each_source (
                    [&] (const kx::model::zorvane::Source& source)
                    {
                        channels.push_back (source.channel);
                        return static_cast<int> (channels.size()) < stop_after;
                    });
            });
        return channels;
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

    // The names of the parameters whose value is not finite or lies outside their range.
    std::vector<std::string> parameters_not_finite_or_outside_their_range()
    {
        std::vector<std::string> found;
        for (auto* parameter : getParameters())
        {
            const auto normalised = parameter->getValue();
            if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
                found.push_back (parameter->getName (64).toStdString());
        }
        return found;
    }

    std::vector<std::pair<std::string, std::string>> warnings;
};
} // namespace zorv::test
