/*
 * Checks SceneMarkerImages, which draws circles, names and filled paths from cached pictures,
 * against the same shapes drawn directly with juce::Graphics. painted renders into a fresh 120×100
 * image over an opaque dark grey, optionally scaled, and largest_difference gives the biggest RGB
 * channel gap. Parametrised suites vary the circle's centre, radius and outline, and the context's
 * format, origin, clip, transform and transparency layer. They also check whether blends_directly
 * reports hand blending for each context. The last test checks that hand blending matches the
 * context's own blending bit for bit over a gradient.
 */
#include "UI/Scene/SceneMarkerImages.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// The cached pictures look like the shapes drawn directly: names exactly (they move by
// whole pixels), circles and filled shapes within the quarter-pixel phase they are kept at.
namespace
{
using Painter = std::function<void (juce::Graphics&)>;

// The opaque background makes every blend land on a known colour; the scale is applied before
// paint runs.
juce::Image painted (const Painter& paint, float scale = 1.0f, juce::Image::PixelFormat format = juce::Image::ARGB)
{
    juce::Image image (format, 120, 100, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff252525));
    g.addTransform (juce::AffineTransform::scale (scale));
    paint (g);
    return image;
}

// Expects images of the same size and leaves alpha out.
int largest_difference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);
            largest = std::max ({ largest,
                                  std::abs (p.getRed() - q.getRed()),
                                  std::abs (p.getGreen() - q.getGreen()),
                                  std::abs (p.getBlue() - q.getBlue()) });
        }
    return largest;
}

// 75% opacity, so the result depends on blending with what lies below.
const juce::Colour fill = juce::Colour (0xffe93356).withAlpha (0.75f);
const juce::Colour ring = fill.brighter (0.4f);

struct CircleCase
{
    // An outline of 0 draws no ring, as the direct painter shows.
    float x, y, radius, outline;
};

class CachedCircle : public testing::TestWithParam<CircleCase>
{
};
} // namespace

TEST_P (CachedCircle, LooksLikeTheCircleDrawnDirectly)
{
    const auto c = GetParam();
    SceneMarkerImages images;
    const auto direct = [&] (juce::Graphics& g)
    {
        const auto circle = juce::Rectangle<float> (2.0f * c.radius, 2.0f * c.radius).withCentre ({ c.x, c.y });
        g.setColour (fill);
        g.fillEllipse (circle);
        if (c.outline > 0.0f)
        {
            g.setColour (ring);
            g.drawEllipse (circle, c.outline);
        }
    };
    const auto cached = [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::black.withAlpha (0.2f)); // a faint colour set before must not fade it
        images.draw_circle (g, { c.x, c.y }, c.radius, c.outline, fill, ring);
    };
    // An eighth of a pixel off moves an edge pixel's coverage by at most an eighth.
    EXPECT_LE (largest_difference (painted (cached), painted (direct)), 40);
    // Zero tolerance: a second draw from the cache matches the first exactly.
    EXPECT_LE (largest_difference (painted (cached), painted (cached)), 0); // drawn again from the cache
    // A scaled context gets the circle itself.
    EXPECT_EQ (largest_difference (painted (cached, 2.0f), painted (direct, 2.0f)), 0);
}

// Whole and fractional centres, with and without outlines, radii from 1 to 10, and one too large
// for the cache.
INSTANTIATE_TEST_SUITE_P (Shapes,
                          CachedCircle,
                          testing::Values (CircleCase { 50.0f, 40.0f, 10.0f, 0.0f },
                                           CircleCase { 50.3f, 40.6f, 10.0f, 4.0f },
                                           CircleCase { 20.9f, 70.1f, 5.5f, 2.0f },
                                           CircleCase { 60.5f, 50.5f, 1.0f, 0.0f },
                                           CircleCase { 60.0f, 50.0f, 90.0f, 0.0f })); // outsized: drawn directly

