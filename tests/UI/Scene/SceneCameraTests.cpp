/*
 * Tests the scene camera and the geometry helpers beside it. Covered are projection of room points
 * to pixels and back, near-plane clipping of segments and quads, ray hits on a cone and a plane,
 * the drag target a ray picks, value smoothing, angle targets and small gesture helpers. Each
 * camera comes from camera_at with its smoothed values already at rest. Each projection test
 * multiplies the camera's matrix by the plug-in's uniform scale before calling to_screen. Expected
 * values are worked out by hand from a pinhole model rather than read back from the camera.
 */
#include "UI/Scene/SceneCamera.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>

using kx::scene::Matrix;
using kx::scene::Ray;
using kx::scene::SceneCamera;
using kx::scene::Smoothed_value;
using kx::scene::Vector;

namespace
{
constexpr double pi = 3.141592653589793;

// The plug-in's scene transform: a uniform scale by 10.
const Matrix scale_by_ten = glm::scale (Matrix (1.0), Vector (10.0));

double tan_degrees (double degrees)
{
    return std::tan (degrees * pi / 180.0);
}

// Setting current and target together leaves nothing moving, so the camera projects at exactly the
// given angles. The default 600 by 600 size puts the screen centre at pixel (300, 300), which the
// expected-pixel formulas rely on.
SceneCamera camera_at (double rx, double ry, double three_dee, double zoom, int width = 600, int height = 600)
{
    SceneCamera camera;
    camera.rx.set_current_and_target (rx);
    camera.ry.set_current_and_target (ry);
    camera.three_dee.set_current_and_target (three_dee);
    camera.zoom = zoom;
    camera.width = width;
    camera.height = height;
    return camera;
}

void expect_vector_near (const Vector& actual, const Vector& expected, double tolerance)
{
    EXPECT_NEAR (actual.x, expected.x, tolerance);
    EXPECT_NEAR (actual.y, expected.y, tolerance);
    EXPECT_NEAR (actual.z, expected.z, tolerance);
}
} // namespace

//==============================================================================
// Expected pixels come from the pinhole model written out by hand: the camera sits
// `distance` from the room's centre (scaled), and a point at eye depth e and offset u from
// the view axis lands at u / (tan(fov / 2) · e) in normalised device units.
struct ProjectionCase
{
    const char* name;
    double rx, ry, three_dee, zoom;
    Vector point;
    double offset_x, offset_y, depth_beyond_centre; // eye-space offsets, scaled units
};

class Projection : public testing::TestWithParam<ProjectionCase>
{
};

TEST_P (Projection, PutsKnownPointsWhereThePinholeModelDoes)
{
    const auto& c = GetParam();
    const auto camera = camera_at (c.rx, c.ry, c.three_dee, c.zoom);
    // The 3D blend maps to a field of view in degrees: three_dee 0 gives 0.1, close to
    // orthographic, and three_dee 1 gives 80.
    const auto fov = c.three_dee * 79.9 + 0.1;
    // The distance grows as the field narrows, through tan of a quarter of the field, so the room
    // keeps about its size on screen. For the top view at zoom 1.5 it is 5.333 / tan 0.025° ≈
    // 12223 scaled units.
    const auto distance = (10.0 * 0.8 / c.zoom) / tan_degrees (fov / 4.0);
    const auto eye_depth = distance + c.depth_beyond_centre;
    const auto half_angle = tan_degrees (fov / 2.0);
    // Screen x grows to the right and screen y grows downward. For "top right edge", half_angle ·
    // eye_depth ≈ 0.000873 · 12228 ≈ 10.67, so x ≈ 300 + 3000 / 10.67 ≈ 581.
    const auto expected_x = 300.0 + 300.0 * c.offset_x / (half_angle * eye_depth);
    const auto expected_y = 300.0 - 300.0 * c.offset_y / (half_angle * eye_depth);

    const auto v = camera.compute_projection (scale_by_ten);
    const auto pixel = camera.to_screen (v * scale_by_ten, c.point);
    EXPECT_NEAR (pixel.x, expected_x, 0.01) << c.name;
    EXPECT_NEAR (pixel.y, expected_y, 0.01) << c.name;
}

