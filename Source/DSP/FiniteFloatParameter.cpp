/*
 * Keeps the value in plain units in an atomic and converts it through the stored range whenever
 * the framework asks for, or hands in, a normalised 0..1 value. A NaN from the host is dropped in
 * setValue and noted for take_refusal. The text conversions fall back to the current value instead
 * of passing a NaN on.
 */
#include "DSP/FiniteFloatParameter.h"

#include <cmath>

FiniteFloatParameter::FiniteFloatParameter (const char* id,
                                            const char* name_to_use,
                                            juce::NormalisableRange<float> range_to_use,
                                            float default_to_use,
                                            ToText to_text_to_use)
    : juce::RangedAudioParameter (juce::ParameterID { id, 0 }, name_to_use),
      range (range_to_use),
      value (default_to_use),
      default_value (default_to_use),
      to_text (to_text_to_use)
{
}

FiniteFloatParameter& FiniteFloatParameter::operator= (float new_value)
{
    // Compared in plain units, so an equal value sends nothing to the host. Otherwise
    // setValueNotifyingHost hands the normalised value back through setValue.
    if (value != new_value)
        setValueNotifyingHost (convertTo0to1 (new_value));
    return *this;
}

float FiniteFloatParameter::getValue() const
{
    return convertTo0to1 (value);
}

void FiniteFloatParameter::setValue (float normalised)
{
    if (std::isnan (normalised))
    {
        refused = true;
        return;
    }
    // Limited here, not left to the framework: its range's conversion asserts, and so logs, on
    // values outside 0..1.
    value = convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
}

float FiniteFloatParameter::getDefaultValue() const
{
    return convertTo0to1 (default_value);
}

juce::String FiniteFloatParameter::getText (float normalised, int maximum_length) const
{
    // A NaN asks for the text of the current value.
    return to_text (std::isnan (normalised) ? get() : convertFrom0to1 (normalised), maximum_length);
}

float FiniteFloatParameter::getValueForText (const juce::String& text) const
{
    // The framework reads "nan" as a number.
    const auto typed = text.getFloatValue();
    return std::isnan (typed) ? getValue() : convertTo0to1 (typed);
}
