#include "UI/Scene/SceneMarkerImages.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace
{
constexpr int phases_per_pixel = 4;

std::uint32_t bits_of (float value)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// A coordinate as a whole pixel and a quarter-pixel phase.
std::pair<int, int> split (float coordinate)
{
    const auto whole = std::floor (coordinate);
    const auto phase = (int) std::lround ((coordinate - whole) * (float) phases_per_pixel);
    return { (int) whole + phase / phases_per_pixel, phase % phases_per_pixel };
}

void draw_circle_directly (
    juce::Graphics& g, juce::Point<float> centre, float radius, float outline, juce::Colour fill, juce::Colour ring)
{
    const auto circle = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);
    g.setColour (fill);
    g.fillEllipse (circle);
    if (outline > 0.0f)
    {
        g.setColour (ring);
        g.drawEllipse (circle, outline);
    }
}

// Pictures are kept in the view's own pixels; a scaled context (a high-resolution display)
// gets the shapes themselves, so it stays sharp.
bool draws_in_view_pixels (juce::Graphics& g)
{
    return g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
}

juce::Image blank_image (juce::Rectangle<int> area)
{
    return { juce::Image::ARGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true };
}
} // namespace

//==============================================================================
void SceneMarkerImages::draw_circle (
    juce::Graphics& g, juce::Point<float> centre, float radius, float outline, juce::Colour fill, juce::Colour ring)
{
    if (! (radius > 0.0f && radius <= largest_kept_radius && outline >= 0.0f && outline <= radius) ||
        ! draws_in_view_pixels (g))
    {
        draw_circle_directly (g, centre, radius, outline, fill, ring);
        return;
    }

    const auto [x, phase_x] = split (centre.x);
    const auto [y, phase_y] = split (centre.y);
    const juce::Point<float> kept_centre ((float) x + (float) phase_x / phases_per_pixel,
                                          (float) y + (float) phase_y / phases_per_pixel);
    // Room for the ring's outer half and the anti-aliased edge.
    const auto reach = (int) std::ceil (radius + outline * 0.5f) + 2;
    const juce::Rectangle<int> area (x - reach, y - reach, 2 * reach + 1, 2 * reach + 1);

    if (circles.size() > limit)
        circles.clear();
    const Circle_key key { fill.getARGB(), ring.getARGB(), bits_of (radius), bits_of (outline), phase_x, phase_y };
    auto found = circles.find (key);
    if (found == circles.end())
    {
        const juce::Point<float> within (kept_centre.x - (float) area.getX(), kept_centre.y - (float) area.getY());
        found = circles.emplace (key, render_circle (within, area, radius, outline, fill, ring)).first;
    }
    found->second.draw_at (g, area.getX(), area.getY());
}

SceneMarkerImages::Sprite SceneMarkerImages::render_circle (juce::Point<float> centre,
                                                            juce::Rectangle<int> area,
                                                            float radius,
                                                            float outline,
                                                            juce::Colour fill,
                                                            juce::Colour ring)
{
    auto image = blank_image (area);
    {
        juce::Graphics g (image);
        draw_circle_directly (g, centre, radius, outline, fill, ring);
    }
    return Sprite (image);
}

//==============================================================================
void SceneMarkerImages::draw_filled (juce::Graphics& g,
                                     const juce::Path& path,
                                     const juce::AffineTransform& transform,
                                     juce::Colour colour)
{
    const auto [x, phase_x] = split (transform.getTranslationX());
    const auto [y, phase_y] = split (transform.getTranslationY());
    // The shape about its kept place within a picture whose corner is the whole pixel (x, y).
    const auto local =
        transform.withAbsoluteTranslation ((float) phase_x / phases_per_pixel, (float) phase_y / phases_per_pixel);
    const auto bounds = path.getBoundsTransformed (local).getSmallestIntegerContainer().expanded (2);
    if (bounds.getWidth() > largest_kept_extent || bounds.getHeight() > largest_kept_extent ||
        ! draws_in_view_pixels (g))
    {
        g.setColour (colour);
        g.fillPath (path, transform);
        return;
    }

    if (filled.size() > limit)
        filled.clear();
    const Filled_key key { colour.getARGB(),
                           bits_of (transform.mat00),
                           bits_of (transform.mat01),
                           bits_of (transform.mat10),
                           bits_of (transform.mat11),
                           phase_x,
                           phase_y };
    auto found = filled.find (key);
    if (found == filled.end())
    {
        auto image = blank_image (bounds);
        {
            juce::Graphics picture (image);
            picture.setColour (colour);
            picture.fillPath (path, local.translated ((float) -bounds.getX(), (float) -bounds.getY()));
        }
        found = filled.emplace (key, Sprite (image)).first;
    }
    found->second.draw_at (g, x + bounds.getX(), y + bounds.getY());
}

