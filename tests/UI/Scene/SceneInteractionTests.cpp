/*
 * Drives the scene editor with simulated mouse and touch pointers against a test processor, and
 * checks hover, selection, dragging, camera rotation and zoom through the processor's scene state
 * and its host parameter gestures. ViewOnProcessor binds a SceneEditor to a processor, attaching
 * the automatic-height button to its parameter. Its helpers convert between scene points and
 * pixels with the view's projection times scene transform. Tests call refresh after moving
 * sources, so the view's snapshot and drawing are current before pointer events arrive. The last
 * fixtures link the processor to a loopback renderer peer and check that a remote source's drag
 * becomes messages and that a dropped link ends the drag.
 */
#include "Support/GestureCounter.h"
#include "Support/ModelValues.h"
#include "Support/RendererPeer.h"
#include "Support/SceneView.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using kx::scene::Vector;
using zorv::test::GestureCounter;
using zorv::test::PointerDriver;
using zorv::test::RendererPeer;
using zorv::test::run_message_loop_until;
using zorv::test::scene_handler_of;
using zorv::test::TestableProcessor;

namespace
{
// Upper bound, in milliseconds, on waiting for asynchronous link events.
constexpr int wait_ms = 5000;
// Id 0 with the flag false is the mouse; the touches in these tests use ids 1, 2 and 3 with true.
constexpr SceneEditor::Pointer mouse_pointer { 0, false };

Position to_position (const Vector& v)
{
    return zorv::test::make_position (v.x, v.y, v.z);
}

Vector to_vector (const Position& p)
{
    return { p.x, p.y, p.z };
}

Source coloured_source (int channel, const std::string& name, const Vector& at)
{
    auto source = zorv::test::make_source (channel, name);
    source.position = to_position (at);
    return source;
}

// A scene view bound to a processor as the editor binds it: AUTO Z drives the parameter.
class ViewOnProcessor
{
public:
    // Every test's pixel positions follow from this 600×600 size and the starting top view.
    explicit ViewOnProcessor (TestableProcessor& p) : processor (p)
    {
        view.setSize (600, 600);
        zorv::test::set_camera (view, 0.0, -90.0, false, 1.5); // the top view
    }

    void set_own_position (const Vector& at)
    {
        // The view sees the new position only after the next refresh.
        processor.scene.move_own_source (to_position (at));
    }

    // One poll and one paint, as the message loop would run them.
    void refresh()
    {
        view.timerCallback();
        zorv::test::paint_view (view);
    }

    juce::Point<float> pixel_of (const Vector& at) const
    {
        // Uses the same matrix the view draws with, computed afresh, so camera or size changes
        // made since the last call are included.
        return view.to_screen (view.compute_projection() * view.scene_transform, at).toFloat();
    }

    // The scene point under a pixel at the depth of the given point.
    Vector scene_point_at (juce::Point<float> pixel, const Vector& depth_of)
    {
        // Inverts to_screen: the projected depth of depth_of fixes where along the pixel's ray the
        // scene point is taken.
        auto m = view.compute_projection() * view.scene_transform;
        const auto depth = kx::scene::project_point (m, depth_of).z;
        return view.from_screen (m, pixel.x, pixel.y, depth);
    }

    TestableProcessor& processor;
    SceneEditor view { &scene_handler_of (processor) };
    // Keeps the button and "use_automatic_height" in step both ways; declared after view so it is
    // built after the view and destroyed before it.
    juce::AudioProcessorValueTreeState::ButtonAttachment auto_z { processor.get_parameters(),
                                                                  "use_automatic_height",
                                                                  view.auto_z_button };
    PointerDriver mouse { view, mouse_pointer };
};

// Pointer events land on whole pixels, so the tests round first and the grab offset then equals
// the rounding error.
juce::Point<float> rounded (juce::Point<float> p)
{
    return { std::round (p.x), std::round (p.y) };
}

class SceneInteraction : public testing::Test
{
protected:
    TestableProcessor processor;
    ViewOnProcessor scene { processor };
    // scene is declared after processor, so the view is built on a processor that already exists.
    SceneEditor& view = scene.view;
};
} // namespace