// In the back view the field is 80°, so distance is 8 / tan 20° ≈ 21.98 and tan 40° ≈ 0.839. "back
// right wall" then lands at x ≈ 300 + 3000 / 18.44 ≈ 463.
INSTANTIATE_TEST_SUITE_P (
    TopAndBackViews,
    Projection,
    testing::Values (
        // Top view (2D): z = -1 at the top, x = +1 on the right; the floor lies 5 below the centre.
        ProjectionCase { "top centre", 0, -90, 0, 1.5, { 0, 0, 0 }, 0, 0, 5 },
        ProjectionCase { "top far edge", 0, -90, 0, 1.5, { 0, 0, -1 }, 0, 10, 5 },
        ProjectionCase { "top right edge", 0, -90, 0, 1.5, { 1, 0, 0 }, 10, 0, 5 },
        ProjectionCase { "top corner, zoom 1", 0, -90, 0, 1.0, { -1, 0, 1 }, -10, -10, 5 },
        ProjectionCase { "top ceiling point", 0, -90, 0, 1.5, { 0.5, 1, 0 }, 5, 0, -5 },
        // Back view (3D): looking along -z from the z = +1 side, centre at height 0.5.
        ProjectionCase { "back centre", 0, 0, 1, 1.0, { 0, 0.5, 0 }, 0, 0, 0 },
        ProjectionCase { "back right wall", 0, 0, 1, 1.0, { 1, 0.5, 0 }, 10, 0, 0 },
        ProjectionCase { "back near top", 0, 0, 1, 1.0, { 0, 1, 1 }, 0, 5, -10 },
        ProjectionCase { "back far floor corner", 0, 0, 1, 1.0, { -1, 0, -1 }, -10, -5, 10 }),
    [] (const auto& info)
    {
        // gtest accepts only letters, digits and underscores in parameter names, so spaces and
        // commas in a case name become underscores.
        auto name = std::string (info.param.name);
        for (auto& ch : name)
            if (! std::isalnum (static_cast<unsigned char> (ch)))
                ch = '_';
        return name;
    });

TEST (Projection, SideViewsTurnTheRoom)
{
    // RIGHT (rx -90) looks along -x from the x = +1 side, so z = -1 is on the right.
    const auto camera = camera_at (-90, 0, 1, 1.0);
    // The same combined matrix serves both points. z = -1 must land at least half a pixel right of
    // centre and z = +1 at least half a pixel left.
    const auto m = camera.compute_projection (scale_by_ten) * scale_by_ten;
    EXPECT_GT (camera.to_screen (m, { 0, 0.5, -1 }).x, 300.5);
    EXPECT_LT (camera.to_screen (m, { 0, 0.5, 1 }).x, 299.5);
}

TEST (Projection, FromScreenInvertsToScreenAtTheSameDepth)
{
    // Both angles, a partial blend and an 800 by 500 screen together make the inverse undo
    // rotation and aspect ratio at once.
    const auto camera = camera_at (30, -40, 0.6, 1.2, 800, 500);
    const auto m = camera.compute_projection (scale_by_ten) * scale_by_ten;
    const Vector point (0.3, 0.7, -0.4);
    const auto pixel = camera.to_screen (m, point);
    // from_screen needs the depth the point had after projection, and project_point supplies that
    // z. The round trip must then return the point to within 0.001.
    const auto depth = kx::scene::project_point (m, point).z;
    auto copy = m;
    expect_vector_near (camera.from_screen (copy, pixel.x, pixel.y, depth), point, 1.0e-3);
}