//==============================================================================
void SceneMarkerImages::draw_name (juce::Graphics& g,
                                   const juce::String& name,
                                   juce::Point<int> origin,
                                   juce::Colour colour)
{
    auto& pictures = laid_out (name);
    if (pictures.bounds.isEmpty())
        return;
    if (! draws_in_view_pixels (g))
    {
        g.setColour (colour);
        pictures.glyphs.draw (g, juce::AffineTransform::translation (origin.toFloat()));
        return;
    }

    if (pictures.by_colour.size() >= colours_per_name && pictures.by_colour.count (colour.getARGB()) == 0)
        pictures.by_colour.clear();
    auto& sprite = pictures.by_colour[colour.getARGB()];
    if (! sprite.isValid())
    {
        // The glyphs keep their sub-pixel places: the picture moves only by whole pixels.
        auto image = blank_image (pictures.bounds);
        {
            juce::Graphics picture (image);
            picture.setColour (colour);
            pictures.glyphs.draw (
                picture,
                juce::AffineTransform::translation ((float) -pictures.bounds.getX(), (float) -pictures.bounds.getY()));
        }
        sprite = Sprite (image);
    }
    sprite.draw_at (g, origin.x + pictures.bounds.getX(), origin.y + pictures.bounds.getY());
}

SceneMarkerImages::Name_pictures& SceneMarkerImages::laid_out (const juce::String& name)
{
    if (names.size() > limit)
        names.clear();

    auto found = names.find (name);
    if (found != names.end())
        return found->second;

    Name_pictures pictures;
    pictures.glyphs.addFittedText (
        juce::Font (22.0f), name, -50.0f, 10.0f, 100.0f, 50.0f, juce::Justification::centredTop, 1, 0.3f);
    pictures.bounds = ink_bounds (pictures.glyphs);
    return names.emplace (name, std::move (pictures)).first->second;
}

// The pixels that the glyphs touch, around their origin: every picture of the name is cut
// to them, as blending costs per pixel, transparent ones included.
juce::Rectangle<int> SceneMarkerImages::ink_bounds (const juce::GlyphArrangement& glyphs)
{
    // Outlines may reach beyond the font's line box, and anti-aliased edges into the next pixel.
    juce::Path outline;
    glyphs.createPath (outline);
    if (outline.isEmpty())
        return {};
    const auto box = glyphs.getBoundingBox (0, -1, true).getUnion (outline.getBounds());
    const auto area = box.getSmallestIntegerContainer().expanded (2);

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        glyphs.draw (g, juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()));
    }
    const juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readOnly);
    juce::Rectangle<int> ink;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if (*pixels.getPixelPointer (x, y) != 0)
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
    return ink + area.getPosition();
}

//==============================================================================
namespace
{
// The direct blend below reads the software renderer's protected state (its state stack, the
// current transform, clip and image), whose names and meaning belong to this framework version.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "SceneMarkerImages blends into JUCE 7.0.5's software renderer by hand: check its state "
               "against this JUCE version before changing the version here");

using Software_state = juce::RenderingHelpers::SoftwareRendererSavedState;
using Rectangle_clip = Software_state::RectangleListRegionType;

// The software renderer's current state, for blending into its image directly.
struct Software_renderer_state : juce::LowLevelGraphicsSoftwareRenderer
{
    Software_renderer_state() = delete;

    static Software_state& of (juce::LowLevelGraphicsSoftwareRenderer& renderer)
    {
        return *(renderer.*(&Software_renderer_state::stack));
    }
};

// The context's state when pictures can be blended into its image by hand: a plain
// translation into an RGB or ARGB image clipped by rectangles, or clipped away entirely.
Software_state* direct_blend_target (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    if (renderer == nullptr)
        return nullptr;
    auto& state = Software_renderer_state::of (*renderer);
    if (! state.transform.isOnlyTranslated)
        return nullptr;
    if (state.clip == nullptr)
        return &state;
    const auto format = state.image.getFormat();
    if (dynamic_cast<const Rectangle_clip*> (state.clip.get()) == nullptr ||
        (format != juce::Image::ARGB && format != juce::Image::RGB))
        return nullptr;
    return &state;
}
} // namespace

bool SceneMarkerImages::blends_directly (juce::Graphics& g)
{
    return direct_blend_target (g) != nullptr;
}

