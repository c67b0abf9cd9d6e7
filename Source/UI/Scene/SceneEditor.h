#pragma once

#include "UI/Scene/SceneCamera.h"
#include "UI/Scene/SceneMarkerImages.h"
#include "UI/Scene/Scene_editor_handler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <string>
#include <vector>

// The polar rings, spokes and degree labels laid over the floor of the 2D top view.
struct OverlayShape
{
    juce::Path path;
    juce::Colour colour;
    bool stroke = true;
    juce::PathStrokeType stroke_type { 1.0f };
    juce::AffineTransform transform;
};

struct FloorOverlay
{
    juce::Rectangle<int> box { 0, 0, 1000, 1000 };
    std::vector<OverlayShape> shapes;
};

// The 3D scene view: every source of the scene as a coloured circle with its name and
// floor shadow inside the room box, seen by a camera that orbits the room. It polls the
// scene through the handler every 16 ms and repaints only when something changed; the
// pointer hovers, selects and drags sources through the handler, and rotates and zooms
// the camera elsewhere.
class SceneEditor : public juce::Component, public juce::Timer, public juce::Button::Listener
{
public:
    using Source = kx::model::zorvane::Source;
    using Matrix = kx::scene::Matrix;
    using Vector = kx::scene::Vector;

    explicit SceneEditor (Scene_editor_handler* handler);
    ~SceneEditor() override;

    // Reads the saved view settings; called once by the editor after construction.
    void restore_settings();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify (const juce::MouseEvent& e, float scale) override;

    // The pointer handlers with the pointer given apart from the event: JUCE creates touch
    // sources only on some platforms, and tests drive touches through these.
    struct Pointer
    {
        int index = 0;
        bool is_touch = false;
    };
    void pointer_moved (const juce::MouseEvent& e, Pointer pointer);
    void pointer_down (const juce::MouseEvent& e, Pointer pointer);
    void pointer_dragged (const juce::MouseEvent& e, Pointer pointer);
    void pointer_up (const juce::MouseEvent& e, Pointer pointer);

    bool is_source_visible (const Source& source) const;
    // The names drawn, one for each source of the last snapshot and in its order.
    const std::vector<juce::String>& get_shown_names() const noexcept { return display_names; }
    Matrix compute_projection() const;
    juce::Point<double> to_screen (const Matrix& m, const Vector& p) const { return camera.to_screen (m, p); }
    Vector from_screen (Matrix& m, double x, double y, double depth) const
    {
        return camera.from_screen (m, x, y, depth);
    }
    // The pixel where a source is drawn.
    juce::Point<double> pixel_of (const Source& source) const;
    // The hover radius: 10 points at the resolution of the display the view is on.
    double hover_radius() const;
    double pinch_distance() const { return kx::scene::pinch_distance (touch_positions); }
    juce::Point<float> compute_grab_offset (const Source& source, juce::Point<float> pointer) const;

    // How often the view asked to be repainted, for tests and benchmarks of the idle cost.
    int repaint_requests() const noexcept { return repaint_count; }

    // Written by the editor, followed by repaint().
    int own_channel = -1;
    bool hide_other_sources = false;
    std::string filter;

    kx::scene::SceneCamera camera;
    bool legend_hidden = true;
    bool room_enabled = true;
    Vector drag_plane_normal { 0.0, 0.0, 0.0 };
    juce::Point<float> grab_offset;
    double pinch_start_zoom = 1.0;
    double pinch_start_distance = 0.0;
    std::map<int, juce::Point<int>> touch_positions;
    std::map<int, juce::Point<int>> last_mouse_positions;

    std::vector<Source> source_snapshot;
    std::vector<Source> previous_source_snapshot;
    Matrix scene_transform { 1.0 };
    Matrix previous_scene_transform { 1.0 };

    FloorOverlay floor_overlay;
    // Source circles and names, rasterised once per look and then blended.
    SceneMarkerImages marker_images;

    juce::ToggleButton speakers_toggle { "new toggle button" };
    juce::ToggleButton subwoofers_toggle { "new toggle button" };
    juce::ToggleButton speaker_safe_zone_toggle { "new toggle button" };
    juce::ToggleButton subwoofer_safe_zone_toggle { "new toggle button" };
    juce::TextButton legend_button { "new button" };
    juce::TextButton right_button { "new button" };
    juce::TextButton front_button { "new button" };
    juce::TextButton three_dee_button { "new button" };
    juce::TextButton back_button { "new button" };
    juce::TextButton top_button { "new button" };
    juce::TextButton left_button { "new button" };
    juce::ToggleButton sources_toggle { "new toggle button" };
    juce::TextButton auto_z_button { "new button" };
    juce::Component legend_area;

private:
    // A source as drawn by one paint: its circle's centre in pixels, normalised depth and
    // radius in pixels, and its looks.
    struct SourceMarker
    {
        double x = 0.0, y = 0.0, depth = 0.0;
        juce::Colour colour;
        float radius = 0.0f;
        const juce::String* name = nullptr;
        float outline = 0.0f;
    };

    // Where the source's circle lands under M = V · T; the looks are left empty.
    SourceMarker place_marker (const Source& source, const Matrix& m) const;
    float outline_of (const Source& source) const;
    // Whether the circle shows: in front of the near plane, finite and on screen.
    bool is_circle_drawn (const SourceMarker& marker) const;
    // Whether paint draws the source's circle; only such a source can be hovered, selected
    // and dragged.
    bool is_drawn (const Source& source, const Matrix& m) const;
    bool shows_on_screen (const juce::Rectangle<float>& bounds) const;

    void request_repaint();
    void poll_scene();
    bool snapshot_unchanged() const;
    void refresh_display_names();

    void build_floor_overlay();
    void draw_floor_and_room (juce::Graphics& g, const Matrix& v);
    void draw_axes (juce::Graphics& g, const Matrix& v, float fade);
    void draw_hover_guides (juce::Graphics& g,
                            const Matrix& m,
                            std::array<Vector, 4> corners,
                            const Vector& normal,
                            double best,
                            float fade);
    void draw_floor_overlay (juce::Graphics& g, const Matrix& m, float alpha);
    void draw_sources (juce::Graphics& g, const Matrix& v);
    void draw_shadow (juce::Graphics& g, const Matrix& m, const Matrix& inverse, const Source& s, const SourceMarker&);
    void draw_marker (juce::Graphics& g, const SourceMarker& marker);
    void draw_legend (juce::Graphics& g);

    void update_hover (const juce::MouseEvent& e, int pointer);
    void drag_source (const juce::MouseEvent& e, int pointer);
    void rotate_by_drag (const juce::MouseEvent& e, int pointer);
    void release_touch_selections();

    Scene_editor_handler* handler = nullptr;
    int repaint_count = 0;

    // Per-paint scratch, kept so that a paint allocates nothing a cache can hold.
    std::vector<SourceMarker> markers;
    // Each snapshot source's name up to its first NUL, rebuilt when the snapshot changes.
    std::vector<juce::String> display_names;
    juce::Path shadow_ellipse;
    juce::Path grid_path;
    std::vector<Source*> hover_order;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SceneEditor)
};
