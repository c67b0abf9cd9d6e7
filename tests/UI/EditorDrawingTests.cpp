/*
 * Exercises the editor's drawing helpers on their own, without a processor: recolouring a drawable
 * tree, setting button images for every button state, the bundled cog-wheel drawing and the
 * attenuation curve. Each test builds its drawable or button, paints it into an offscreen image
 * and reads single pixels at chosen points, comparing colours within a small tolerance where
 * premultiplied storage can round. The cog-wheel button strip and the curve are also written out
 * as screenshots for a person to look at.
 */
#include "UI/PluginEditor.h"

#include "Support/Screenshots.h"

#include "ZorvUiResources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// A square from the origin to (size, size) with the given fill and no stroke set; the tests only
// sample inside it.
std::unique_ptr<juce::DrawablePath> filled_square (juce::Colour fill, float size = 10.0f)
{
    auto path = std::make_unique<juce::DrawablePath>();
    juce::Path square;
    square.addRectangle (0.0f, 0.0f, size, size);
    path->setPath (square);
    path->setFill (fill);
    return path;
}

// Decodes the cog wheel from the embedded SVG resource; the result is null if the bytes do not
// parse, which the callers assert against.
std::unique_ptr<juce::Drawable> load_cog_wheel()
{
    return juce::Drawable::createFromImageData (ZorvUiResources::cogwheel_svg,
                                                static_cast<size_t> (ZorvUiResources::cogwheel_svgSize));
}

// The colours of two images differ by at most one step per channel (premultiplied storage).
::testing::AssertionResult colours_close (juce::Colour actual, juce::Colour expected, int tolerance = 1)
{
    // Each channel, alpha included, may differ by the tolerance; with the default of 1, a red of
    // 0x40 against 0x41 passes and 0x40 against 0x42 fails.
    const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen()) &&
        close (actual.getBlue(), expected.getBlue()) && close (actual.getAlpha(), expected.getAlpha()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not "
                                         << expected.toDisplayString (true);
}

TEST (RecolourDrawable, NullStaysNull)
{
    // A null drawable is passed through unchanged rather than dereferenced.
    EXPECT_EQ (recolour_drawable (nullptr, juce::Colours::red), nullptr);
}

// The tree mixes a stroked path, a nested group holding an opaque and a fully transparent path,
// and a text, so the recolouring must walk into the group and must leave non-path drawables alone.
TEST (RecolourDrawable, RecoloursEveryPathOfATreeKeepingItsOpacityAndDroppingStrokes)
{
    juce::DrawableComposite root;
    auto* half_transparent = filled_square (juce::Colour (0x80ffffff)).release();
    half_transparent->setStrokeFill (juce::Colours::yellow);
    half_transparent->setStrokeType (juce::PathStrokeType (4.0f));
    root.addAndMakeVisible (half_transparent);

    auto* group = new juce::DrawableComposite();
    root.addAndMakeVisible (group);
    auto* nested_opaque = filled_square (juce::Colour (0xff00ff00)).release();
    group->addAndMakeVisible (nested_opaque);
    auto* nested_invisible = filled_square (juce::Colour (0x00ff0000)).release();
    group->addAndMakeVisible (nested_invisible);

    auto* text = new juce::DrawableText();
    text->setColour (juce::Colours::orange);
    root.addAndMakeVisible (text);

    const juce::Colour colour (0xcc102030);
    // The call returns the drawable it was given, so it can be used inline.
    EXPECT_EQ (recolour_drawable (&root, colour), &root);

    // 0xcc * 0x80 / 255 rounds to 0x66.
    EXPECT_EQ (half_transparent->getFill().colour, juce::Colour (0x66102030));
    // An opaque fill takes the new colour exactly, and a fill of alpha zero stays invisible
    // because the old alpha scales the new one.
    EXPECT_EQ (nested_opaque->getFill().colour, colour);
    EXPECT_EQ (nested_invisible->getFill().colour.getAlpha(), 0);
    for (auto* path : { half_transparent, nested_opaque, nested_invisible })
    {
        // Every path loses its stroke: the fill becomes transparent black and the width falls back
        // to 1, whatever it was before, as with the 4-pixel yellow stroke above.
        EXPECT_TRUE (path->getStrokeFill().isInvisible());
        EXPECT_EQ (path->getStrokeFill().colour, juce::Colours::transparentBlack);
        EXPECT_EQ (path->getStrokeType(), juce::PathStrokeType (1.0f));
    }
    // Text colour is not touched.
    EXPECT_EQ (text->getColour(), juce::Colours::orange);

    // The composites do not own their children, so they are freed by hand; the group goes first,
    // since clearing the root would delete the group and leave its own children unreachable.
    for (auto* composite : { group, &root })
        composite->deleteAllChildren();
}