TEST_F (SceneInteraction, HoverRadiusIsTenPointsAndTheEdgeIsOutside)
{
    const auto radius = view.hover_radius();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (view.getScreenBounds());
    ASSERT_NE (display, nullptr);
    // Ten points at the display's dpi, e.g. 96 dpi gives 13.33 pixels.
    EXPECT_DOUBLE_EQ (radius, display->dpi * 10.0 / 72.0);

    const juce::Point<float> pointer (320.0f, 300.0f);
    // The own source's centre is placed radius + offset to the left of the pointer: +0.05 leaves
    // it just outside the radius and not hovered, −0.05 just inside and hovered.
    for (const auto& [offset, hovered] : { std::pair { 0.05, false }, std::pair { -0.05, true } })
    {
        // Resetting to the origin first makes each pass start from the same scene.
        scene.set_own_position (Vector (0.0));
        scene.refresh();
        const auto at = scene.scene_point_at ({ (float) (pointer.x - radius - offset), pointer.y }, Vector (0.0));
        scene.set_own_position (at);
        scene.refresh();
        scene.mouse.move (pointer);
        EXPECT_EQ (processor.scene.is_hovered (0), hovered) << "offset " << offset;
        // Moving to a far corner must drop the hover, so the next pass starts without one.
        scene.mouse.move ({ 5.0f, 5.0f });
        EXPECT_FALSE (processor.scene.is_hovered (0));
    }
}

TEST_F (SceneInteraction, HigherLayersAndLaterSourcesWinTheHover)
{
    // Together with the own source (channel 0) this puts three sources on the origin.
    processor.link.post_source_states (
        { coloured_source (4, "four", Vector (0.0)), coloured_source (7, "seven", Vector (0.0)) });
    scene.set_own_position (Vector (0.0));
    scene.refresh();
    const auto centre = rounded (scene.pixel_of (Vector (0.0)));

    // Three plain sources on one spot: the last in the walk takes the hover.
    scene.mouse.move (centre);
    EXPECT_TRUE (processor.scene.is_hovered (7));
    EXPECT_FALSE (processor.scene.is_hovered (0));

    // Once hovered it keeps the hover against the plain ones.
    scene.mouse.move (centre + juce::Point<float> (1.0f, 0.0f));
    EXPECT_TRUE (processor.scene.is_hovered (7));

    // Moving off the view leaves the hover until the next move inside it.
    view.mouseExit (zorv::test::pointer_event (view, { -10.0f, -10.0f }));
    EXPECT_TRUE (processor.scene.is_hovered (7));

    // A source another pointer drags takes it over.
    processor.scene.with_write_lock (
        [&]
        {
            processor.scene.add_selected (processor.own_source_in_scene(), 3);
            processor.scene.begin_drag (processor.own_source_in_scene(), 3);
        });
    scene.mouse.move (centre);
    EXPECT_TRUE (processor.scene.is_hovered (0));
    EXPECT_FALSE (processor.scene.is_hovered (7));
    // Ends pointer 3's drag, so nothing outlives the test.
    processor.scene.with_write_lock ([&] { processor.scene.end_drag (3); });
}

TEST_F (SceneInteraction, PressSelectsTheHoveredSourceUnlessAnotherPointerHasIt)
{
    processor.link.post_source_states ({ coloured_source (4, "four", Vector (0.5, 0.0, 0.5)) });
    scene.set_own_position (Vector (0.0));
    scene.refresh();
    const auto own = rounded (scene.pixel_of (Vector (0.0)));

    scene.mouse.move (own);
    scene.mouse.down (own);
    EXPECT_TRUE (processor.scene.is_selected (0));
    EXPECT_EQ (processor.scene.selected_source (0), processor.own_source_in_scene());
    // The grab offset is the distance between the pressed pixel and the source's exact pixel, i.e.
    // the rounding error.
    EXPECT_NEAR (
        view.grab_offset.getDistanceFromOrigin(), (own - scene.pixel_of (Vector (0.0))).getDistanceFromOrigin(), 1e-4);

    // Pressing on empty space clears this pointer's selection.
    scene.mouse.move ({ 20.0f, 20.0f });
    scene.mouse.down ({ 20.0f, 20.0f });
    EXPECT_FALSE (processor.scene.is_selected (0));

    // A touch hovering the source that the mouse holds does not take it.
    scene.mouse.move (own);
    scene.mouse.down (own);
    PointerDriver finger { view, { 1, true } };
    // Cleared, so any change the finger's press made to it would show.
    view.grab_offset = {};
    // The hover left by the mouse is removed, so the finger's move alone decides the hover.
    processor.scene.with_write_lock ([&] { processor.scene.remove_hovered (0); });
    finger.move (own);
    finger.down (own);
    EXPECT_EQ (processor.scene.selected_source (1), nullptr);
    EXPECT_EQ (view.grab_offset, juce::Point<float>());
}

