#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// An on/off parameter as the framework's own, with its texts, except that a value which is not
// a number never enters it and one outside 0 to 1 is limited to that range. The framework's
// switch keeps whatever a host hands in and hands it back as its value. A refused value is
// noted for the message thread to report.
class FiniteSwitchParameter final : public juce::RangedAudioParameter
{
public:
    FiniteSwitchParameter (const char* id, const char* name_to_use, bool default_on);

    // On from a value of 0.5.
    bool get() const noexcept { return value >= 0.5f; }
    // Tells the host when the switch changes.
    FiniteSwitchParameter& operator= (bool on);

    // Whether a value that is not a number was refused since the last call.
    bool take_refusal() noexcept { return refused.exchange (false); }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

private:
    float getValue() const override;
    // Any thread, the audio thread included: no allocation, lock or log.
    void setValue (float normalised) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalised, int maximum_length) const override;
    float getValueForText (const juce::String& text) const override;

    const juce::NormalisableRange<float> range { 0.0f, 1.0f, 1.0f };
    std::atomic<float> value;
    const float default_value;
    std::atomic<bool> refused { false };
};