TEST (Projection, BlendingTo3DKeepsTheRoomAboutItsSize)
{
    // The same room corner is seen from the top with the view fully flat and fully 3D. The
    // distance formula tracks the field of view, so the corner may move by at most 60 pixels on
    // each axis.
    const auto pixel_of_corner = [] (double three_dee)
    {
        const auto camera = camera_at (0, -90, three_dee, 1.0);
        return camera.to_screen (camera.compute_projection (scale_by_ten) * scale_by_ten, { 1, 0.5, 1 });
    };
    const auto flat = pixel_of_corner (0.0);
    const auto deep = pixel_of_corner (1.0);
    EXPECT_NEAR (deep.x, flat.x, 60.0);
    EXPECT_NEAR (deep.y, flat.y, 60.0);
}

TEST (ProjectPoint, DividesByTheMagnitudeOfW)
{
    // w = -z: a point behind the camera keeps its side instead of being mirrored.
    Matrix m (1.0);
    // glm indexes column first, so m[2][3] puts z into the w row; with m[3][3] cleared, w is -z.
    // For (1, 2, 4), w is -4, and dividing by |w| = 4 gives (0.25, 0.5, 1). For z = -4, w is 4, so
    // x and y stay on the same side.
    m[3][3] = 0.0;
    m[2][3] = -1.0;
    expect_vector_near (kx::scene::project_point (m, { 1, 2, 4 }), { 0.25, 0.5, 1.0 }, 1e-12);
    expect_vector_near (kx::scene::project_point (m, { 1, 2, -4 }), { 0.25, 0.5, -1.0 }, 1e-12);
}

//==============================================================================
struct ClipCase
{
    const char* name;
    Vector p1, p2;
    std::array<float, 4> expected;
};

class NearPlaneClipping : public testing::TestWithParam<ClipCase>
{
};

// With the identity matrix w is 1, so "behind the near plane" means z < -1.
TEST_P (NearPlaneClipping, ClipsAtTheNearPlane)
{
    const auto& c = GetParam();
    // The four floats are the two projected ends as x1, y1, x2, y2. In "end behind", z runs from 0
    // to -3 and reaches -1 at t = 1/3, so the end is cut to (1/3, 1/3). A segment wholly behind
    // the near plane gives (0, -1000) at both ends.
    const auto result = kx::scene::project_segment_clipped (Matrix (1.0), c.p1, c.p2);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (result[i], c.expected[i], 1.0e-6f) << c.name << " element " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Segments,
    NearPlaneClipping,
    testing::Values (ClipCase { "both in front", { 0.5, 0.25, 0 }, { -0.5, 0, 0.5 }, { 0.5f, 0.25f, -0.5f, 0.0f } },
                     ClipCase { "end behind", { 0, 0, 0 }, { 1, 1, -3 }, { 0.0f, 0.0f, 1.0f / 3, 1.0f / 3 } },
                     ClipCase { "start behind", { 1, 1, -3 }, { 0, 0, 0 }, { 1.0f / 3, 1.0f / 3, 0.0f, 0.0f } },
                     ClipCase { "both behind", { 1, 1, -3 }, { 0, 0, -2 }, { 0.0f, -1000.0f, 0.0f, -1000.0f } }));

TEST (NearPlaneClipping, QuadBridgesTheGapsThatClippingLeaves)
{
    // Two corners lie at z = 0 and two at z = -3. The two edges that cross z = -1 are clipped
    // partway, and the edge between the two far corners lies wholly behind the near plane.
    const auto points = kx::scene::project_quad (Matrix (1.0), { 0, 0, 0 }, { 1, 0, -3 }, { 1, 1, -3 }, { 0, 1, 0 });
    // Each edge's end joins the next edge's start, and the outline ends where it began.
    for (std::size_t edge = 0; edge < 4; ++edge)
        EXPECT_EQ (points[edge * 4 + 1], points[edge * 4 + 2]);
    EXPECT_EQ (points[15], points[0]);
    // The edge wholly behind the near plane is the off-screen point.
    EXPECT_EQ (points[4], juce::Point<float> (0.0f, -1000.0f));
    EXPECT_EQ (points[5], juce::Point<float> (0.0f, -1000.0f));
}