TEST (CachedName, IsTheTextDrawnDirectly)
{
    SceneMarkerImages images;
    juce::GlyphArrangement glyphs;
    // A one-line box 100 wide, from -50 to 50 and centred on the top, with horizontal scaling down
    // to 0.3 allowed, so the long name is squeezed or cut to fit.
    glyphs.addFittedText (juce::Font (22.0f),
                          "Vocals lead and double",
                          -50.0f,
                          10.0f,
                          100.0f,
                          50.0f,
                          juce::Justification::centredTop,
                          1,
                          0.3f);
    const auto direct = painted (
        [&] (juce::Graphics& g)
        {
            g.setColour (ring);
            // The translation (60, 20) is the anchor given to draw_name below, so both draw at the
            // same spot.
            glyphs.draw (g, juce::AffineTransform::translation (60.0f, 20.0f));
        });
    const auto cached = [&] (juce::Graphics& g) { images.draw_name (g, "Vocals lead and double", { 60, 20 }, ring); };
    EXPECT_LE (largest_difference (painted (cached), direct), 2);
    EXPECT_LE (largest_difference (painted (cached), direct), 2); // drawn again from the cache
    // Both draws above used one cached name.
    EXPECT_EQ (images.name_count(), 1u);
}

TEST (CachedFilledShape, LooksLikeThePathFilledDirectly)
{
    SceneMarkerImages images;
    juce::Path ellipse;
    ellipse.addEllipse (-100.0f, -100.0f, 200.0f, 200.0f);
    const auto shadow = juce::Colours::black.withAlpha (0.2f);
    // A uniform scale with a fractional offset, and a skew mapping three corners of the path's
    // box.
    for (const auto& transform :
         { juce::AffineTransform::scale (0.12f).translated (40.3f, 50.8f),
           juce::AffineTransform::fromTargetPoints (
               -100.0f, -100.0f, 30.2f, 40.1f, 100.0f, -100.0f, 70.7f, 45.0f, 100.0f, 100.0f, 64.0f, 60.3f) })
    {
        const auto cached = painted ([&] (juce::Graphics& g) { images.draw_filled (g, ellipse, transform, shadow); });
        const auto direct = painted (
            [&] (juce::Graphics& g)
            {
                g.setColour (shadow);
                g.fillPath (ellipse, transform);
            });
        EXPECT_LE (largest_difference (cached, direct), 8);
    }
}

// The pictures are blended into the target image by hand where the context allows it; they
// land where the context's origin, clip and layers put everything else.
namespace
{
struct ContextCase
{
    const char* name;
    juce::Image::PixelFormat format;
    int tolerance; // the rounding of the colours blended twice; more where a clip edge is anti-aliased
    // Sets up the context around the painter, so the cached and direct shapes are drawn under the
    // same conditions.
    std::function<void (juce::Graphics&, const Painter&)> around;
    bool blended_by_hand = true; // the software renderer's ordinary case
};

// Lets gtest print a case by its name rather than its bytes.
std::ostream& operator<< (std::ostream& out, const ContextCase& context)
{
    return out << context.name;
}

class CachedPictureInContext : public testing::TestWithParam<ContextCase>
{
};

// The two cases that set blended_by_hand to false are left to the context and get wider or zero
// tolerances; clipped_away checks that nothing shows outside its clip.
const ContextCase context_cases[] = {
    { "plain", juce::Image::ARGB, 3, [] (juce::Graphics& g, const Painter& p) { p (g); } },
    { "rgb_target", juce::Image::RGB, 3, [] (juce::Graphics& g, const Painter& p) { p (g); } },
    { "moved_origin",
      juce::Image::ARGB,
      3,
      [] (juce::Graphics& g, const Painter& p)
      {
          g.setOrigin ({ 17, -9 });
          p (g);
      } },
    { "partly_outside",
      juce::Image::ARGB,
      3,
      [] (juce::Graphics& g, const Painter& p)
      {
          g.setOrigin ({ -46, -37 });
          p (g);
      } },
    { "clip_with_hole",
      juce::Image::ARGB,
      3,
      [] (juce::Graphics& g, const Painter& p)
      {
          g.excludeClipRegion ({ 44, 34, 9, 30 });
          p (g);
      } },
    { "clipped_to_corner",
      juce::Image::RGB,
      3,
      [] (juce::Graphics& g, const Painter& p)
      {
          g.reduceClipRegion (0, 0, 53, 43);
          p (g);
      } },
    { "clipped_away",
      juce::Image::ARGB,
      3,
      [] (juce::Graphics& g, const Painter& p)
      {
          g.reduceClipRegion (100, 0, 20, 20);
          p (g);
      } },
    { "path_clip", // left to the context
      juce::Image::ARGB,
      16,
      [] (juce::Graphics& g, const Painter& p)
      {
          juce::Path triangle;
          triangle.addTriangle (30.0f, 20.0f, 80.0f, 45.0f, 35.0f, 70.0f);
          g.reduceClipRegion (triangle);
          p (g);
      },
      false },
    { "scaled", // the shapes themselves
      juce::Image::ARGB,
      0,
      [] (juce::Graphics& g, const Painter& p)
      {
          g.addTransform (juce::AffineTransform::scale (1.5f));
          p (g);
      },
      false },
    { "transparency_layer",
      juce::Image::ARGB,
      3,
      [] (juce::Graphics& g, const Painter& p)
      {
          g.setOrigin ({ 3, 2 });
          g.beginTransparencyLayer (0.5f);
          p (g);
          g.endTransparencyLayer();
      } },
};
} // namespace

