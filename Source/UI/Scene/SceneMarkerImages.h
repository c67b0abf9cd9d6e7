#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

// Pictures of the scene view's source circles and names, rasterised once and afterwards
// only blended. A busy scene draws hundreds of each per frame, and scan-converting every
// outline and glyph again costs several times the rest of the frame.
class SceneMarkerImages
{
public:
    // A filled circle of the radius about the centre, with a ring of the outline's width
    // around its edge when the outline is above 0. Circles are kept at a quarter pixel of
    // their centre's position; outsized ones are drawn directly.
    void draw_circle (juce::Graphics& g,
                      juce::Point<float> centre,
                      float radius,
                      float outline,
                      juce::Colour fill,
                      juce::Colour ring);

    // The path filled in the colour under the transform. Pictures are kept per colour, the
    // transform's linear part and the quarter-pixel phase of its translation, so every call
    // passes the same path; outsized ones are filled directly.
    void draw_filled (juce::Graphics& g,
                      const juce::Path& path,
                      const juce::AffineTransform& transform,
                      juce::Colour colour);

    // The name laid out in its box below a marker, hanging from the whole-pixel origin.
    void draw_name (juce::Graphics& g, const juce::String& name, juce::Point<int> origin, juce::Colour colour);

    std::size_t name_count() const noexcept { return names.size(); }

    // Whether pictures drawn into this context are blended straight into its image, as in the
    // software renderer's ordinary case: a plain translation into an RGB or ARGB image clipped
    // by rectangles. Elsewhere the context draws them itself, several times slower.
    static bool blends_directly (juce::Graphics& g);

    // Each kind is cleared as a whole once it holds more than this many entries.
    static constexpr std::size_t limit = 1024;
    // Pictures of one name in different colours, kept at most.
    static constexpr std::size_t colours_per_name = 4;
    // Circles above this radius in pixels are drawn without a picture.
    static constexpr float largest_kept_radius = 64.0f;
    // Filled shapes wider or taller than this in pixels are drawn without a picture.
    static constexpr float largest_kept_extent = 160.0f;

private:
    // A picture and its pixels that are not fully transparent, row by row: blended straight
    // into a software-rendered image, only those are touched.
    class Sprite
    {
    public:
        Sprite() = default;
        explicit Sprite (const juce::Image& picture);

        bool isValid() const noexcept { return image.isValid(); }
        // Blends the picture with its top left corner at (x, y) in the context's coordinates.
        void draw_at (juce::Graphics& g, int x, int y) const;

    private:
        struct Run
        {
            int x, y, length;
            std::size_t first; // index of its first pixel in the pixels
        };

        bool blend_into_software_image (juce::Graphics& g, int x, int y) const;
        template <typename Pixel>
        void blend_runs (const juce::Image::BitmapData& target,
                         juce::Point<int> origin,
                         const juce::Rectangle<int>& clip) const;

        juce::Image image;
        std::vector<Run> runs;
        std::vector<juce::PixelARGB> pixels;
    };

    struct Name_pictures
    {
        juce::GlyphArrangement glyphs;
        juce::Rectangle<int> bounds; // of the glyphs' ink, around the origin
        std::map<juce::uint32, Sprite> by_colour;
    };

    // Fill and ring colour, radius and outline as their bits, quarter-pixel phase in x and y.
    using Circle_key = std::tuple<juce::uint32, juce::uint32, std::uint32_t, std::uint32_t, int, int>;

    // Colour, the transform's linear part as bits, quarter-pixel phase in x and y.
    using Filled_key = std::tuple<juce::uint32, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, int, int>;

    static Sprite render_circle (juce::Point<float> centre,
                                 juce::Rectangle<int> area,
                                 float radius,
                                 float outline,
                                 juce::Colour fill,
                                 juce::Colour ring);
    Name_pictures& laid_out (const juce::String& name);
    static juce::Rectangle<int> ink_bounds (const juce::GlyphArrangement& glyphs);

    std::map<Circle_key, Sprite> circles;
    std::map<Filled_key, Sprite> filled;
    std::map<juce::String, Name_pictures> names;
};