TEST_F (SceneInteraction, TopViewDragWithAutomaticHeightFollowsTheConeThenTheFloor)
{
    // Setting the parameter must toggle the button through the attachment.
    processor.set_value ("use_automatic_height", 1.0f);
    ASSERT_TRUE (view.auto_z_button.getToggleState());
    GestureCounter gestures;
    processor.addListener (&gestures);

    scene.set_own_position ({ 0.5, 0.5, 0.0 });
    scene.refresh();
    const auto start = rounded (scene.pixel_of ({ 0.5, 0.5, 0.0 }));
    scene.mouse.move (start);
    scene.mouse.down (start);
    ASSERT_TRUE (processor.scene.is_selected (0));

    // Adding the grab offset puts the source's centre, not the pointer, on floor_point; returns
    // the position the processor stored.
    const auto drag_to = [&] (const Vector& floor_point)
    {
        scene.mouse.drag (rounded (scene.pixel_of (floor_point) + view.grab_offset));
        return to_vector (processor.copy_plugin_state().source.position);
    };

    // On the cone: the height is 1 minus the distance from the centre.
    const auto on_cone = drag_to ({ 0.3, 0.0, 0.2 });
    EXPECT_TRUE (processor.scene.is_dragged (0));
    EXPECT_NEAR (on_cone.x, 0.3, 0.01);
    EXPECT_NEAR (on_cone.z, 0.2, 0.01);
    EXPECT_NEAR (on_cone.y, 1.0 - std::hypot (on_cone.x, on_cone.z), 0.002);

    // Beyond the circle's edge it slides on the floor, and stops at the walls.
    const auto beyond = drag_to ({ 0.9, 0.0, 0.9 });
    EXPECT_NEAR (beyond.x, 0.9, 0.01);
    EXPECT_NEAR (beyond.z, 0.9, 0.01);
    EXPECT_NEAR (beyond.y, 0.0, 1e-9);
    // x 1.6 lies beyond the wall and is clamped to exactly 1.0, while z follows freely.
    const auto walls = drag_to ({ 1.6, 0.0, -0.5 });
    EXPECT_EQ (walls.x, 1.0);
    EXPECT_NEAR (walls.z, -0.5, 0.01);
    EXPECT_NEAR (walls.y, 0.0, 1e-9);

    scene.mouse.up (rounded (scene.pixel_of (walls)));
    processor.removeListener (&gestures);
    EXPECT_FALSE (processor.scene.is_dragged (0));
    EXPECT_TRUE (processor.scene.is_selected (0)); // a mouse release keeps the selection

    // x, y, z, azimuth, elevation, radius moved as one gesture.
    EXPECT_THAT (gestures.begun, testing::ElementsAre (0, 1, 2, 9, 10, 11));
    EXPECT_THAT (gestures.ended, testing::ElementsAre (0, 1, 2, 9, 10, 11));
    EXPECT_GT (gestures.changes_inside_gesture, 0);
    EXPECT_FLOAT_EQ (processor.value_of ("x"), 1.0f);
    EXPECT_NEAR (processor.value_of ("y"), 0.5f, 0.01f);
}

