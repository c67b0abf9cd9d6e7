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

    // As the editor renames the own source.
    void type_name (const std::string& text) { scene.rename_own_source (text); }

    // The scene's own copy of the source on a channel, reached as the scene view reaches
    // it: to enter it in the tables, or to change it under the write lock as a drag does.
    kx::model::zorvane::Source* source_in_scene (int channel)
    {
        kx::model::zorvane::Source* found = nullptr;
        scene.with_read_lock (
            [&]
            {
                scene.for_each_source (
                    [&] (const kx::model::zorvane::Source& source)
                    {
                        if (source.channel == channel)
                            found = const_cast<kx::model::zorvane::Source*> (&source);
                        return found == nullptr;
                    });
            });
        return found;
    }
    kx::model::zorvane::Source* own_source_in_scene() { return source_in_scene (scene.own_channel()); }

    // Points the renderer link at a peer.
    void use_renderer (const std::string& host, int port)
    {
        kx::model::zorvaneplug::End_point end_point;
        end_point.host = host;
        end_point.port = port;
        scene.set_end_point (end_point);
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
