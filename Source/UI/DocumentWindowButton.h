#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A title-bar button (close, minimise, maximise): a dark bevelled square with a symbol,
// coloured by the look-and-feel's window-button colours.
class DocumentWindowButton : public juce::Button
{
public:
    DocumentWindowButton (const juce::String& name,
                          const juce::Path& normalShape,
                          const juce::Path& toggledShape,
                          float symbolScale);

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // The symbol's colour for the button's current state.
    juce::Colour symbol_colour (bool is_highlighted) const;
    // The radius of the body: 0.6 of the half size while down, 0.65 otherwise.
    float body_radius (bool is_down) const;

private:
    juce::Path normalShape;
    juce::Path toggledShape;
    float symbolScale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DocumentWindowButton)
};
