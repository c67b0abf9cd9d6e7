#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zorv::test
{
// A host window with the hosted editor in it: the plug-in attaches its own view to it.
struct HostEditorWindow
{
    explicit HostEditorWindow (juce::AudioPluginInstance& instance);
    ~HostEditorWindow();

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::DocumentWindow window;
};
} // namespace zorv::test
