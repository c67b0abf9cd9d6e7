/*
 * Tests how the scene handler walks sources, guards its lock, scales the view and turns drags into
 * parameter changes and host gestures. Each test builds a TestableProcessor and drives it in one
 * of two ways: through its link, as the renderer would, with source states, drags and diffs, or
 * directly on the scene under its write lock, as the view would. It then reads back parameters,
 * remote sources and gesture counts. Drags of the own source are checked against the x, y, z and
 * polar parameters; drags of remote sources are checked against the copied remote source table and
 * against renderer echoes.
 */
#include "Support/GestureCounter.h"
#include "Support/ModelValues.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using zorv::test::GestureCounter;
using zorv::test::TestableProcessor;

TEST (SceneHandler, WalksTheOwnSourceFirstThenTheRemoteOnesByChannel)
{
    TestableProcessor processor;
    processor.link.post_source_states ({ zorv::test::make_source (9), zorv::test::make_source (4) });
    // The own source on channel 0 comes first; the remote sources follow in ascending channel
    // order, not in the order posted (9, then 4).
    EXPECT_THAT (processor.walk(), testing::ElementsAre (0, 4, 9));
    // Passing 1 to walk yields only channel 0, the own source, out of the three channels walked
    // above.
    EXPECT_THAT (processor.walk (1), testing::ElementsAre (0));

    // An own source without a channel is not walked, and a source reported without one
    // never enters the scene.
    processor.link.post_source_states (
        { zorv::test::make_source (9), zorv::test::make_source (-1), zorv::test::make_source (4) });
    // own points into the scene itself, so its channel is changed only inside with_write_lock.
    auto* own = processor.own_source_in_scene();
    processor.scene.with_write_lock ([&] { own->channel = -1; });
    // With the own channel at -1 only the two remote sources remain; the remote reported on -1 was
    // dropped when posted.
    EXPECT_THAT (processor.walk(), testing::ElementsAre (4, 9));
    // Channel 0 is restored so the processor ends the test with its own source on its channel
    // again.
    processor.scene.with_write_lock ([&] { own->channel = 0; });
}

TEST (SceneHandler, EmptyFunctionsThrowAndReleaseTheLock)
{
    TestableProcessor processor;
    // An empty std::function given to either lock wrapper throws std::bad_function_call when it is
    // called inside the lock.
    EXPECT_THROW (processor.scene.with_write_lock ({}), std::bad_function_call);
    EXPECT_THROW (processor.scene.with_read_lock ({}), std::bad_function_call);
    // The lock was released: a host thread can take it.
    std::thread other ([&] { EXPECT_TRUE (processor.scene.try_with_read_lock ([] {})); });
    // Joined before the processor goes out of scope, since the lambda holds the processor by
    // reference.
    other.join();
}

TEST (SceneHandler, TransformScalesTheSceneByTen)
{
    TestableProcessor processor;
    // The 4x4 matrix is indexed [column][row].
    const auto transform = processor.scene.get_transform();
    // Expected: 10 on the first three diagonal entries, 1 on the last, 0 everywhere else, so a
    // scene point at x = 0.5 maps to 5.
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ (transform[column][row], column != row ? 0.0f : (column == 3 ? 1.0f : 10.0f));
}

// One drag of the own source: the settings made before it, the dragged-to target, the parameter
// values expected after it and the position expected in the copied plugin state.
struct DragCase
{
    bool automatic_height;
    // The z parameter set before the drag; only the automatic-height case gives it a nonzero
    // value.
    float z_before;
    Position target;
    float x, y, z, radius, azimuth, elevation;
    // The own source keeps no position that its parameters could not hold.
    Position stored;
};

class OwnSourceDragTo : public testing::TestWithParam<DragCase>
{
};