TEST_P (CachedPictureInContext, LandsWhereTheShapeDrawnDirectlyDoes)
{
    const auto& context = GetParam();
    SceneMarkerImages images;
    const auto in_context = [&] (const Painter& paint)
    { return painted ([&] (juce::Graphics& g) { context.around (g, paint); }, 1.0f, context.format); };
    // A ring of radius 10 under a fill of radius 8, both centred at (50, 40); the cached version
    // draws the same pair with no outlines.
    const auto direct = in_context (
        [&] (juce::Graphics& g)
        {
            g.setColour (ring);
            g.fillEllipse (40.0f, 30.0f, 20.0f, 20.0f);
            g.setColour (fill);
            g.fillEllipse (42.0f, 32.0f, 16.0f, 16.0f);
        });
    const auto cached = in_context (
        [&] (juce::Graphics& g)
        {
            images.draw_circle (g, { 50.0f, 40.0f }, 10.0f, 0.0f, ring, ring);
            images.draw_circle (g, { 50.0f, 40.0f }, 8.0f, 0.0f, fill, fill);
        });
    EXPECT_LE (largest_difference (cached, direct), context.tolerance);
}

// A framework whose software renderer no longer looks as expected leaves every picture to the
// context: all pictures still look right, only several times slower.
TEST_P (CachedPictureInContext, IsBlendedByHandInTheSoftwareRenderersOrdinaryCase)
{
    const auto& context = GetParam();
    // Left empty if around never calls the painter, which the assert below catches.
    std::optional<bool> by_hand;
    juce::Image image (context.format, 120, 100, true);
    juce::Graphics g (image);
    context.around (g, [&] (juce::Graphics& inner) { by_hand = SceneMarkerImages::blends_directly (inner); });
    ASSERT_TRUE (by_hand.has_value());
    EXPECT_EQ (*by_hand, context.blended_by_hand);
}

INSTANTIATE_TEST_SUITE_P (Contexts,
                          CachedPictureInContext,
                          testing::ValuesIn (context_cases),
                          [] (const testing::TestParamInfo<ContextCase>& info)
                          { return std::string (info.param.name); });

TEST (CachedPicture, BlendsToTheBitAsTheContextItselfWould)
{
    SceneMarkerImages images;
    const auto over_colours = [&] (bool left_to_the_context)
    {
        juce::Image image (juce::Image::ARGB, 120, 100, true);
        juce::Graphics g (image);
        // A gradient towards half-transparent blue, so both colour and destination alpha vary
        // under the marker.
        g.setGradientFill (juce::ColourGradient (
            juce::Colours::orange, 0.0f, 0.0f, juce::Colours::blue.withAlpha (0.5f), 120.0f, 100.0f, false));
        g.fillAll();
        if (left_to_the_context)
        {
            // A clip that is a path, though it covers everything, is not handled by hand.
            juce::Path everything;
            everything.addRectangle (image.getBounds().toFloat());
            g.reduceClipRegion (everything);
        }
        // A fractional circle with a ring and the long name, drawn over the same gradient in both
        // runs.
        images.draw_circle (g, { 50.3f, 40.6f }, 10.0f, 4.0f, fill, ring);
        images.draw_name (g, "Vocals lead and double", { 60, 20 }, ring);
        return image;
    };
    const auto by_hand = over_colours (false);
    const auto by_context = over_colours (true);
    for (int y = 0; y < by_hand.getHeight(); ++y)
        for (int x = 0; x < by_hand.getWidth(); ++x)
            ASSERT_EQ (by_hand.getPixelAt (x, y).getARGB(), by_context.getPixelAt (x, y).getARGB())
                << "at " << x << ", " << y;
}
