#pragma once

#include <juce_graphics/juce_graphics.h>

// Vector shapes of the look-and-feel, built in code so that they need no image data.
namespace zorv::ui::shapes
{
// Two stacked triangles with rounded corners (x 10.3 to 30.7): one pointing up (y 5.6 to 22),
// one pointing down (y 25 to 41.4).
juce::Path combo_box_arrow();

// The title-bar button in a 20 x 21 frame: a rounded body from (0, 1) to (20, 20) and the thin
// upper and lower slivers that give it a bevelled edge.
juce::Path window_button_body();
juce::Path window_button_upper_edge();
juce::Path window_button_lower_edge();

// The symbols of the title-bar buttons, in unit squares (the toggled maximise symbol in 0..145).
juce::Path close_symbol();
juce::Path minimise_symbol();
juce::Path maximise_symbol();
juce::Path restore_symbol();
} // namespace zorv::ui::shapes