TEST (NearPlaneClipping, GridLinesThroughTheCameraStayFinite)
{
    // A line along z from -10 to 1000 runs past the camera's position and far behind it. Both ends
    // of the projected line must still be finite numbers.
    const auto camera = camera_at (0, 0, 1, 1.5);
    const auto v = camera.compute_projection (scale_by_ten);
    const auto line =
        kx::scene::project_segment_to_screen (v, camera.screen(), Vector (0, 0, -10), Vector (0, 0, 1000));
    EXPECT_TRUE (std::isfinite (line.getStartX()) && std::isfinite (line.getEndY()));
}

//==============================================================================
TEST (Cone, RootsOfAVerticalRayAreBothNappes)
{
    // The expected hits fit a double cone about the vertical axis with its apex at height 1 and
    // 45° sides. A ray straight down at radius 0.5 meets height 1.5 first and height 0.5 second,
    // in the order the ray reaches them.
    const auto hits = kx::scene::intersect_cone ({ { 0.5, 5, 0 }, { 0, -1, 0 } });
    ASSERT_TRUE (hits.has_value());
    expect_vector_near (hits->first, { 0.5, 1.5, 0 }, 1e-12);
    expect_vector_near (hits->second, { 0.5, 0.5, 0 }, 1e-12);
}

TEST (Cone, MissesAndParallelRaysGiveNothing)
{
    // A line at x = 3 through the apex height never meets the cone.
    EXPECT_FALSE (kx::scene::intersect_cone ({ { 3, 1, 0 }, { 0, 0, 1 } }).has_value());
    // Parallel to a generator.
    EXPECT_FALSE (kx::scene::intersect_cone ({ { 0, 2, 0 }, { 1, -1, 0 } }).has_value());
    // This ray starts at that apex and runs along a generator, so it lies on the cone itself. Like
    // the parallel ray above it, where the quadratic term vanishes, it must give no result.
    EXPECT_FALSE (kx::scene::intersect_cone ({ { 0, 1, 0 }, { 1, -1, 0 } }).has_value());
}

struct PlaneCase
{
    const char* name;
    Vector normal;
    double offset;
    Ray ray;
    std::optional<double> expected;
};

class Plane : public testing::TestWithParam<PlaneCase>
{
};

TEST_P (Plane, IntersectsRaysInFrontOnly)
{
    const auto& c = GetParam();
    // The cases fit a plane where normal · p equals offset, with t measured along the ray. For
    // "down onto the floor", -y = -0.5 puts the plane at y = 0.5, which a ray from y = 2 going
    // down reaches at t = 1.5. The same ray turned upward would need a negative t and gets
    // nothing.
    const auto t = kx::scene::intersect_plane (c.normal, c.offset, c.ray);
    ASSERT_EQ (t.has_value(), c.expected.has_value()) << c.name;
    if (t)
        EXPECT_NEAR (*t, *c.expected, 1e-12) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Rays,
    Plane,
    testing::Values (PlaneCase { "down onto the floor", { 0, -1, 0 }, -0.5, { { 0, 2, 0 }, { 0, -1, 0 } }, 1.5 },
                     PlaneCase { "away from it", { 0, -1, 0 }, -0.5, { { 0, 2, 0 }, { 0, 1, 0 } }, std::nullopt },
                     PlaneCase { "slanted", { 0, 0, 1 }, 1.0, { { 0, 0, -1 }, { 0, 1, 1 } }, 2.0 },
                     PlaneCase { "parallel in the plane", { 0, 1, 0 }, 0.5, { { 0, 0.5, 0 }, { 1, 0, 0 } }, 0.0 },
                     PlaneCase { "parallel above", { 0, 1, 0 }, 0.5, { { 0, 2, 0 }, { 1, 0, 0 } }, std::nullopt },
                     // gmtl took a parallel ray behind the plane for a hit at its origin.
                     PlaneCase { "parallel below", { 0, 1, 0 }, 0.5, { { 0, -2, 0 }, { 1, 0, 0 } }, std::nullopt }));