TEST_P (OwnSourceDragTo, SetsThePositionAndPolarParameters)
{
    const auto& c = GetParam();
    TestableProcessor processor;
    // Both settings go in before the drag, because automatic height decides whether the dragged
    // height or the preset z survives it.
    processor.set_value ("use_automatic_height", c.automatic_height ? 1.0f : 0.0f);
    processor.set_value ("z", c.z_before);

    // drag_begin, source_dragged and drag_end on channel 0 are the renderer's relay of a drag of
    // the own source.
    processor.link.drag_begin (0);
    processor.link.source_dragged (0, c.target);
    processor.link.drag_end (0);

    EXPECT_FLOAT_EQ (processor.value_of ("x"), c.x);
    EXPECT_FLOAT_EQ (processor.value_of ("y"), c.y);
    EXPECT_FLOAT_EQ (processor.value_of ("z"), c.z);
    // Polar values are compared within tolerances because they come out of square roots and
    // arcsines.
    EXPECT_NEAR (processor.value_of ("radius"), c.radius, 1.0e-6f);
    EXPECT_NEAR (processor.value_of ("azimuth"), c.azimuth, 1.0e-4f);
    EXPECT_NEAR (processor.value_of ("elevation"), c.elevation, 1.0e-4f);
    // The stored position is checked apart from the parameters: inside the room it is the target
    // itself, outside it is clamped.
    EXPECT_EQ (processor.copy_plugin_state().source.position, c.stored);
}

// Trace of the first case: the position's x, y and z give the parameters x, -z and y, so (0.5,
// 0.25, -0.5) becomes x 0.5, y 0.5, z 0.25. Radius is sqrt(0.25 + 0.25 + 0.0625) = 0.75, and
// elevation is asin(0.25 / 0.75) in degrees (57.295776 per radian). Azimuth is 45 for equal x and
// y, 90 for x 1 and y 0, and -135 for x and y both -1. In the last case -2, -4 and 5 clamp to -1,
// -1 and 1.
INSTANTIATE_TEST_SUITE_P (
    Targets,
    OwnSourceDragTo,
    testing::Values (DragCase { false,
                                0.0f,
                                zorv::test::make_position (0.5, 0.25, -0.5),
                                0.5f,
                                0.5f,
                                0.25f,
                                0.75f,
                                45.0f,
                                std::asin (1.0f / 3.0f) * 57.295776f,
                                zorv::test::make_position (0.5, 0.25, -0.5) },
                     // Automatic height keeps z; it enters radius and elevation.
                     DragCase { true,
                                0.5f,
                                zorv::test::make_position (0.5, 0.25, -0.5),
                                0.5f,
                                0.5f,
                                0.5f,
                                std::sqrt (0.75f),
                                45.0f,
                                std::asin (0.5f / std::sqrt (0.75f)) * 57.295776f,
                                zorv::test::make_position (0.5, 0.25, -0.5) },
                     DragCase { false,
                                0.0f,
                                zorv::test::make_position (0.0, 0.0, 0.0),
                                0.0f,
                                0.0f,
                                0.0f,
                                0.000001f,
                                0.0f,
                                0.0f,
                                zorv::test::make_position (0.0, 0.0, 0.0) },
                     // Outside the room: the parameters and the source clamp to the parameters' ranges.
                     DragCase { false,
                                0.0f,
                                zorv::test::make_position (3.0, 0.0, 0.0),
                                1.0f,
                                0.0f,
                                0.0f,
                                1.0f,
                                90.0f,
                                0.0f,
                                zorv::test::make_position (1.0, 0.0, 0.0) },
                     DragCase { false,
                                0.0f,
                                zorv::test::make_position (-2.0, 5.0, 4.0),
                                -1.0f,
                                -1.0f,
                                1.0f,
                                std::sqrt (2.0f),
                                -135.0f,
                                std::asin (1.0f / std::sqrt (3.0f)) * 57.295776f,
                                zorv::test::make_position (-1.0, 1.0, 1.0) }));

TEST (SceneHandler, DragOfTheOwnSourceIsOneGestureOverSixParameters)
{
    TestableProcessor processor;
    GestureCounter gestures;
    processor.addListener (&gestures);

    processor.link.drag_begin (0);
    // A second drag_begin on a channel already being dragged opens no further gestures.
    processor.link.drag_begin (0);
    processor.link.drag_end (0);
    // Between them the two ends close each of the six gestures once.
    processor.link.drag_end (0);
    // The listener is removed before the checks so the counts hold only this drag's gestures.
    processor.removeListener (&gestures);

    // x, y, z, azimuth, elevation, radius in parameter index order 0, 1, 2, 9, 10, 11.
    EXPECT_THAT (gestures.begun, testing::ElementsAre (0, 1, 2, 9, 10, 11));
    EXPECT_THAT (gestures.ended, testing::ElementsAre (0, 1, 2, 9, 10, 11));
}