TEST_F (SceneInteraction, SideViewDragMovesOnTheFarWall)
{
    // Automatic height off, so the drag moves on the drag plane without the cone.
    processor.set_value ("use_automatic_height", 0.0f);
    zorv::test::set_camera (view, 0.0, 0.0, true, 1.0); // BACK
    scene.set_own_position ({ 0.0, 0.2, 0.3 });
    scene.refresh();
    // Seen from the back, the drag plane is the far face z = -1, so a drag changes x and y and
    // leaves z exactly as it was.
    EXPECT_EQ (view.drag_plane_normal, Vector (0, 0, -1)); // the far face is z = -1

    const auto start = rounded (scene.pixel_of ({ 0.0, 0.2, 0.3 }));
    scene.mouse.move (start);
    scene.mouse.down (start);
    scene.mouse.drag (rounded (scene.pixel_of ({ -0.4, 0.7, 0.3 }) + view.grab_offset));
    const auto moved = to_vector (processor.copy_plugin_state().source.position);
    EXPECT_NEAR (moved.x, -0.4, 0.01);
    EXPECT_NEAR (moved.y, 0.7, 0.01);
    EXPECT_NEAR (moved.z, 0.3, 1e-9);
    scene.mouse.up (start);
}

TEST_F (SceneInteraction, DraggingEmptySpaceRotatesAndTiltStopsAtTheTopView)
{
    zorv::test::set_camera (view, 10.0, -30.0, true, 1.0);
    scene.refresh();
    scene.mouse.down ({ 0.0f, 0.0f });
    // A full view-width drag turns rx from 10 to 190, i.e. 180 degrees per 600 pixels.
    scene.mouse.drag ({ 600.0f, 0.0f });
    EXPECT_DOUBLE_EQ (view.camera.rx.current, 190.0);
    // A full-height drag would carry the tilt past -90, but it is clamped there and not animating.
    scene.mouse.drag ({ 600.0f, 600.0f });
    EXPECT_EQ (view.camera.ry.current, -90.0);
    EXPECT_FALSE (view.camera.ry.is_moving());
    scene.mouse.up ({ 600.0f, 600.0f });
    // The mouse is also tracked in touch_positions, and its release empties it.
    EXPECT_TRUE (view.touch_positions.empty());
}

TEST_F (SceneInteraction, PinchScalesTheZoomWithTheFingerSpread)
{
    view.camera.zoom = 0.5;
    PointerDriver first { view, { 1, true } }, second { view, { 2, true } };
    // Each finger presses and reports a position, so the pinch has a start spread once both are
    // down.
    first.down ({ 200, 300 });
    first.drag ({ 200, 300 });
    second.down ({ 400, 300 });
    second.drag ({ 400, 300 });
    EXPECT_EQ (view.pinch_start_distance, 100.0);
    EXPECT_EQ (view.camera.zoom, 0.5);

    // The spread goes from 200 to 400 pixels, so the zoom doubles from 0.5 to 1.0.
    second.drag ({ 600, 300 }); // the spread doubles
    EXPECT_DOUBLE_EQ (view.camera.zoom, 1.0);
    // A spread of 800 would give 2.0, but the zoom is clamped at 1.5.
    second.drag ({ 1000, 300 });
    EXPECT_EQ (view.camera.zoom, 1.5);

    first.up ({ 200, 300 });
    second.up ({ 1000, 300 });
    EXPECT_TRUE (view.touch_positions.empty());

    // Fingers that start on one spot leave the zoom alone.
    view.camera.zoom = 1.0;
    // Both fingers start on one spot, so the start spread is zero and the later move leaves the
    // zoom unchanged.
    first.drag ({ 300, 300 });
    second.drag ({ 300, 300 });
    second.drag ({ 350, 300 });
    EXPECT_EQ (view.camera.zoom, 1.0);
}

TEST_F (SceneInteraction, WheelAndMagnifyStopAtTheLimits)
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 2.0f;
    // A delta of 2 carries the zoom past the top and stops at 1.5; a magnify factor of 0.1 then
    // carries it below the bottom and stops at 0.25.
    view.mouseWheelMove (zorv::test::pointer_event (view, { 1, 1 }), wheel);
    EXPECT_EQ (view.camera.zoom, 1.5);
    view.mouseMagnify (zorv::test::pointer_event (view, { 1, 1 }), 0.1f);
    EXPECT_EQ (view.camera.zoom, 0.25);
}

