#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An image button whose eight state images come from set_drawable_button_images.
class DrawableButtonAdapter : public juce::DrawableButton
{
public:
    using juce::DrawableButton::DrawableButton;
};

// Gives the button its eight state images: copies of `image` in `off_colour` for the off
// states and of `on_image` (or `image` when it is null) in `on_colour` for the on states,
// each colour darkened by how "far" its state is from the hovered one.
void set_drawable_button_images (juce::DrawableButton& button,
                                 const juce::Drawable& image,
                                 const juce::Drawable* on_image,
                                 juce::Colour off_colour,
                                 juce::Colour on_colour);

// Fills every path of the drawable tree with `colour`, keeping each path's own opacity, and
// removes their strokes. Works in place and returns `drawable` (null stays null).
juce::Drawable* recolour_drawable (juce::Drawable* drawable, juce::Colour colour);

// The curve of an attenuation slider: the gain factor (1 + d)^(-value) over the distance d
// from 0 to 1 across `width`, starting at the top left corner. `height` is the slider's.
juce::Path make_attenuation_curve (int width, int height, double value);

// The same curve into `curve` (cleared first), so a caller can keep its storage.
void build_attenuation_curve (juce::Path& curve, int width, int height, double value);

// Strokes the curve in white and fills the area under it in translucent white.
void paint_attenuation_curve (juce::Graphics& g, int width, int height, double value);
