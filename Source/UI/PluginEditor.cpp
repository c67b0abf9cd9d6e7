#include "UI/PluginEditor.h"

#include <cmath>

namespace
{
// How much each state darkens its colour: hovering shows the colour itself.
constexpr float normal_darkening = 0.2f;
constexpr float over_darkening = 0.0f;
constexpr float down_darkening = 0.4f;
constexpr float disabled_darkening = 0.8f;

std::unique_ptr<juce::Drawable> recoloured_copy (const juce::Drawable& source, juce::Colour colour, float darkening)
{
    auto copy = source.createCopy();
    recolour_drawable (copy.get(), colour.darker (darkening));
    return copy;
}
} // namespace

void set_drawable_button_images (juce::DrawableButton& button,
                                 const juce::Drawable& image,
                                 const juce::Drawable* on_image,
                                 juce::Colour off_colour,
                                 juce::Colour on_colour)
{
    const auto& on_source = on_image != nullptr ? *on_image : image;

    const auto normal = recoloured_copy (image, off_colour, normal_darkening);
    const auto over = recoloured_copy (image, off_colour, over_darkening);
    const auto down = recoloured_copy (image, off_colour, down_darkening);
    const auto disabled = recoloured_copy (image, off_colour, disabled_darkening);
    const auto normal_on = recoloured_copy (on_source, on_colour, normal_darkening);
    const auto over_on = recoloured_copy (on_source, on_colour, over_darkening);
    const auto down_on = recoloured_copy (on_source, on_colour, down_darkening);
    const auto disabled_on = recoloured_copy (on_source, on_colour, disabled_darkening);

    // The button keeps copies of its own.
    button.setImages (normal.get(),
                      over.get(),
                      down.get(),
                      disabled.get(),
                      normal_on.get(),
                      over_on.get(),
                      down_on.get(),
                      disabled_on.get());
    button.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Drawable* recolour_drawable (juce::Drawable* drawable, juce::Colour colour)
{
    if (drawable == nullptr)
        return nullptr;

    if (auto* path = dynamic_cast<juce::DrawablePath*> (drawable))
    {
        // Translucent parts of the drawing stay translucent in the new colour.
        const auto own_alpha = path->getFill().colour.getFloatAlpha();
        path->setFill (colour.withAlpha (colour.getFloatAlpha() * own_alpha));
        path->setStrokeFill (juce::Colours::transparentBlack);
        path->setStrokeType (juce::PathStrokeType (1.0f));
    }

    for (auto* child : drawable->getChildren())
        recolour_drawable (dynamic_cast<juce::Drawable*> (child), colour);

    return drawable;
}

void build_attenuation_curve (juce::Path& curve, int width, int height, double value)
{
    const double h = height - 1;
    curve.clear();
    curve.startNewSubPath (0.0f, 0.0f);
    for (int i = 0; i < width; ++i)
    {
        const float distance_plus_one = 1.0f + static_cast<float> (i) / static_cast<float> (width);
        const double y = h - h * std::pow (static_cast<double> (distance_plus_one), -value) + 1.0;
        curve.lineTo (static_cast<float> (i), static_cast<float> (y));
    }
}

juce::Path make_attenuation_curve (int width, int height, double value)
{
    juce::Path curve;
    build_attenuation_curve (curve, width, height, value);
    return curve;
}

void paint_attenuation_curve (juce::Graphics& g, int width, int height, double value)
{
    auto curve = make_attenuation_curve (width, height, value);
    g.setColour (juce::Colours::white);
    g.strokePath (curve, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    const auto bottom = static_cast<float> (height - 1);
    curve.lineTo (static_cast<float> (width), bottom);
    curve.lineTo (0.0f, bottom);
    curve.closeSubPath();
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.fillPath (curve);
}
