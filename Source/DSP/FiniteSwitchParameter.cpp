/*
 * Stores the switch as a float between 0 and 1 and reads it as on from 0.5 up. A host value such
 * as 0.3 is kept as given but reads as off. NaN values are refused and noted for take_refusal.
 * Text is read as a word or a number.
 */
#include "DSP/FiniteSwitchParameter.h"

#include <cmath>

FiniteSwitchParameter::FiniteSwitchParameter (const char* id, const char* name_to_use, bool default_on)
    : juce::RangedAudioParameter (juce::ParameterID { id, 0 }, name_to_use),
      value (default_on ? 1.0f : 0.0f),
      default_value (default_on ? 1.0f : 0.0f)
{
}

FiniteSwitchParameter& FiniteSwitchParameter::operator= (bool on)
{
    // Compared as on or off, so assigning true while 0.7 is stored sends nothing to the host.
    if (get() != on)
        setValueNotifyingHost (on ? 1.0f : 0.0f);
    return *this;
}

float FiniteSwitchParameter::getValue() const
{
    return value;
}

void FiniteSwitchParameter::setValue (float normalised)
{
    if (std::isnan (normalised))
    {
        refused = true;
        return;
    }
    // As the float parameters limit theirs; inside the range a host's value stays as given.
    value = juce::jlimit (0.0f, 1.0f, normalised);
}

float FiniteSwitchParameter::getDefaultValue() const
{
    return default_value;
}

int FiniteSwitchParameter::getNumSteps() const
{
    return 2;
}

bool FiniteSwitchParameter::isDiscrete() const
{
    return true;
}

bool FiniteSwitchParameter::isBoolean() const
{
    return true;
}

juce::String FiniteSwitchParameter::getText (float normalised, int) const
{
    const auto on = std::isnan (normalised) ? get() : normalised >= 0.5f;
    return on ? TRANS ("On") : TRANS ("Off");
}

float FiniteSwitchParameter::getValueForText (const juce::String& text) const
{
    static const juce::StringArray on_texts { TRANS ("on"), TRANS ("yes"), TRANS ("true") };
    static const juce::StringArray off_texts { TRANS ("off"), TRANS ("no"), TRANS ("false") };

    const auto lower_case = text.toLowerCase();
    if (on_texts.contains (lower_case))
        return 1.0f;
    if (off_texts.contains (lower_case))
        return 0.0f;
    // Any other text falls back to its integer value: "2" gives on, while "0" or "abc" gives off.
    return text.getIntValue() != 0 ? 1.0f : 0.0f;
}