TEST_F (SceneInteraction, TouchReleaseClearsEverythingButDragsAndMouseReleaseKeepsIt)
{
    processor.link.post_source_states (
        { coloured_source (4, "four", { -0.5, 0.0, -0.5 }), coloured_source (5, "five", { 0.5, 0.0, -0.5 }) });
    scene.set_own_position ({ 0.0, 0.0, 0.5 });
    scene.refresh();
    const auto own = rounded (scene.pixel_of ({ 0.0, 0.0, 0.5 }));
    const auto four = rounded (scene.pixel_of ({ -0.5, 0.0, -0.5 }));
    const auto five = rounded (scene.pixel_of ({ 0.5, 0.0, -0.5 }));

    // The mouse holds the own source; finger 2 drags source 4; finger 1 hovers source 5.
    scene.mouse.move (own);
    scene.mouse.down (own);
    PointerDriver dragger { view, { 2, true } }, hoverer { view, { 1, true } };
    dragger.move (four);
    dragger.down (four);
    // A 3-pixel move makes it a drag, not only a press.
    dragger.drag (four + juce::Point<float> (3.0f, 0.0f));
    ASSERT_TRUE (processor.scene.is_dragged (4));
    hoverer.move (five);
    ASSERT_TRUE (processor.scene.is_hovered (5));

    // Releasing touch 1 clears every hover and the mouse's selection, but touch 2's drag and
    // selection of source 4 stay.
    hoverer.up (five);
    EXPECT_FALSE (processor.scene.is_hovered (5));
    EXPECT_FALSE (processor.scene.is_hovered (0));
    EXPECT_FALSE (processor.scene.is_selected (0));
    EXPECT_TRUE (processor.scene.is_dragged (4));
    EXPECT_TRUE (processor.scene.is_selected (4));

    dragger.up (four);
    EXPECT_FALSE (processor.scene.is_dragged (4));
}

// Hosts close editors at any moment: a view closed in the middle of a drag ends the drag
// with its host gesture, the hover and the selection, and the next view starts clean.
TEST (SceneViewLifetime, ViewClosedMidDragEndsWhatItBegan)
{
    TestableProcessor processor;
    processor.set_value ("use_automatic_height", 0.0f);
    const Vector other_at { -0.5, 0.0, 0.5 };
    processor.link.post_source_states ({ coloured_source (5, "other", other_at) });
    GestureCounter gestures;
    processor.addListener (&gestures);

    auto first = std::make_unique<ViewOnProcessor> (processor);
    first->set_own_position ({ 0.5, 0.0, 0.0 });
    first->refresh();
    const auto own_at = rounded (first->pixel_of ({ 0.5, 0.0, 0.0 }));
    first->mouse.move (own_at);
    first->mouse.down (own_at);
    first->mouse.drag (own_at + juce::Point<float> (10.0f, 0.0f));
    ASSERT_TRUE (processor.scene.is_dragged (0));

    // Destroying the view must end the drag it began, with all six host gestures closed.
    first.reset();
    EXPECT_FALSE (processor.scene.is_dragged (0));
    EXPECT_FALSE (processor.scene.is_hovered (0));
    EXPECT_FALSE (processor.scene.is_selected (0));
    EXPECT_EQ (gestures.begun.size(), 6u);
    EXPECT_EQ (gestures.ended.size(), 6u);
    const auto own_after_close = processor.copy_plugin_state().source.position;

    ViewOnProcessor second (processor);
    second.refresh();
    const auto start = rounded (second.pixel_of (other_at));
    second.mouse.move (start);
    second.mouse.down (start);
    // 40 pixels up in the top view must move source 5's z by more than 0.01, while the own source
    // stays where the closed view left it.
    second.mouse.drag (start + juce::Point<float> (0.0f, -40.0f));
    EXPECT_TRUE (processor.scene.is_dragged (5));
    EXPECT_EQ (processor.copy_plugin_state().source.position, own_after_close) << "the closed view's drag is over";
    EXPECT_GT (std::abs (processor.copy_remote_sources().at (5).position.z - other_at.z), 0.01);
    second.mouse.up (start);
    processor.removeListener (&gestures);
}

namespace
{
// A claimed link to a loopback renderer whose scene holds one other instance's source
// (channel 5), and a top view on it with the pointer pressed on that source.
class RemoteSourceDrag : public testing::Test
{
protected:
    // Makes the peer answer the channel claim, so the processor's link becomes claimed.
    static RendererPeer::Options claiming_peer()
    {
        RendererPeer::Options options;
        options.claim_answer = 1;
        return options;
    }