// One button state to paint: the toggle and enabled flags, the mouse state to force, and the
// amount the expected colour is darkened by.
struct ButtonState
{
    const char* name;
    bool toggled;
    bool enabled;
    juce::Button::ButtonState state;
    float darkening;
};

// Hover shows the plain colour, normal darkens it by 0.2, pressed by 0.4 and disabled by 0.8; each
// appears once untoggled with the off colour and once toggled with the on colour.
const std::vector<ButtonState> all_states = {
    { "normal", false, true, juce::Button::buttonNormal, 0.2f },
    { "over", false, true, juce::Button::buttonOver, 0.0f },
    { "down", false, true, juce::Button::buttonDown, 0.4f },
    { "disabled", false, false, juce::Button::buttonNormal, 0.8f },
    { "normal on", true, true, juce::Button::buttonNormal, 0.2f },
    { "over on", true, true, juce::Button::buttonOver, 0.0f },
    { "down on", true, true, juce::Button::buttonDown, 0.4f },
    { "disabled on", true, false, juce::Button::buttonNormal, 0.8f },
};

// Sets the enabled flag, the toggle state without notifying listeners and finally the forced mouse
// state, then paints the button offscreen.
juce::Image render_in_state (juce::DrawableButton& button, const ButtonState& state)
{
    button.setEnabled (state.enabled);
    button.setToggleState (state.toggled, juce::dontSendNotification);
    button.setState (state.state);
    return zorv::test::paint_into_image (button);
}