//==============================================================================
struct DragCase
{
    const char* name;
    Vector position;
    Ray ray;
    Vector plane_normal;
    bool automatic_height;
    Vector expected;
};

class DragTarget : public testing::TestWithParam<DragCase>
{
};

TEST_P (DragTarget, FollowsTheConeOrThePlaneAndStaysInTheRoom)
{
    const auto& c = GetParam();
    // With automatic height, a source inside the floor's unit circle follows the cone, so a ray
    // down at x = 0.5 lands at height 0.5. A ray at x = 1.2 ends up clamped to x = 1 and y = 0.
    // Without automatic height, or for a source already outside the circle, the height stays. A
    // ray pointing away from the plane leaves the source where it was.
    expect_vector_near (
        kx::scene::drag_target (c.position, c.ray, c.plane_normal, c.automatic_height), c.expected, 1e-9);
}

const Vector floor_normal { 0, -1, 0 };
const Vector back_wall_normal { 0, 0, -1 };
const Vector down { 0, -1, 0 };

INSTANTIATE_TEST_SUITE_P (Drags,
                          DragTarget,
                          testing::Values (DragCase { "cone inside the circle",
                                                      { 0.3, 0.7, 0 },
                                                      { { 0.5, 5, 0 }, down },
                                                      floor_normal,
                                                      true,
                                                      { 0.5, 0.5, 0 } },
                                           DragCase { "off the cone's edge onto the floor",
                                                      { 0.9, 0.1, 0 },
                                                      { { 1.2, 5, 0 }, down },
                                                      floor_normal,
                                                      true,
                                                      { 1.0, 0.0, 0 } },
                                           DragCase { "outside the circle keeps the height",
                                                      { 0.9, 0.3, 0.9 },
                                                      { { 0.5, 5, 0.5 }, down },
                                                      floor_normal,
                                                      true,
                                                      { 0.5, 0.3, 0.5 } },
                                           DragCase { "no automatic height keeps the height",
                                                      { 0.3, 0.7, 0 },
                                                      { { 0.5, 5, 0 }, down },
                                                      floor_normal,
                                                      false,
                                                      { 0.5, 0.7, 0 } },
                                           DragCase { "side view moves in a vertical plane",
                                                      { 0.2, 0.2, 0.4 },
                                                      { { -0.5, 0.8, 5 }, { 0, 0, -1 } },
                                                      back_wall_normal,
                                                      true,
                                                      { -0.5, 0.8, 0.4 } },
                                           DragCase { "past the walls and the ceiling",
                                                      { 0.2, 0.2, 0.4 },
                                                      { { -3, 4, 5 }, { 0, 0, -1 } },
                                                      back_wall_normal,
                                                      false,
                                                      { -1, 1, 0.4 } },
                                           DragCase { "a missed ray leaves the source",
                                                      { 0.2, 0.2, 0.4 },
                                                      { { 0, 0, 5 }, { 0, 0, 1 } },
                                                      back_wall_normal,
                                                      false,
                                                      { 0.2, 0.2, 0.4 } }));

//==============================================================================
TEST (Smoothing, ReachesTheTargetExactlyAfterThirtySteps)
{
    // Starting at 0.1 towards 1/3, the value still moves after 29 advances. The 30th advance lands
    // on the target with no rounding left, so current then equals target exactly.
    Smoothed_value value;
    value.set_current_and_target (0.1);
    value.set_target (1.0 / 3.0);
    for (int i = 0; i < 29; ++i)
        value.advance();
    EXPECT_TRUE (value.is_moving());
    value.advance();
    EXPECT_FALSE (value.is_moving());
    EXPECT_EQ (value.current, 1.0 / 3.0);

    value.set_target (1.0 / 3.0); // the same target again starts nothing
    EXPECT_FALSE (value.is_moving());
}

