#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// A float parameter as the framework's own, except that a value which is not a number never
// enters it. Hosts hand one in (a damaged automation lane or preset; VST2 program files carry
// raw values), and the framework's float parameter passes it on to the value and writes an
// assertion into the log on the way, also on the audio thread. This one keeps its value and
// notes the refusal for the message thread to report.
class FiniteFloatParameter final : public juce::RangedAudioParameter
{
public:
    using ToText = juce::String (*) (float value, int maximum_length);

    FiniteFloatParameter (const char* id,
                          const char* name_to_use,
                          juce::NormalisableRange<float> range,
                          float default_value,
                          ToText to_text);

    float get() const noexcept { return value; }
    // Tells the host when the value changes.
    FiniteFloatParameter& operator= (float new_value);

    // Whether a value that is not a number was refused since the last call.
    bool take_refusal() noexcept { return refused.exchange (false); }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    const juce::NormalisableRange<float> range;

private:
    float getValue() const override;
    // Any thread, the audio thread included: no allocation, lock or log.
    void setValue (float normalised) override;
    float getDefaultValue() const override;
    juce::String getText (float normalised, int maximum_length) const override;
    float getValueForText (const juce::String& text) const override;

    std::atomic<float> value;
    const float default_value;
    const ToText to_text;
    std::atomic<bool> refused { false };
};