    // The order matters: link, wait for the claim, post the remote source, wait until the
    // processor holds it, and only then build the view, so its first poll already sees channel 5.
    void SetUp() override
    {
        processor.use_renderer (peer.address(), peer.port());
        ASSERT_TRUE (run_message_loop_until ([&] { return processor.is_channel_claimed(); }, wait_ms));
        ASSERT_TRUE (peer.post_source_states ({ coloured_source (5, "remote", remote_at) }));
        ASSERT_TRUE (run_message_loop_until ([&] { return processor.copy_remote_sources().count (5) == 1; }, wait_ms));

        scene = std::make_unique<ViewOnProcessor> (processor);
        scene->refresh();
        start = rounded (scene->pixel_of (remote_at));
        scene->mouse.move (start);
        scene->mouse.down (start);
    }

    // peer is declared before processor and scene after it, so the view is destroyed first and the
    // peer outlives the processor.
    const Vector remote_at { -0.5, 0.0, 0.5 };
    RendererPeer peer { claiming_peer() };
    TestableProcessor processor;
    std::unique_ptr<ViewOnProcessor> scene;
    juce::Point<float> start;
};
} // namespace

// A remote source's drag goes to the renderer as drag_begin, source_dragged and drag_end.
TEST_F (RemoteSourceDrag, SendsTheDragToTheRenderer)
{
    // The grab offset puts the source's centre at x 0.25, the position the calls are checked
    // against.
    scene->mouse.drag (rounded (scene->pixel_of ({ 0.25, 0.0, 0.5 }) + scene->view.grab_offset));
    scene->mouse.up (start);

    const auto has = [&] (const std::string& method)
    {
        const auto calls = peer.calls();
        return std::any_of (calls.begin(), calls.end(), [&] (const auto& c) { return c.method == method; });
    };
    // Messages reach the peer asynchronously, so the loop runs until drag_end has arrived.
    ASSERT_TRUE (run_message_loop_until ([&] { return has ("drag_end"); }, wait_ms));
    std::vector<std::string> drag_calls;
    Position sent;
    for (const auto& call : peer.calls())
        if (call.method.rfind ("drag", 0) == 0 || call.method == "source_dragged")
        {
            drag_calls.push_back (call.method);
            EXPECT_EQ (call.channel, 5);
            if (call.method == "source_dragged")
                sent = call.position;
        }
    EXPECT_THAT (drag_calls, testing::ElementsAre ("drag_begin", "source_dragged", "drag_end"));
    EXPECT_NEAR (sent.x, 0.25, 0.01);
    EXPECT_NEAR (sent.z, 0.5, 0.01);
    EXPECT_NEAR (processor.copy_remote_sources().at (5).position.x, 0.25, 0.01);
    EXPECT_EQ (processor.value_of ("x"), 0.0f); // the own source stays put
}

TEST_F (RemoteSourceDrag, WhileTheLinkFailsEndsTheDragAndTheLinkCleanly)
{
    // Four pixels make it a drag before the link is cut.
    scene->mouse.drag (start + juce::Point<float> (4.0f, 0.0f));
    ASSERT_TRUE (processor.scene.is_dragged (5));

    // The renderer goes away while the user keeps dragging.
    peer.close_connection();
    bool drag_ended = false;
    // At most 100 steps of 20 ms, about two seconds, each moving one more pixel and pumping the
    // message loop.
    for (int step = 0; step < 100 && ! drag_ended; ++step)
    {
        scene->mouse.drag (start + juce::Point<float> ((float) (5 + step), 0.0f));
        // The predicate is never true, so this only runs the message loop for 20 ms.
        run_message_loop_until ([] { return false; }, 20);
        drag_ended = ! processor.scene.is_dragged (5);
    }
    scene->mouse.up (start);

    EXPECT_TRUE (drag_ended);
    EXPECT_FALSE (processor.scene.is_dragged (5));
    // The processor drops the remote sources with the link; a second connection shows it
    // reconnected.
    EXPECT_TRUE (processor.copy_remote_sources().empty());
    // The link comes back on its own.
    EXPECT_TRUE (run_message_loop_until ([&] { return peer.connection_count() >= 2; }, wait_ms));
}