struct AngleCase
{
    double from, to, expected_target;
};

class AngleTarget : public testing::TestWithParam<AngleCase>
{
};

TEST_P (AngleTarget, TurnsTheShortWay)
{
    Smoothed_value value;
    value.set_current_and_target (GetParam().from);
    // The target is the angle equal to the request that lies nearest the current one, and the
    // current angle is never wrapped. From -170 to 90 the direct turn is +260 and the short one
    // -100, so the target is -270. From 350 to 0 the target is 360. An exact half turn keeps the
    // angle as asked.
    kx::scene::set_angle_target (value, GetParam().to);
    EXPECT_DOUBLE_EQ (value.target, GetParam().expected_target);
}

INSTANTIATE_TEST_SUITE_P (Angles,
                          AngleTarget,
                          testing::Values (AngleCase { -170, 90, -270 },
                                           AngleCase { 170, -170, 190 },
                                           AngleCase { 0, 180, 180 },
                                           AngleCase { 0, -180, -180 },
                                           AngleCase { 350, 0, 360 },
                                           AngleCase { -15, -90, -90 }));

//==============================================================================
TEST (Pinch, DistanceIsTheTruncatedMeanSpreadAroundTheIntegerCentroid)
{
    // The result is the mean of each touch's distance from the centroid, each distance truncated
    // to a whole number. Touches at x = -10, -20 and -30 have centroid -20 and distances 10, 0 and
    // 10, so the mean is 20/3. With no touches the result is 0.
    EXPECT_EQ (kx::scene::pinch_distance ({}), 0.0);
    EXPECT_DOUBLE_EQ (kx::scene::pinch_distance ({ { 0, { -10, 0 } }, { 1, { -20, 0 } }, { 2, { -30, 0 } } }),
                      20.0 / 3.0);
    EXPECT_EQ (kx::scene::pinch_distance ({ { 1, { 5, 5 } }, { 2, { 5, 5 } } }), 0.0);
    // Centroid (1, 1) of (0, 0) and (3, 3) by integer division; distances 1.41 and 2.83 truncate to 1 and 2.
    EXPECT_DOUBLE_EQ (kx::scene::pinch_distance ({ { 1, { 0, 0 } }, { 2, { 3, 3 } } }), 1.5);
}

TEST (Hover, ExactlyAtTheRadiusIsOutside)
{
    const juce::Point<float> pixel (100.0f, 100.0f);
    // The test is strictly closer than the radius. Exactly 10 pixels away, straight along x or
    // along a 6-8-10 triangle, counts as outside, while 9.99 pixels and the pixel itself count as
    // inside.
    EXPECT_FALSE (kx::scene::is_within_radius (pixel, { 110.0f, 100.0f }, 10.0));
    EXPECT_TRUE (kx::scene::is_within_radius (pixel, { 109.99f, 100.0f }, 10.0));
    EXPECT_FALSE (kx::scene::is_within_radius (pixel, { 106.0f, 108.0f }, 10.0));
    EXPECT_TRUE (kx::scene::is_within_radius (pixel, pixel, 10.0));
}

TEST (Zoom, ClampsToTheGestureRange)
{
    // Zoom is held to 0.25 through 1.5, and values inside that range pass unchanged.
    EXPECT_EQ (kx::scene::clamp_zoom (0.1), 0.25);
    EXPECT_EQ (kx::scene::clamp_zoom (3.0), 1.5);
    EXPECT_EQ (kx::scene::clamp_zoom (1.0), 1.0);
}
