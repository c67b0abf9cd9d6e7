#include "Support/ModelValues.h"
#include "Support/SceneView.h"
#include "Support/Screenshots.h"
#include "Support/TestableProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using kx::model::zorvane::Source;
using zorv::test::scene_handler_of;
using zorv::test::TestableProcessor;

// The scene view fed with what a renderer may send: positions far away, behind the camera,
// infinite or not a number, channels outside the tables, names of any bytes, many sources.
namespace
{
constexpr double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

Source placed_source (int channel, const std::string& name, double x, double y, double z)
{
    auto source = zorv::test::make_source (channel, name);
    source.position = zorv::test::make_position (x, y, z);
    source.colour.red = 0.9;
    source.colour.green = 0.3;
    source.colour.blue = 0.4;
    return source;
}

bool same_pixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

struct Camera
{
    const char* name;
    double rx, ry;
    bool three_dee;
    double zoom;
};

const Camera top_view { "top", 0.0, -90.0, false, 1.5 };
const Camera perspective { "3d", -35.0, -25.0, true, 1.0 };
const Camera tilted { "tilted", 20.0, -60.0, false, 1.2 };

// A view on a processor whose renderer reported an ordinary scene of two sources.
class RendererScene : public testing::Test
{
protected:
    void SetUp() override
    {
        view.setSize (640, 520);
        view.own_channel = 0;
        processor.scene.move_own_source (zorv::test::make_position (0.2, 0.3, 0.4));
    }

    void show (std::vector<Source> extra, const Camera& camera)
    {
        extra.push_back (placed_source (3, "Drums", -0.6, 0.0, -0.5));
        processor.link.post_source_states (extra);
        zorv::test::set_camera (view, camera.rx, camera.ry, camera.three_dee, camera.zoom);
        view.timerCallback();
    }

    // Values the renderer link drops (NaN, infinities) can still reach the scene from
    // elsewhere: the view is fed them straight, written over a source the renderer reported.
    void place_directly (const Source& source)
    {
        processor.scene.with_write_lock ([&] { *processor.source_in_scene (source.channel) = source; });
        view.timerCallback();
    }

    // As the renderer moves another instance's source: a diff with the full position.
    void move_remote (int channel, double x, double y, double z)
    {
        kx::model::zorvane::SourceDiff diff;
        diff.source_index = (std::int16_t) channel;
        diff.__set_full_position (zorv::test::make_position (x, y, z));
        processor.link.apply_source_diff (diff);
    }

    juce::Image picture()
    {
        zorv::test::paint_view (view); // the first paint picks the far face
        return zorv::test::paint_view (view);
    }

    TestableProcessor processor;
    SceneEditor view { &scene_handler_of (processor) };
};

struct UnseenCase
{
    const char* name;
    Camera camera;
    double x, y, z;
};

class UnseenSources : public RendererScene, public testing::WithParamInterface<UnseenCase>
{
};
} // namespace

// A source whose marker, name or shadow would land far outside the view draws nothing at
// all: the picture is the one without it. JUCE's rasteriser overflows about 2^23 pixels
// off screen, which a name drawn through the glyph cache turned into writes outside the
// image.
TEST_P (UnseenSources, DrawNothing)
{
    const auto& c = GetParam();
    show ({}, c.camera);
    const auto without = picture();

    show ({ placed_source (5, "Far away", 0.0, 0.5, 0.0) }, c.camera);
    place_directly (placed_source (5, "Far away", c.x, c.y, c.z));
    const auto with = picture();
    zorv::test::write_screenshot (with, juce::String ("scene_unseen_") + c.name);
    EXPECT_TRUE (same_pixels (with, without)) << c.name;
}

