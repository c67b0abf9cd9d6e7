#pragma once

#include "zorvaneplug_types.h"

#include <juce_graphics/juce_graphics.h>

// The host's track name and colour, taken over by the own source: the name only while it
// was given automatically (the default name, or one taken from a track), so a typed name
// stays.
class HostTrackProperties
{
public:
    // The caller holds the state lock for writing.
    static void apply (kx::model::zorvaneplug::Plugin_state& state, const juce::String& name, juce::Colour colour);

    // The model's colour of a framework colour: each 8-bit component over 255 in single
    // precision, alpha ignored.
    static void set_colour (kx::model::zorvane::Colour& model_colour, juce::Colour colour);

    // Default names and names taken from a track end in a space; typed names do not.
    static bool name_was_given_automatically (const std::string& name);
};
