/*
 * Holds the camera and picking maths of a 3D room view that is drawn with JUCE. SceneCamera builds
 * a view-projection matrix from eased rotation, tilt and 2D-to-3D values. Free functions use that
 * matrix to project points, segments and quads, clipping each at the near plane before mapping to
 * pixels. Going the other way, unproject and ray_through turn a pixel into a scene ray, which
 * drag_target meets with the automatic-height cone or a drag plane to place a dragged source in
 * the room. Smoothed_value values move only when advance is called, once per tick.
 */
#include "UI/Scene/SceneCamera.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <cmath>

namespace kx::scene
{
namespace
{
constexpr double pi = 3.141592653589793;
// Degrees to radians for the frustum, deliberately in single precision.
constexpr double frustum_degrees_to_radians = static_cast<double> (0.017453293f);
constexpr double near_plane = 0.1;

// w is 1, so the matrix's translation takes effect.
glm::dvec4 homogeneous (const Matrix& m, const Vector& p)
{
    return m * glm::dvec4 (p, 1.0);
}

// In glm::frustum clip space, z < -w holds between the camera and the near plane, and also for
// points behind the camera, where w is negative.
bool is_behind_near_plane (const glm::dvec4& v)
{
    return v.z < -v.w;
}
} // namespace

//==============================================================================
void Smoothed_value::set_target (double new_target)
{
    // Without this, setting the same target again would restart a fresh 30-step ramp from the
    // current value and slow the approach.
    if (new_target == target)
        return;
    target = new_target;
    steps_left = ramp_steps;
    // The step is fixed when the target is set: from 0 to a target of 30 it is 1.0 per tick for 30
    // ticks.
    step = (target - current) / ramp_steps;
}

void Smoothed_value::set_current_and_target (double value)
{
    // Zero steps left makes is_moving false and advance a no-op.
    current = target = value;
    step = 0.0;
    steps_left = 0;
}

// The last step lands on the target exactly, whatever the rounding of the steps before.
void Smoothed_value::advance()
{
    if (steps_left <= 0)
        return;
    --steps_left;
    current = steps_left == 0 ? target : current + step;
}

void set_angle_target (Smoothed_value& value, double angle)
{
    auto difference = angle - value.current;
    // Only one turn of 360 is added or taken off: with current at 170 and angle -170 the
    // difference of -340 becomes 20, giving a target of 190.
    if (difference > 180.0)
        difference -= 360.0;
    if (difference < -180.0)
        difference += 360.0;
    value.set_target (value.current + difference);
}

//==============================================================================
Vector project_point (const Matrix& m, const Vector& p)
{
    const auto v = homogeneous (m, p);
    // A w of 0, a point in the camera's own plane, gives infinite or NaN components.
    return Vector (v) / std::abs (v.w);
}

std::array<float, 4> project_segment_clipped (const Matrix& m, const Vector& p1, const Vector& p2)
{
    auto a = homogeneous (m, p1);
    auto b = homogeneous (m, p2);

    // Ends are swapped so that a is always the end in front; swapping back afterwards keeps p1's
    // end first in the result.
    bool swapped = false;
    if (is_behind_near_plane (a))
    {
        if (is_behind_near_plane (b))
            return { 0.0f, -1000.0f, 0.0f, -1000.0f };
        std::swap (a, b);
        swapped = true;
    }

    if (a.z > -a.w && is_behind_near_plane (b))
    {
        // t is where z + w reaches 0 along a to b: with a.z + a.w = 2 and b.z + b.w = -2, t = 0.5,
        // the midpoint.
        const auto t = (a.z + a.w) / ((a.z + a.w) - (b.z + b.w));
        b = a + t * (b - a);
    }

    if (swapped)
        std::swap (a, b);

    // After clipping, neither end is behind the camera, so dividing by w no longer mirrors points.
    return { static_cast<float> (a.x / a.w),
             static_cast<float> (a.y / a.w),
             static_cast<float> (b.x / b.w),
             static_cast<float> (b.y / b.w) };
}

std::array<juce::Point<float>, 16>
project_quad (const Matrix& m, const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4)
{
    // Each edge is clipped on its own, so a corner behind the near plane leaves a gap between
    // edges.
    const std::array<std::array<float, 4>, 4> edges { project_segment_clipped (m, p1, p2),
                                                      project_segment_clipped (m, p2, p3),
                                                      project_segment_clipped (m, p3, p4),
                                                      project_segment_clipped (m, p4, p1) };
    const auto start = [&] (int i) { return juce::Point<float> (edges[(size_t) i][0], edges[(size_t) i][1]); };
    const auto end = [&] (int i) { return juce::Point<float> (edges[(size_t) i][2], edges[(size_t) i][3]); };

    // Each edge, then a bridge to the next edge's start where clipping left a gap.
    return { start (0), end (0), end (0), start (1), start (1), end (1), end (1), start (2),
             start (2), end (2), end (2), start (3), start (3), end (3), end (3), start (0) };
}

juce::AffineTransform screen_mapping (int width, int height)
{
    const auto half_width = (float) width * 0.5f;
    const auto half_height = (float) height * 0.5f;
    // x' = hw·x + hw and y' = -hh·y + hh: with a width and height of 600, device (-1, 1) maps to
    // pixel (0, 0) and (1, -1) to (600, 600), so device up becomes screen up.
    return { half_width, 0.0f, half_width, 0.0f, -half_height, half_height };
}

juce::Path quad_path (const Matrix& m,
                      const juce::AffineTransform& screen,
                      const Vector& p1,
                      const Vector& p2,
                      const Vector& p3,
                      const Vector& p4)
{
    const auto points = project_quad (m, p1, p2, p3, p4);
    juce::Path path;
    // The loop visits points[0] again, so the first lineTo has zero length; the last point,
    // start(0), closes the outline without closeSubPath.
    path.startNewSubPath (points[0].transformedBy (screen));
    for (const auto& point : points)
        path.lineTo (point.transformedBy (screen));
    return path;
}

juce::Line<float>
project_segment_to_screen (const Matrix& m, const juce::AffineTransform& screen, const Vector& p1, const Vector& p2)
{
    // A segment wholly behind the camera lands at device y -1000, which in a 600-pixel view is
    // pixel y 300300, far below the view.
    const auto s = project_segment_clipped (m, p1, p2);
    return { juce::Point<float> (s[0], s[1]).transformedBy (screen),
             juce::Point<float> (s[2], s[3]).transformedBy (screen) };
}

//==============================================================================
std::optional<std::pair<Vector, Vector>> intersect_cone (const Ray& ray)
{
    const auto& o = ray.origin;
    const auto& d = ray.direction;
    const auto a = d.y * d.y - d.x * d.x - d.z * d.z;
    // These come from putting o + t·d into y² - x² - z² - 2y + 1 = 0, the cone expanded.
    const auto b = 2.0 * o.y * d.y - 2.0 * d.x * o.x - 2.0 * d.z * o.z - 2.0 * d.y;
    const auto c = o.y * o.y - o.x * o.x - o.z * o.z - 2.0 * o.y + 1.0;
    // Both nappes of the double cone count, and roots behind the ray origin are kept; drag_target
    // chooses between them.
    const auto root = std::sqrt (b * b - 4.0 * a * c);
    // When a is exactly 0, one of the two roots is 0/0, so any ray along a cone direction returns
    // nothing, even if it crosses the cone elsewhere.
    const auto t1 = (-b - root) / (2.0 * a);
    const auto t2 = (-b + root) / (2.0 * a);
    // A miss gives the root of a negative number; a parallel ray divides 0 by 0.
    if (std::isnan (t1) || std::isnan (t2))
        return std::nullopt;
    return std::make_pair (o + t1 * d, o + t2 * d);
}

std::optional<double> intersect_plane (const Vector& normal, double offset, const Ray& ray)
{
    // The same tolerance decides both whether the ray is parallel and whether its origin lies in
    // the plane.
    constexpr double epsilon = 0.00001;
    const auto denominator = glm::dot (normal, ray.direction);
    if (std::abs (denominator) < epsilon)
    {
        if (std::abs (glm::dot (normal, ray.origin) - offset) < epsilon)
            return 0.0;
        return std::nullopt;
    }
    // offset·normal lies on the plane only for a unit normal; otherwise this solves n·x =
    // offset·|n|².
    const auto t = glm::dot (normal, offset * normal - ray.origin) / denominator;
    // Hits behind the origin are rejected; t of exactly 0 is kept.
    if (t >= 0.0)
        return t;
    return std::nullopt;
}

Vector clamp_to_room (const Vector& p)
{
    return { juce::jlimit (-1.0, 1.0, p.x), juce::jlimit (0.0, 1.0, p.y), juce::jlimit (-1.0, 1.0, p.z) };
}

Vector drag_target (const Vector& position, const Ray& ray, const Vector& plane_normal, bool automatic_height)
{
    auto p = position;
    bool on_plane = true;

    // The test uses where the source is before the drag, not where the ray points.
    const bool inside_circle = std::sqrt (p.x * p.x + p.z * p.z) < 1.0;
    // Any plane normal with |y| over 0.5 counts as a horizontal drag plane.
    if (inside_circle && automatic_height && std::abs (plane_normal.y) > 0.5)
    {
        on_plane = false;
        // If the cone is missed, p stays at the source's position and only the floor check below
        // applies.
        if (const auto hits = intersect_cone (ray))
        {
            const auto& [c1, c2] = *hits;
            // The candidate nearer to where the source is.
            p = glm::length (p - c2) > glm::length (p - c1) ? c1 : c2;
        }
        // Outside the circle the cone dips below the floor: slide on the floor instead.
        if (p.y < 0.0)
        {
            p.y = 0.0;
            on_plane = true;
        }
    }

    // The plane runs through p, so after the floor fallback with normal (0, 1, 0) it is the floor
    // itself; if the ray misses it, p keeps its last value.
    if (on_plane)
        if (const auto t = intersect_plane (plane_normal, glm::dot (plane_normal, p), ray))
            p = ray.origin + *t * ray.direction;

    return clamp_to_room (p);
}

double pinch_distance (const std::map<int, juce::Point<int>>& pointers)
{
    // An empty map would divide by zero in the mean below.
    if (pointers.empty())
        return 0.0;

    const auto count = (int) pointers.size();
    juce::Point<int> sum;
    for (const auto& [index, position] : pointers)
        sum += position;
    // Integer division truncates: pointers at (0, 0) and (3, 4) give a centroid of (1, 2),
    // distances of 2.24 and 2.83 truncate to 2 and 2, and the result is 2.0.
    const juce::Point<int> centroid (sum.x / count, sum.y / count);

    int total = 0;
    for (const auto& [index, position] : pointers)
        total += (int) std::hypot (position.x - centroid.x, position.y - centroid.y);
    return (double) total / count;
}

bool is_within_radius (juce::Point<float> pixel, juce::Point<float> pointer, double radius)
{
    const auto dx = pixel.x - pointer.x;
    const auto dy = pixel.y - pointer.y;
    const auto squared = dx * dx + dy * dy;
    const auto distance = squared == 0.0f ? 0.0f : std::sqrt (squared);
    // Strict, so a pointer exactly at the radius does not count.
    return distance < radius;
}

bool is_drawable (const juce::Rectangle<float>& bounds, const juce::Rectangle<float>& view)
{
    const auto within_range = [] (float v) { return std::abs (v) <= max_drawable_coordinate; };
    // Comparisons with NaN fail, so a NaN corner is out of range as well.
    return within_range (bounds.getX()) && within_range (bounds.getY()) && within_range (bounds.getRight()) &&
           within_range (bounds.getBottom()) && bounds.intersects (view);
}

double clamp_zoom (double zoom)
{
    return juce::jlimit (min_zoom, max_zoom, zoom);
}

//==============================================================================
SceneCamera::SceneCamera()
{
    // Values are set without a ramp, so the first frame opens at a 15-degree downward tilt in full
    // perspective.
    rx.set_current_and_target (0.0);
    ry.set_current_and_target (-15.0);
    three_dee.set_current_and_target (1.0);
}

Matrix SceneCamera::compute_projection (const Matrix& scene_transform) const
{
    // The floor corner (-1, 0, -1) and the ceiling corner (1, 1, 1) give the room's projected
    // height and centre.
    const auto lo = project_point (scene_transform, { -1.0, 0.0, -1.0 });
    const auto hi = project_point (scene_transform, { 1.0, 1.0, 1.0 });
    const auto room_height = std::abs (lo.y - hi.y);
    const auto centre = (lo + hi) / 2.0;

    // three_dee of 0 gives a 0.1-degree field of view, nearly orthographic, and 1 gives 80
    // degrees.
    const auto fov = three_dee.current * 79.9 + 0.1;
    // A quarter of the field of view for the distance, half of it for the frustum, so the
    // room keeps about its size on screen while the view blends from 2D to 3D.
    const auto distance = (room_height * 0.8 / zoom) / std::tan (fov * pi / 720.0);
    const auto aspect = (double) width / (double) height;

    const Matrix identity (1.0);
    const auto a = glm::translate (identity, -centre);
    const auto b = glm::rotate (identity, rx.current * pi / 180.0, Vector (0.0, 1.0, 0.0));
    // Read right to left, p·c·b·a centres the room, turns it by rx about the vertical axis, tilts
    // it by -ry about x, then pushes it back by distance.
    const auto c = glm::translate (identity, Vector (0.0, 0.0, -distance)) *
                   glm::rotate (identity, -ry.current * pi / 180.0, Vector (1.0, 0.0, 0.0));

    const auto top = near_plane * std::tan (fov / 2.0 * frustum_degrees_to_radians);
    const auto right = top * aspect;
    // The far plane lies 100 past the camera distance, so the whole room stays inside it.
    const auto p = glm::frustum (-right, right, -top, top, near_plane, distance + 100.0);
    return p * c * b * a;
}

juce::Point<double> SceneCamera::to_screen (const Matrix& m, const Vector& p) const
{
    return device_to_screen (project_point (m, p));
}

juce::Point<double> SceneCamera::device_to_screen (const Vector& q) const
{
    const auto half_width = (double) ((float) width * 0.5f);
    // Negated, and rounded through float like screen_mapping, so y = -hh·q.y + hh and both
    // mappings give the same pixel.
    const auto half_height = (double) ((float) height * -0.5f);
    return { half_width * q.x + half_width, half_height * q.y - half_height };
}

Vector SceneCamera::from_screen (Matrix& m, double x, double y, double depth) const
{
    m = glm::inverse (m);
    return unproject (m, x, y, depth);
}

Vector SceneCamera::unproject (const Matrix& inverse, double x, double y, double depth) const
{
    // The pixel goes back to normalised device x and y, with depth as device z; project_point then
    // divides by |w|.
    const auto device = juce::Point<float> ((float) x, (float) y).transformedBy (screen().inverted());
    return project_point (inverse, { device.x, device.y, depth });
}

Ray SceneCamera::ray_through (const Matrix& m, juce::Point<float> pixel) const
{
    // The inverse is computed once and used for both unprojections.
    const auto inverse = glm::inverse (m);
    const auto near = unproject (inverse, pixel.x, pixel.y, 0.0);
    const auto far = unproject (inverse, pixel.x, pixel.y, 1.0);
    // The direction is not normalised: t = 1 reaches the far point, and intersect_plane's
    // tolerance applies to this unnormalised length.
    return { near, far - near };
}
} // namespace kx::scene