TEST (SceneHandler, DragThroughTheViewMovesTheOwnSource)
{
    TestableProcessor processor;
    // Automatic height is off so the dragged height reaches the z parameter.
    processor.set_value ("use_automatic_height", 0.0f);
    GestureCounter gestures;
    processor.addListener (&gestures);

    // begin_drag, drag and end_drag run inside with_write_lock, as the view calls them.
    processor.scene.with_write_lock (
        [&]
        {
            auto* own = processor.own_source_in_scene();
            processor.scene.begin_drag (own, 0);
            // (-0.5, 0.5, 0.5) becomes x -0.5, y -0.5, z 0.5, since y takes the negated z and z
            // takes y.
            processor.scene.drag (own, zorv::test::make_position (-0.5, 0.5, 0.5), 0);
            EXPECT_TRUE (processor.scene.is_dragged (0));
            EXPECT_EQ (processor.scene.end_drag (0), 0);
        });
    processor.removeListener (&gestures);

    EXPECT_FALSE (processor.scene.is_dragged (0));
    EXPECT_FLOAT_EQ (processor.value_of ("x"), -0.5f);
    EXPECT_FLOAT_EQ (processor.value_of ("y"), -0.5f);
    EXPECT_FLOAT_EQ (processor.value_of ("z"), 0.5f);
    // The view's drag opens and closes the same six gestures as a relayed drag.
    EXPECT_EQ (gestures.begun.size(), 6u);
    EXPECT_EQ (gestures.ended.size(), 6u);
}

TEST (SceneHandler, DragOfARemoteSourceMovesItHereAtOnce)
{
    TestableProcessor processor;
    processor.link.post_source_states ({ zorv::test::make_source (4) });
    processor.scene.with_write_lock (
        [&]
        {
            auto* remote = processor.source_in_scene (4);
            // The drag is keyed by pointer 2, while is_dragged below is asked by channel.
            processor.scene.begin_drag (remote, 2);
            processor.scene.drag (remote, zorv::test::make_position (0.1, 0.2, 0.3), 2);
        });
    // The copied remote table shows the dragged position at once, before any renderer update.
    EXPECT_EQ (processor.copy_remote_sources().at (4).position, zorv::test::make_position (0.1, 0.2, 0.3));
    EXPECT_FLOAT_EQ (processor.value_of ("x"), 0.0f); // the own source stays put

    // A scene update from the renderer ends the drag and replaces the source.
    processor.link.post_source_states ({ zorv::test::make_source (4) });
    EXPECT_FALSE (processor.scene.is_dragged (4));
    // The posted source replaced the dragged one, so its position is a default Position again.
    EXPECT_EQ (processor.copy_remote_sources().at (4).position, Position());
}

TEST (SceneHandler, SceneUpdateEndsAnOwnDragGesture)
{
    TestableProcessor processor;
    GestureCounter gestures;
    processor.addListener (&gestures);
    // A drag begun on the own source opens its six gestures.
    processor.scene.with_write_lock ([&] { processor.scene.begin_drag (processor.own_source_in_scene(), 0); });
    // Even an empty scene update ends that drag and closes all six gestures.
    processor.link.post_source_states ({});
    processor.removeListener (&gestures);
    EXPECT_EQ (gestures.ended.size(), 6u);
    EXPECT_FALSE (processor.scene.is_dragged (0));
}

TEST (SceneHandler, RendererEchoDoesNotMoveASourceDraggedHere)
{
    TestableProcessor processor;
    processor.link.post_source_states ({ zorv::test::make_source (6) });
    processor.scene.with_write_lock (
        [&]
        {
            auto* remote = processor.source_in_scene (6);
            processor.scene.begin_drag (remote, 0);
            processor.scene.drag (remote, zorv::test::make_position (0.5, 0.5, 0.5), 0);
        });

    // The echo carries a position with only x set, to 0, and a gain of 0.
    kx::model::zorvane::SourceDiff echo;
    echo.source_index = 6;
    kx::model::zorvane::CompactPosition compact;
    compact.__set_x (0);
    echo.__set_position (compact);
    echo.__set_gain (0);
    processor.link.apply_source_diff (echo);

    const auto source = processor.copy_remote_sources().at (6);
    // The position stays where this drag put it, so the echo's position does not apply while the
    // drag is open.
    EXPECT_EQ (source.position, zorv::test::make_position (0.5, 0.5, 0.5));
    // The gain in the same echo still applies, dequantised from 0 over the range 0 to 1.
    EXPECT_EQ (source.gain, kx::model::zorvane::dequantise (0, 0.0, 1.0));
}
