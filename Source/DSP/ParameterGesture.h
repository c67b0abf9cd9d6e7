#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

// One host change gesture over several parameters: begun in order on construction and
// ended in the same order on destruction, so a gesture can never be left open.
class ParameterGesture
{
public:
    explicit ParameterGesture (std::vector<juce::AudioProcessorParameter*> parameters_to_hold)
        : parameters (std::move (parameters_to_hold))
    {
        for (auto* parameter : parameters)
            parameter->beginChangeGesture();
    }

    ~ParameterGesture()
    {
        for (auto* parameter : parameters)
            parameter->endChangeGesture();
    }

    ParameterGesture (const ParameterGesture&) = delete;
    ParameterGesture& operator= (const ParameterGesture&) = delete;

private:
    std::vector<juce::AudioProcessorParameter*> parameters;
};
