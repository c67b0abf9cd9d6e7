/*
 * Draws a fixed scene of the own source and four others through the scene view under several
 * cameras, and checks each picture against a stored PNG named after the test.
 * expect_matches_golden always writes a screenshot first. It then either copies that screenshot
 * over the golden when ZORV_UPDATE_GOLDENS is set, or loads the golden and measures it with
 * compare. compare counts the pixels whose worst channel differs by more than the tolerance. The
 * GoldenScene fixture fills the scene and polls the view once in SetUp, and picture paints twice,
 * returning only the second paint. The last test checks that the measure is sensitive enough to
 * notice a small zoom change.
 */
#include "Support/ModelValues.h"
#include "Support/SceneView.h"
#include "Support/Screenshots.h"
#include "Support/TestableProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

using kx::model::zorvane::Source;
using zorv::test::scene_handler_of;
using zorv::test::TestableProcessor;

// Pictures of the scene view compared with the reviewed ones under tests/UI/Scene/golden.
// ZORV_UPDATE_GOLDENS=1 writes the current pictures there instead (review them first).
namespace
{
// Font rasterisation may move edges a little between machines; a drawing regression
// changes far more than this.
constexpr int channel_tolerance = 48;
// Share of pixels that may exceed the tolerance: for the 640×520 view that is 0.005 × 332800 =
// 1664 pixels.
constexpr double differing_fraction_allowed = 0.005;

// The defaults describe a failed comparison, so an early return fails both expectations that read
// it.
struct Comparison
{
    bool same_size = false;
    double differing_fraction = 1.0;
};

Comparison compare (const juce::Image& actual, const juce::Image& expected)
{
    Comparison result;
    // A missing or unreadable golden loads as an invalid image, and a size mismatch would make
    // per-pixel indexing meaningless, so both return the failing defaults.
    if (! expected.isValid() || actual.getBounds() != expected.getBounds())
        return result;
    result.same_size = true;

    const juce::Image::BitmapData a (actual, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData e (expected, juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const auto p = a.getPixelColour (x, y);
            const auto q = e.getPixelColour (x, y);
            // The largest gap over all four channels, alpha included: a single channel off by 49
            // marks the pixel even when the other three match exactly.
            const auto worst = std::max ({ std::abs (p.getRed() - q.getRed()),
                                           std::abs (p.getGreen() - q.getGreen()),
                                           std::abs (p.getBlue() - q.getBlue()),
                                           std::abs (p.getAlpha() - q.getAlpha()) });
            if (worst > channel_tolerance)
                ++differing;
        }
    // For example, 1000 differing pixels in 640×520 give about 0.003, which is under the 0.005
    // allowed.
    result.differing_fraction = (double) differing / (actual.getWidth() * actual.getHeight());
    return result;
}

juce::File golden_file (const juce::String& name)
{
    // ZORV_SCENE_GOLDEN_DIR is a compile-time path macro, and each golden is the test's picture
    // name plus ".png".
    return juce::File (ZORV_SCENE_GOLDEN_DIR).getChildFile (name + ".png");
}

void expect_matches_golden (const juce::Image& image, const juce::String& name)
{
    // Written on every run, so a failure message can point at the picture that was actually drawn.
    const auto screenshot = zorv::test::write_screenshot (image, name);
    ASSERT_TRUE (screenshot.existsAsFile());

    const auto golden = golden_file (name);
    // Only the presence of the variable is tested, so any value switches to update mode and the
    // comparison is skipped.
    if (std::getenv ("ZORV_UPDATE_GOLDENS") != nullptr)
    {
        // Creates the golden directory so the copy succeeds when it does not exist yet.
        golden.getParentDirectory().createDirectory();
        ASSERT_TRUE (screenshot.copyFileTo (golden));
        return;
    }
    // Stops here rather than comparing against an invalid image, and names both paths so the new
    // picture can be reviewed and copied in.
    ASSERT_TRUE (golden.existsAsFile()) << "no golden picture " << golden.getFullPathName() << "; see "
                                        << screenshot.getFullPathName();
    const auto result = compare (image, juce::ImageFileFormat::loadFrom (golden));
    EXPECT_TRUE (result.same_size) << name;
    EXPECT_LE (result.differing_fraction, differing_fraction_allowed)
        << name << " differs from " << golden.getFullPathName() << "; see " << screenshot.getFullPathName();
}

// Builds a source whose colour is stored as 0–1 floats; the juce::Colour's alpha is not carried
// over.
Source source_at (int channel, const char* name, double x, double y, double z, juce::Colour colour, double gain)
{
    auto source = zorv::test::make_source (channel, name);
    source.position = zorv::test::make_position (x, y, z);
    source.colour.red = colour.getFloatRed();
    source.colour.green = colour.getFloatGreen();
    source.colour.blue = colour.getFloatBlue();
    source.gain = gain;
    return source;
}

// A few sources of every kind: the own one (ringed), far and near ones, a high one with a
// wide shadow, a quiet small one and a name too long for its box.
class GoldenScene : public testing::Test
{
protected:
    void SetUp() override
    {
        processor.scene.move_own_source (zorv::test::make_position (0.2, 0.3, 0.4));
        processor.scene.set_own_colour (zorv::test::make_colour (0.0, 0.72, 0.69));
        // Gains run from 1.0 down to 0.0, so the picture holds markers from loud to silent.
        processor.link.post_source_states ({
            source_at (3, "Drums", -0.6, 0.0, -0.5, juce::Colour (0xffe93356), 1.0),
            source_at (4, "Vocals lead and double", -0.1, 0.9, -0.75, juce::Colour (0xfff0c040), 0.8),
            source_at (7, "Bass", -0.3, 0.5, 0.8, juce::Colour (0xff4e7ba6), 0.4),
            source_at (9, "Pad", 0.8, 0.1, 0.6, juce::Colour (0xff2bc27c), 0.0),
        });
        // A fixed size keeps the pictures comparable with the goldens; the single timerCallback
        // fills source_snapshot before anything paints or hovers.
        view.setSize (640, 520);
        view.own_channel = 0;
        view.timerCallback();
    }

    // Moves the pointer to the rounded pixel of the source with that channel; if no source in the
    // snapshot has the channel, nothing moves and the assert fails.
    void hover (int channel)
    {
        for (const auto& source : view.source_snapshot)
            if (source.channel == channel)
            {
                const auto pixel = view.pixel_of (source).toFloat();
                zorv::test::PointerDriver { view }.move ({ std::round (pixel.x), std::round (pixel.y) });
            }
        ASSERT_TRUE (processor.scene.is_hovered (channel));
    }

    juce::Image picture()
    {
        zorv::test::paint_view (view); // the first paint picks the far face for the guides
        return zorv::test::paint_into_image (view);
    }

    TestableProcessor processor;
    SceneEditor view { &scene_handler_of (processor) };
};
} // namespace

TEST_F (GoldenScene, TopView)
{
    zorv::test::set_camera (view, 0.0, -90.0, false, 1.5);
    expect_matches_golden (picture(), "scene_top_view");
}

TEST_F (GoldenScene, TiltedTopViewFadesTheOverlayIntoTheRoom)
{
    zorv::test::set_camera (view, 0.0, -67.5, false, 1.2);
    expect_matches_golden (picture(), "scene_half_tilted_2d");
}

TEST_F (GoldenScene, PerspectiveViewWithAHoveredSource)
{
    zorv::test::set_camera (view, -35.0, -25.0, true, 1.0);
    // One paint with the new camera comes before the hover, so the hover is found on a view that
    // has already drawn this camera.
    picture();
    hover (7);
    expect_matches_golden (picture(), "scene_3d_view");
}

TEST_F (GoldenScene, ComparisonSeesADifferentCamera)
{
    zorv::test::set_camera (view, 0.0, -90.0, false, 1.5);
    const auto top = picture();
    zorv::test::set_camera (view, 0.0, -90.0, false, 1.4);
    // Must exceed the allowance; otherwise the tolerances would hide a change as small as this
    // zoom step.
    EXPECT_GT (compare (picture(), top).differing_fraction, differing_fraction_allowed);
}
