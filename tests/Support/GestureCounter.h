#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace zorv::test
{
// Records the change gestures a host would see, and the parameter changes made while the
// first gesture was open.
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        if (! begun.empty() && ended.empty())
            ++changes_inside_gesture;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        begun.push_back (index);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ended.push_back (index);
    }

    std::vector<int> begun, ended;
    int changes_inside_gesture = 0;
};
} // namespace zorv::test