// The black square is fitted to fill the 40 by 40 button, so its centre pixel shows only the
// recoloured image for each state.
TEST (DrawableButtonImages, EachStateShowsItsColourDarkenedByItsAmount)
{
    const juce::Colour off_colour (0xff40c0ff);
    const juce::Colour on_colour (0xffff8040);
    DrawableButtonAdapter button ("new button", juce::DrawableButton::ImageFitted);
    button.setSize (40, 40);
    set_drawable_button_images (button, *filled_square (juce::Colours::black), nullptr, off_colour, on_colour);

    for (const auto& state : all_states)
    {
        const auto image = render_in_state (button, state);
        // For example, the off colour in the disabled state is expected as 0xff40c0ff darkened by
        // 0.8.
        const auto expected = (state.toggled ? on_colour : off_colour).darker (state.darkening);
        EXPECT_TRUE (colours_close (image.getPixelAt (20, 20), expected)) << state.name;
    }

    // The button shows no background when toggled and offers the pointing-hand cursor.
    EXPECT_EQ (button.findColour (juce::DrawableButton::backgroundOnColourId), juce::Colours::transparentBlack);
    EXPECT_TRUE (button.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

// Both colours are opaque white, so only the alpha at the centre tells which image was painted:
// about 0x80 from the half-transparent on image, 0xff from the opaque normal one.
TEST (DrawableButtonImages, OnStatesUseTheOnImageWhenGiven)
{
    const juce::Colour colour (0xffffffff);
    DrawableButtonAdapter button ("new button", juce::DrawableButton::ImageFitted);
    button.setSize (40, 40);
    // The on image is half transparent, which shows through the recolouring.
    set_drawable_button_images (
        button, *filled_square (juce::Colours::black), filled_square (juce::Colour (0x80000000)).get(), colour, colour);

    for (const auto& state : all_states)
    {
        const auto alpha = render_in_state (button, state).getPixelAt (20, 20).getAlpha();
        if (state.toggled)
            EXPECT_NEAR (alpha, 0x80, 1) << state.name;
        else
            EXPECT_EQ (alpha, 0xff) << state.name;
    }
}

// The resource must be more than 500 bytes and must parse into a drawing with a non-empty area.
TEST (CogWheelDrawing, LoadsAsFilledPathsWithATranslucentGroove)
{
    EXPECT_GT (ZorvUiResources::cogwheel_svgSize, 500);
    const auto drawing = load_cog_wheel();
    ASSERT_NE (drawing, nullptr);
    EXPECT_FALSE (drawing->getDrawableBounds().isEmpty());

    const auto white = juce::Colours::white;
    // Recolouring to white leaves only alpha to compare, so each sampled pixel tells whether that
    // part of the drawing is filled, translucent or empty.
    recolour_drawable (drawing.get(), white);

    // Drawn at scale 1 into a cleared 100 by 100 image, so untouched pixels keep alpha zero.
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    {
        juce::Graphics g (image);
        drawing->draw (g, 1.0f);
    }
    // In the drawing's own 100 x 100 coordinates, from the centre outwards and between two teeth.
    EXPECT_EQ (image.getPixelAt (50, 50).getAlpha(), 0) << "the axle hole";
    EXPECT_EQ (image.getPixelAt (50, 68).getAlpha(), 0xff) << "the inner rim";
    EXPECT_NEAR (image.getPixelAt (50, 74).getAlpha(), 0x66, 2) << "the groove";
    EXPECT_EQ (image.getPixelAt (50, 82).getAlpha(), 0xff) << "the outer rim";
    EXPECT_EQ (image.getPixelAt (50, 7).getAlpha(), 0xff) << "a tooth";
    EXPECT_EQ (image.getPixelAt (50, 2).getAlpha(), 0) << "beyond the tooth";
    EXPECT_EQ (image.getPixelAt (65, 11).getAlpha(), 0) << "between two teeth";
}

// Paints the network button in all eight states side by side, 50 pixels each, for a person to
// check by eye; only the file's existence is asserted.
TEST (CogWheelDrawing, NetworkButtonScreenshot)
{
    const auto drawing = load_cog_wheel();
    ASSERT_NE (drawing, nullptr);
    DrawableButtonAdapter button ("new button", juce::DrawableButton::ImageFitted);
    button.setSize (50, 50);
    set_drawable_button_images (button, *drawing, nullptr, juce::Colours::white, juce::Colours::white);

    juce::Image strip (juce::Image::ARGB, 50 * static_cast<int> (all_states.size()), 50, true);
    {
        juce::Graphics g (strip);
        // The strip's background is the editor's dark grey, so the white wheel reads as it does in
        // the editor.
        g.fillAll (juce::Colour (0xff252525));
        int x = 0;
        for (const auto& state : all_states)
        {
            g.drawImageAt (render_in_state (button, state), x, 0);
            x += 50;
        }
    }
    EXPECT_TRUE (zorv::test::write_screenshot (strip, "network_button_states").existsAsFile());
}

// Walks every element of the path and keeps the last end point it reports, that is where the curve
// ends.
juce::Point<float> last_point (const juce::Path& path)
{
    juce::Point<float> last;
    for (juce::Path::Iterator it (path); it.next();)
        last = { it.x1, it.y1 };
    return last;
}

// At zero the curve is one start point at (0, 0) followed by one point per column on row 1, so a
// width of 200 gives 201 points.
TEST (AttenuationCurve, AtZeroRunsStraightAlongTheTop)
{
    const int width = 200;
    const auto curve = make_attenuation_curve (width, 50, 0.0);

    std::vector<juce::Point<float>> points;
    for (juce::Path::Iterator it (curve); it.next();)
        points.push_back ({ it.x1, it.y1 });

    ASSERT_EQ (points.size(), static_cast<size_t> (width + 1));
    EXPECT_EQ (points.front(), juce::Point<float> (0.0f, 0.0f));
    for (int i = 0; i < width; ++i)
        EXPECT_EQ (points[static_cast<size_t> (i + 1)], juce::Point<float> (static_cast<float> (i), 1.0f));
}

// The last column lies at width - 1, and its row follows h * (1 - 2^-value) + 1 with h = 49: a
// value of 1 ends near 49 * 0.5 + 1 = 25.5, and a value of 4 near 46.9. The rows never go back up
// along the way.
TEST (AttenuationCurve, FallsTowardTheRightEdgeByTheGainAtTwiceTheDistance)
{
    const int width = 200;
    const int height = 50;
    const double h = height - 1;
    for (const double value : { 0.25, 0.5, 1.0, 2.0, 4.0 })
    {
        const auto curve = make_attenuation_curve (width, height, value);
        const auto last = last_point (curve);
        EXPECT_EQ (last.x, static_cast<float> (width - 1));
        EXPECT_NEAR (last.y, h * (1.0 - std::pow (2.0, -value)) + 1.0, 0.1) << value;

        float previous_y = 0.0f;
        for (juce::Path::Iterator it (curve); it.next();)
        {
            EXPECT_GE (it.y1, previous_y) << value;
            previous_y = it.y1;
        }
    }
}

// Paints onto black and samples column 150 above, on and below the curve, plus a point near the
// left edge: the line is bright, the area under it a translucent red of about 64.
TEST (AttenuationCurve, PaintsALineAndATranslucentAreaBelowIt)
{
    const int width = 200;
    const int height = 50;
    juce::Image image (juce::Image::RGB, width, height, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        paint_attenuation_curve (g, width, height, 2.0);
    }
    // At x = 150 the curve lies near y = 49 - 49 * 1.75^-2 + 1 = 34.
    EXPECT_EQ (image.getPixelAt (150, 10), juce::Colours::black) << "above the curve";
    EXPECT_NEAR (image.getPixelAt (150, 44).getRed(), 64, 2) << "under the curve";
    EXPECT_GT (image.getPixelAt (150, 34).getRed(), 150) << "on the line";
    EXPECT_NEAR (image.getPixelAt (5, 30).getRed(), 64, 2) << "under the curve near the left";
    // The fill stops short of the bottom row, which stays black.
    EXPECT_EQ (image.getPixelAt (150, 49), juce::Colours::black) << "the last row stays free";

    zorv::test::write_screenshot (image, "attenuation_curve");
}
} // namespace