// A run bridges gaps of a few transparent pixels: blending those changes nothing, and long
// runs are blended several pixels at a time.
SceneMarkerImages::Sprite::Sprite (const juce::Image& picture) : image (picture)
{
    constexpr int longest_bridged_gap = 8;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
    {
        const auto pixel = [&] (int x)
        { return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y)); };
        for (int x = 0; x < data.width;)
        {
            if (pixel (x).getAlpha() == 0)
            {
                ++x;
                continue;
            }
            Run run { x, y, 0, pixels.size() };
            for (int gap = 0; x < data.width && gap <= longest_bridged_gap; ++x)
            {
                gap = pixel (x).getAlpha() == 0 ? gap + 1 : 0;
                if (gap == 0)
                    run.length = x - run.x + 1;
            }
            for (int i = 0; i < run.length; ++i)
                pixels.push_back (pixel (run.x + i));
            x = run.x + run.length;
            runs.push_back (run);
        }
    }
}

void SceneMarkerImages::Sprite::draw_at (juce::Graphics& g, int x, int y) const
{
    // Images are blended with the context's opacity, which the last colour set.
    g.setOpacity (1.0f);
    if (! blend_into_software_image (g, x, y))
        g.drawImageAt (image, x, y);
}

// JUCE blends an image through its general edge-table fill, several times slower per pixel
// than this; with hundreds of markers that is most of a frame. Only a plain translation
// into an RGB or ARGB image clipped by rectangles is handled here, anything else is left to
// the context.
bool SceneMarkerImages::Sprite::blend_into_software_image (juce::Graphics& g, int x, int y) const
{
    auto* target_state = direct_blend_target (g);
    if (target_state == nullptr)
        return false;
    auto& state = *target_state;
    if (state.clip == nullptr)
        return true; // nothing is visible
    const auto& clip = static_cast<const Rectangle_clip&> (*state.clip);
    const auto format = state.image.getFormat();

    const auto origin = juce::Point<int> (x, y) + state.transform.offset;
    const auto area = image.getBounds() + origin;
    const juce::Image::BitmapData target (state.image, juce::Image::BitmapData::readWrite);
    for (const auto& rectangle : clip.clip)
    {
        const auto visible = rectangle.getIntersection (area).getIntersection (state.image.getBounds());
        if (visible.isEmpty())
            continue;
        if (format == juce::Image::ARGB)
            blend_runs<juce::PixelARGB> (target, origin, visible);
        else
            blend_runs<juce::PixelRGB> (target, origin, visible);
    }
    return true;
}

namespace
{
template <typename Pixel>
void blend_each (std::uint8_t* destination, int stride, const juce::PixelARGB* source, int count)
{
    for (int i = 0; i < count; ++i, ++source, destination += stride)
        reinterpret_cast<Pixel*> (destination)->blend (*source);
}

template <typename Pixel>
void blend_row (std::uint8_t* destination, int stride, const juce::PixelARGB* source, int count)
{
    blend_each<Pixel> (destination, stride, source, count);
}

#if defined(__SSE2__)
// Four pixels at a time, to the bit as PixelARGB::blend: each channel becomes the source's
// plus the destination's times (256 - source alpha) / 256, saturated.
template <>
void blend_row<juce::PixelARGB> (std::uint8_t* destination, int stride, const juce::PixelARGB* source, int count)
{
    if (stride != (int) sizeof (juce::PixelARGB))
    {
        blend_each<juce::PixelARGB> (destination, stride, source, count);
        return;
    }

    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi32 (256);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        auto* target = reinterpret_cast<__m128i*> (destination + 4 * i);
        const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i));
        const auto d = _mm_loadu_si128 (target);

        auto keep = _mm_sub_epi32 (full, _mm_srli_epi32 (s, 24));
        keep = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (keep, _MM_SHUFFLE (2, 2, 0, 0)), _MM_SHUFFLE (2, 2, 0, 0));
        const auto low = _mm_add_epi16 (
            _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (d, zero), _mm_unpacklo_epi32 (keep, keep)), 8),
            _mm_unpacklo_epi8 (s, zero));
        const auto high = _mm_add_epi16 (
            _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (d, zero), _mm_unpackhi_epi32 (keep, keep)), 8),
            _mm_unpackhi_epi8 (s, zero));
        _mm_storeu_si128 (target, _mm_packus_epi16 (low, high));
    }
    blend_each<juce::PixelARGB> (destination + 4 * i, stride, source + i, count - i);
}
#endif
} // namespace

template <typename Pixel>
void SceneMarkerImages::Sprite::blend_runs (const juce::Image::BitmapData& target,
                                            juce::Point<int> origin,
                                            const juce::Rectangle<int>& clip) const
{
    for (const auto& run : runs)
    {
        const auto y = origin.y + run.y;
        if (y < clip.getY() || y >= clip.getBottom())
            continue;
        const auto start = origin.x + run.x;
        const auto begin = juce::jmax (start, clip.getX());
        const auto end = juce::jmin (start + run.length, clip.getRight());
        if (begin < end)
            blend_row<Pixel> (target.getPixelPointer (begin, y),
                              target.pixelStride,
                              pixels.data() + run.first + (begin - start),
                              end - begin);
    }
}