INSTANTIATE_TEST_SUITE_P (RendererData,
                          UnseenSources,
                          testing::Values (UnseenCase { "x_2e4_top", top_view, 2.0e4, 0.5, 0.0 },
                                           UnseenCase { "x_minus_2e4_top", top_view, -2.0e4, 0.5, 0.0 },
                                           UnseenCase { "z_1e9_top", top_view, 0.0, 0.5, 1.0e9 },
                                           UnseenCase { "x_1e300_top", top_view, 1.0e300, 0.0, 0.0 },
                                           UnseenCase { "x_infinite_top", top_view, infinity, 0.5, 0.0 },
                                           UnseenCase { "y_minus_infinite_top", top_view, 0.0, -infinity, 0.0 },
                                           UnseenCase { "x_nan_top", top_view, not_a_number, 0.5, 0.0 },
                                           UnseenCase { "z_nan_3d", perspective, 0.0, 0.5, not_a_number },
                                           UnseenCase { "behind_camera_top", top_view, 0.0, 1.0e9, 0.0 },
                                           UnseenCase { "behind_camera_3d", perspective, 0.0, 1.0e9, 0.0 },
                                           UnseenCase { "behind_camera_tilted", tilted, 0.0, 1.0e9, 0.0 }),
                          [] (const testing::TestParamInfo<UnseenCase>& param_info)
                          { return std::string (param_info.param.name); });

// A source behind the camera projects onto the middle of the view; it is not drawn there,
// so the pointer neither hovers nor picks it, and a drag there turns the camera.
TEST_F (RendererScene, SourceBehindTheCameraIsNotPicked)
{
    show ({ placed_source (5, "Above", 0.0, 1.0e9, 0.0) }, top_view);
    picture();
    const auto centre = view.pixel_of (view.source_snapshot.back()).toFloat();
    ASSERT_NEAR (centre.x, 320.0f, 2.0f);
    ASSERT_NEAR (centre.y, 260.0f, 2.0f);

    zorv::test::PointerDriver mouse { view };
    mouse.move (centre);
    EXPECT_FALSE (processor.scene.is_hovered (5));
    mouse.down (centre);
    mouse.drag (centre + juce::Point<float> (60.0f, 0.0f));
    EXPECT_FALSE (processor.scene.is_selected (5));
    EXPECT_FALSE (processor.scene.is_dragged (5));
    EXPECT_NE (view.camera.rx.current, 0.0); // the drag turned the camera instead
    mouse.up (centre);
    EXPECT_EQ (processor.copy_remote_sources().at (5).position.y, 1.0e9);
}

// A hovered source that the renderer then moves out of sight loses the hover on the next
// move and can no longer be pressed on.
TEST_F (RendererScene, SourceMovedOutOfSightLosesTheHover)
{
    show ({ placed_source (5, "Moving", -0.2, 0.5, 0.1) }, top_view);
    picture();
    const auto at = view.pixel_of (view.source_snapshot.back()).toFloat();
    zorv::test::PointerDriver mouse { view };
    mouse.move (at);
    ASSERT_TRUE (processor.scene.is_hovered (5));

    move_remote (5, -0.2, 1.0e9, 0.1);
    view.timerCallback();
    picture();
    mouse.move (at);
    EXPECT_FALSE (processor.scene.is_hovered (5));
    mouse.down (at);
    EXPECT_FALSE (processor.scene.is_selected (5));
}

// A value that has not changed is unchanged, NaN included: a scene holding a NaN repaints
// once when it arrives and then stays idle.
TEST_F (RendererScene, UnchangedNaNSceneIsNotRepainted)
{
    auto source = placed_source (5, "NaN", not_a_number, 0.5, 0.0);
    source.gain = not_a_number;
    source.colour.red = not_a_number;
    show ({ placed_source (5, "NaN", 0.0, 0.5, 0.0) }, top_view);
    place_directly (source);
    view.timerCallback();
    const auto before = view.repaint_requests();
    for (int i = 0; i < 50; ++i)
        view.timerCallback();
    EXPECT_EQ (view.repaint_requests(), before);

    // A change into or out of NaN is a change.
    source.position = zorv::test::make_position (not_a_number, not_a_number, 0.0);
    place_directly (source);
    view.timerCallback();
    EXPECT_EQ (view.repaint_requests(), before + 1);
    source.position = zorv::test::make_position (0.0, not_a_number, 0.0);
    place_directly (source);
    view.timerCallback();
    EXPECT_EQ (view.repaint_requests(), before + 2);
}

