#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <map>
#include <optional>
#include <utility>

// The scene view's maths, free of any component: the orbiting camera, the projection with
// its near-plane clipping, the pixel mapping and the picking of drag positions (the
// automatic-height cone and the drag plane). Angles are in degrees.
namespace kx::scene
{
using Matrix = glm::dmat4;
using Vector = glm::dvec3;

// A value that walks to its target in a fixed number of equal steps, one per timer tick.
struct Smoothed_value
{
    static constexpr int ramp_steps = 30;

    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    int steps_left = 0;

    void set_target (double new_target);
    // Jumps at once, with no animation.
    void set_current_and_target (double value);
    void advance();
    bool is_moving() const noexcept { return steps_left > 0; }
};

// Sets a rotation target the short way round from where the value is now; the result may
// leave [-180, 180].
void set_angle_target (Smoothed_value& value, double angle);

// (x, y, z) / |w| of M · (p, 1): a point behind the camera is not mirrored.
Vector project_point (const Matrix& m, const Vector& p);

// The segment clipped at the near plane, as normalised device x1, y1, x2, y2. A segment
// wholly behind the near plane becomes the off-screen point (0, -1000).
std::array<float, 4> project_segment_clipped (const Matrix& m, const Vector& p1, const Vector& p2);

// The clipped outline of a quadrilateral as 16 points (each edge's ends, with the gaps
// that clipping leaves bridged), in normalised device coordinates.
std::array<juce::Point<float>, 16>
project_quad (const Matrix& m, const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4);

// From normalised device x, y to pixels of a view of the given size.
juce::AffineTransform screen_mapping (int width, int height);

juce::Path quad_path (const Matrix& m,
                      const juce::AffineTransform& screen,
                      const Vector& p1,
                      const Vector& p2,
                      const Vector& p3,
                      const Vector& p4);

juce::Line<float>
project_segment_to_screen (const Matrix& m, const juce::AffineTransform& screen, const Vector& p1, const Vector& p2);

// A ray through the scene, origin on the near plane.
struct Ray
{
    Vector origin;
    Vector direction;
};

// Where the ray meets the automatic-height cone (1 - y)² = x² + z², both roots; nothing
// when it misses the cone or runs parallel to it.
std::optional<std::pair<Vector, Vector>> intersect_cone (const Ray& ray);

// The ray parameter where it meets the plane n · x = offset; nothing on a miss. A ray
// parallel to the plane hits at 0 only when its origin lies in the plane.
std::optional<double> intersect_plane (const Vector& normal, double offset, const Ray& ray);

// Where a dragged source at `position` goes under the ray: on the cone while automatic
// height applies (inside the unit circle of a horizontal drag plane), else on the plane
// through the source with the given normal; clamped to the room.
Vector drag_target (const Vector& position, const Ray& ray, const Vector& plane_normal, bool automatic_height);

// Clamps a position into the room [-1, 1] × [0, 1] × [-1, 1].
Vector clamp_to_room (const Vector& p);

// Mean distance of the pointers from their integer centroid, each distance truncated.
double pinch_distance (const std::map<int, juce::Point<int>>& pointers);

// Whether a pointer at `pointer` hovers something drawn at `pixel`.
bool is_within_radius (juce::Point<float> pixel, juce::Point<float> pointer, double radius);

// The largest pixel coordinate a shape may reach and still be drawn. JUCE rasterises in
// 24.8 fixed point, so coordinates of about 2^23 pixels overflow its edge tables; shapes
// this far off screen show nothing anyway.
constexpr float max_drawable_coordinate = 1048576.0f;

// Whether a shape with these pixel bounds is finite, within the drawable range and shows
// in the view at all.
bool is_drawable (const juce::Rectangle<float>& bounds, const juce::Rectangle<float>& view);

// The zoom range of the pointer gestures.
constexpr double min_zoom = 0.25;
constexpr double max_zoom = 1.5;
double clamp_zoom (double zoom);

// The tilt range of the rotation drag: -90 looks straight down, 0 horizontally.
constexpr double min_tilt = -90.0;
constexpr double max_tilt = 0.0;

// The orbiting camera: rotation about the vertical axis (rx), tilt (ry, -90 looks straight
// down), zoom and the blend from a nearly orthographic 2D view (0) to perspective (1).
class SceneCamera
{
public:
    SceneCamera();

    // The view-projection matrix V of the current camera; scene points are drawn with
    // V · transform.
    Matrix compute_projection (const Matrix& scene_transform) const;

    juce::AffineTransform screen() const { return screen_mapping (width, height); }
    juce::Point<double> to_screen (const Matrix& m, const Vector& p) const;
    // The pixel of a point already projected to normalised device coordinates.
    juce::Point<double> device_to_screen (const Vector& q) const;
    // The scene point under a pixel at a normalised depth (0 near plane, 1 far plane).
    // Inverts m in place, so callers hand it a temporary.
    Vector from_screen (Matrix& m, double x, double y, double depth) const;
    // The same with the inverse already at hand.
    Vector unproject (const Matrix& inverse, double x, double y, double depth) const;
    // The view ray under a pixel.
    Ray ray_through (const Matrix& m, juce::Point<float> pixel) const;

    double zoom = 1.0;
    Smoothed_value rx, ry, three_dee;
    int width = 600;
    int height = 600;
};
} // namespace kx::scene
