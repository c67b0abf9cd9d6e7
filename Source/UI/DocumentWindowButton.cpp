/*
 * Paints a title-bar button as a body and two edge shapes, all scaled into one square centred in
 * the bounds. On top goes a symbol chosen by the toggle state and sized by symbolScale times that
 * square's radius. The three body paths are built once in a function-local static that every
 * button shares. All colours come from the look-and-feel's window-button colour ids.
 */
#include "UI/DocumentWindowButton.h"

#include "UI/LookAndFeelShapes.h"
#include "UI/QuilloLookAndFeel.h"

namespace
{
struct Window_button_shapes
{
    juce::Path body = zorv::ui::shapes::window_button_body();
    juce::Path upper_edge = zorv::ui::shapes::window_button_upper_edge();
    juce::Path lower_edge = zorv::ui::shapes::window_button_lower_edge();
};

// Built once: every title bar of the process paints the same three shapes.
const Window_button_shapes& window_button_shapes()
{
    static const Window_button_shapes shapes;
    return shapes;
}
} // namespace

DocumentWindowButton::DocumentWindowButton (const juce::String& name,
                                            const juce::Path& normal_shape,
                                            const juce::Path& toggled_shape,
                                            float symbol_scale)
    : juce::Button (name), normalShape (normal_shape), toggledShape (toggled_shape), symbolScale (symbol_scale)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

float DocumentWindowButton::body_radius (bool is_down) const
{
    // Takes the shorter side, so the body stays inside the bounds: a 40 by 30 button gives a half
    // size of 15, a radius of 9.75, and 9 while pressed.
    const auto half_size = juce::jmin ((float) getWidth() / 2.0f, (float) getHeight() / 2.0f);
    return half_size * (is_down ? 0.6f : 0.65f);
}

juce::Colour DocumentWindowButton::symbol_colour (bool is_highlighted) const
{
    const auto colour = findColour (QuilloLookAndFeel::windowButtonSymbolColourId);
    // Disabled wins over highlighted: the symbol is dimmed to 60% alpha whatever the hover state.
    if (! isEnabled())
        return colour.withAlpha (0.6f);
    return is_highlighted ? colour.brighter (0.4f) : colour;
}

void DocumentWindowButton::paintButton (juce::Graphics& g, bool is_highlighted, bool is_down)
{
    const auto cx = (float) getWidth() / 2.0f;
    const auto cy = (float) getHeight() / 2.0f;
    const auto r = body_radius (is_down);

    const auto& shapes = window_button_shapes();
    const auto body_transform =
        shapes.body.getTransformToScaleToFit (cx - r, cy - r, 2.0f * r, 2.0f * r, true, juce::Justification::centred);

    g.setColour (findColour (QuilloLookAndFeel::windowButtonShape1ColourId));
    g.fillPath (shapes.body, body_transform);
    g.setColour (findColour (QuilloLookAndFeel::windowButtonShape2ColourId));
    g.fillPath (shapes.upper_edge, body_transform);
    g.setColour (findColour (QuilloLookAndFeel::windowButtonShape3ColourId));
    g.fillPath (shapes.lower_edge, body_transform);

    const auto& symbol = getToggleState() ? toggledShape : normalShape;
    // Example: symbolScale 0.5 with radius 9.75 gives s = 4.875, so the symbol fits a 9.75-wide
    // square centred on the button.
    const auto s = symbolScale * r;
    g.setColour (symbol_colour (is_highlighted));
    g.fillPath (
        symbol,
        symbol.getTransformToScaleToFit (cx - s, cy - s, 2.0f * s, 2.0f * s, true, juce::Justification::centred));
}