namespace
{
// Random renderer scenes, from a fixed seed so that a failure repeats.
class Scene_generator
{
public:
    explicit Scene_generator (unsigned seed) : random (seed) {}

    std::vector<Source> scene()
    {
        // Now and then thousands of sources, mostly a few.
        const auto count = pick (8) == 0 ? 2000 + pick (1000) : pick (40);
        std::vector<Source> sources;
        for (int i = 0; i < count; ++i)
        {
            auto source = placed_source (channel(), name(), value(), value(), value());
            source.colour.red = value();
            source.colour.green = value();
            source.colour.blue = value();
            source.gain = value();
            sources.push_back (source);
        }
        return sources;
    }

    juce::Point<float> pointer (int width, int height)
    {
        return { (float) pick (width + 40) - 20.0f, (float) pick (height + 40) - 20.0f };
    }

private:
    int pick (int below) { return std::uniform_int_distribution<int> (0, below - 1) (random); }

    double value()
    {
        static const double special[] = { 0.0,       -0.0,         1.0,      -1.0,      0.5,      2.0e4,
                                          -2.0e4,    1.0e9,        -1.0e9,   1.0e300,   -1.0e300, infinity,
                                          -infinity, not_a_number, 4.9e-324, 8388608.0, 1.0e-9 };
        if (pick (3) == 0)
            return special[pick ((int) std::size (special))];
        return std::uniform_real_distribution<double> (-1.5, 1.5) (random);
    }

    int channel()
    {
        switch (pick (6))
        {
            case 0:
                return pick (2) == 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
            case 1:
                return 256 + pick (4000);
            case 2:
                return -1 - pick (10);
            default:
                return pick (256);
        }
    }

    std::string name()
    {
        std::string text;
        const auto length = pick (4) == 0 ? 100 + pick (400) : pick (24);
        const bool any_bytes = pick (2) == 0;
        for (int i = 0; i < length; ++i)
            text.push_back (any_bytes ? (char) pick (256) : (char) ('a' + pick (26)));
        return text;
    }

    std::mt19937 random;
};
} // namespace

// Whatever the renderer sends, the view polls, paints and follows the pointer without
// crashing or touching memory outside its images (this runs under AddressSanitizer too).
TEST_F (RendererScene, SurvivesRandomRendererScenes)
{
    Scene_generator generate (1528);
    zorv::test::PointerDriver mouse { view };
    for (int round = 0; round < 24; ++round)
    {
        SCOPED_TRACE (round);
        processor.link.post_source_states (generate.scene());
        for (const auto& camera : { top_view, perspective, tilted })
        {
            zorv::test::set_camera (view, camera.rx, camera.ry, camera.three_dee, camera.zoom);
            view.timerCallback();
            const auto image = picture();
            if (round == 23)
                zorv::test::write_screenshot (image, juce::String ("scene_fuzz_") + camera.name);

            for (int step = 0; step < 12; ++step)
                mouse.move (generate.pointer (view.getWidth(), view.getHeight()));
            const auto at = generate.pointer (view.getWidth(), view.getHeight());
            mouse.down (at);
            mouse.drag (at + juce::Point<float> (7.0f, -5.0f));
            view.timerCallback();
            picture();
            mouse.up (at);
        }
    }
    // An ordinary scene afterwards is drawn as ever.
    processor.link.post_source_states ({});
    zorv::test::set_camera (view, 0.0, -90.0, false, 1.5);
    view.timerCallback();
    EXPECT_EQ (picture().getPixelAt (2, 2), juce::Colour (0xff252525));
}
