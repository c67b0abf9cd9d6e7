/*
 * Draws the renderer's scene as a room: a floor grid, axes and a box, with each source shown as a
 * coloured circle that has a shadow and a name. It also lets the pointer hover, select and drag
 * sources, rotate the camera and zoom it. A 16 ms timer advances the camera's animated angles.
 * Each tick it also copies the handler's sources under its read lock into source_snapshot, and it
 * repaints only when that copy or the scene transform changed. Painting reads only the snapshot,
 * so it takes no lock. Pointer handlers change the handler's hover, selection and drag tables
 * under its write lock. Camera settings are loaded by restore_settings and saved by the
 * destructor, which saves only once restore_settings has run.
 */
#include "UI/Scene/SceneEditor.h"

#include "Model/AppProperties.h"
#include "Model/ExternalText.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

using kx::scene::Matrix;
using kx::scene::Vector;

namespace
{
// At 16 ms the timer polls about 62 times per second, and each tick advances the camera animation
// by one step.
constexpr int poll_interval_ms = 16;
// Hover slots and pointer indices from 0 up to this count get guides. release_touch_selections
// walks exactly these indices.
constexpr int guide_pointers = 10;

// Fixed colours. The fade and overlay alpha scale them at paint time.
const juce::Colour background_colour { 0xff252525 };
const juce::Colour grid_colour { 0xff333333 };
const juce::Colour room_colour { 0xff606060 };
const juce::Colour far_face_colour { 0xffc0c0c0 };

// restore_settings reads these keys. The destructor writes them only when room_enabled is set.
const char* const zoom_key = "SceneEditor.zoom";
const char* const rx_key = "SceneEditor.rx";
const char* const ry_key = "SceneEditor.ry";
const char* const auto_z_key = "SceneEditor.autoZ";
const char* const three_dee_key = "SceneEditor.threeDee";

// Corners of each room face, ordered so that (c1 - c0) × (c2 - c0) points out of the room.
using Face = std::array<Vector, 4>;
// The room spans x and z from -1 to 1 and y from 0 to 1. For the first face, (0,0,2) × (0,1,2) =
// (-2,0,0), which points along -x and out of the room.
const std::array<Face, 6> room_faces { {
    { Vector (-1, 0, -1), Vector (-1, 0, 1), Vector (-1, 1, 1), Vector (-1, 1, -1) },
    { Vector (1, 0, -1), Vector (1, 1, -1), Vector (1, 1, 1), Vector (1, 0, 1) },
    { Vector (-1, 0, -1), Vector (-1, 1, -1), Vector (1, 1, -1), Vector (1, 0, -1) },
    { Vector (-1, 0, 1), Vector (1, 0, 1), Vector (1, 1, 1), Vector (-1, 1, 1) },
    { Vector (-1, 0, -1), Vector (1, 0, -1), Vector (1, 0, 1), Vector (-1, 0, 1) },
    { Vector (-1, 1, -1), Vector (-1, 1, 1), Vector (1, 1, 1), Vector (1, 1, -1) },
} };

Vector normalised_unless_zero (const Vector& v)
{
    // A zero vector is returned unchanged, because dividing it by its zero length would give NaN
    // in every component.
    const auto length = glm::length (v);
    return length != 0.0 ? v / length : v;
}

Vector position_of (const Scene_editor_handler::Source& source)
{
    // Copies the handler's position into a scene vector component by component.
    return { source.position.x, source.position.y, source.position.z };
}

juce::Point<float> to_float (juce::Point<double> p)
{
    return p.toFloat();
}

juce::Point<int> truncated (juce::Point<float> p)
{
    // The casts drop the fraction toward zero, so (3.7, -2.5) becomes (3, -2).
    return { (int) p.x, (int) p.y };
}

// The hover test looks at sources in this order and the last hit wins: dragged sources
// come last, then hovered, then selected.
int draw_layer (const Scene_editor_handler& handler, const Scene_editor_handler::Source& source)
{
    // A channel outside the tables is in none of them.
    if (! Scene_editor_handler::is_valid_channel (source.channel))
        return 0;
    // The checks go from the highest layer down, so a source that is both dragged and hovered gets
    // 3.
    if (handler.is_dragged (source.channel))
        return 3;
    if (handler.is_hovered (source.channel))
        return 2;
    if (handler.is_selected (source.channel))
        return 1;
    return 0;
}

// A NaN that stays NaN is no change: with == alone it would repaint on every tick.
bool same_value (double a, double b)
{
    // Treats two NaNs as equal, so a source whose field stays NaN compares unchanged.
    return a == b || (std::isnan (a) && std::isnan (b));
}

bool same_source (const Scene_editor_handler::Source& a, const Scene_editor_handler::Source& b)
{
    // Compares every field. A change in any one of them, colour and gain included, makes the
    // snapshot count as changed.
    return a.name == b.name && same_value (a.position.x, b.position.x) && same_value (a.position.y, b.position.y) &&
           same_value (a.position.z, b.position.z) && a.channel == b.channel &&
           same_value (a.colour.red, b.colour.red) && same_value (a.colour.green, b.colour.green) &&
           same_value (a.colour.blue, b.colour.blue) && same_value (a.gain, b.gain) && same_value (a.lfe, b.lfe) &&
           same_value (a.volume_attenuation, b.volume_attenuation) &&
           same_value (a.presence_attenuation, b.presence_attenuation) &&
           a.direct_output_channel == b.direct_output_channel;
}

// The name up to its first NUL byte; renderer names may hold any bytes.
juce::String name_text (const std::string& field)
{
    // Each call converts the raw field again, so callers that paint use the cached display_names
    // instead.
    return kx::model::external_text::to_juce_string (field);
}

juce::PropertiesFile* settings()
{
    // The user settings of the application's shared properties.
    return kx::AppProperties::getInstance()->getUserSettings();
}

// The view's buttons and drags keep the rotation within [-540, 450] degrees; anything
// beyond two turns either way was not written by the view.
constexpr double max_stored_rotation = 720.0;

// A stored number, or the fallback when the text is no number or the number lies outside
// [lowest, highest]: the settings file may be damaged or edited by hand, and a NaN or a zero
// zoom would break every paint.
double
stored_number (const juce::PropertiesFile& properties, const char* key, double fallback, double lowest, double highest)
{
    // A text without a digit, such as an empty or missing value, takes the fallback.
    // readDoubleValue would otherwise read it as a number.
    const auto text = properties.getValue (key).trim();
    if (! text.containsAnyOf ("0123456789"))
        return fallback;
    auto position = text.getCharPointer();
    // readDoubleValue advances position past the characters it used. A leftover tail, as in
    // "1.5x", leaves position non-empty and gives the fallback.
    const auto value = juce::CharacterFunctions::readDoubleValue (position);
    // Comparisons with NaN fail, so a NaN is out of range as well.
    return position.isEmpty() && value >= lowest && value <= highest ? value : fallback;
}

// A stored flag as JUCE reads it (a non-zero integer is on), or the fallback when the text
// is no integer.
bool stored_flag (const juce::PropertiesFile& properties, const char* key, bool fallback)
{
    // "+1" gives on, "-0" and "0" give off, and "yes", "1.5" or an empty text give the fallback.
    const auto text = properties.getValue (key).trim();
    // A single leading sign is stripped only for the digit check. getIntValue still reads the
    // signed text.
    const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return fallback;
    return text.getIntValue() != 0;
}

// The face on the far side of the room as the camera sees it.
struct Far_face
{
    // Starts as the first room face, so a view direction of zero still yields a face.
    Face corners;
    // The face's outward unit normal. It becomes the drag plane and moves the hover guides.
    Vector normal;
    // Starts below every possible dot product of unit vectors. With a zero view direction every
    // face scores 0, so the first face wins.
    double score = -1.0;
};

Far_face pick_far_face (const kx::scene::SceneCamera& camera, const Matrix& m, int width, int height)
{
    // Unprojecting the centre pixel at depths 0 and 1 gives two points on the central view ray.
    // Their difference is the direction the camera looks.
    const auto inverse = glm::inverse (m);
    // Integer halving, so a width of 601 gives 300.
    const auto x = (double) (width / 2);
    const auto y = (double) (height / 2);
    const auto view =
        normalised_unless_zero (camera.unproject (inverse, x, y, 1.0) - camera.unproject (inverse, x, y, 0.0));
    Far_face best;
    best.corners = room_faces[0];
    for (const auto& face : room_faces)
    {
        // Normals come from the corner order of room_faces, so each one points out of the room.
        const auto normal = normalised_unless_zero (glm::cross (face[1] - face[0], face[2] - face[0]));
        // The face whose outward normal points most along the view direction faces away from the
        // camera. That is the far wall, which stays in view behind the sources.
        const auto score = glm::dot (view, normal);
        if (score > best.score)
            best = { face, normal, score };
    }
    return best;
}
} // namespace

//==============================================================================
SceneEditor::SceneEditor (Scene_editor_handler* scene_handler) : handler (scene_handler)
{
    // A null handler only hides the sources: every use of handler below is guarded.
    jassert (handler != nullptr); // the view then shows the room but no sources
    build_floor_overlay();
    // The shadow shape is a 200-unit ellipse centred on the origin. draw_shadow maps its bounds
    // onto the floor under each source.
    shadow_ellipse.addEllipse (-100.0f, -100.0f, 200.0f, 200.0f);

    const auto set_up_toggle = [this] (juce::ToggleButton& toggle, const char* text, juce::Rectangle<int> bounds)
    {
        addAndMakeVisible (toggle);
        toggle.setButtonText (juce::translate (text));
        toggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
        toggle.addListener (this);
        toggle.setBounds (bounds);
    };
    // With listen false, clicks only flip the button's own state and never reach buttonClicked.
    const auto set_up_button = [this] (juce::TextButton& button, const char* text, bool listen)
    {
        addAndMakeVisible (button);
        button.setButtonText (juce::translate (text));
        if (listen)
            button.addListener (this);
    };

    set_up_toggle (speakers_toggle, "SPEAKERS", { 50, 75, 112, 25 });
    set_up_toggle (subwoofers_toggle, "SUBWOOFERS", { 50, 100, 112, 25 });
    set_up_toggle (speaker_safe_zone_toggle, "SPEAKER SAFE ZONE", { 50, 125, 185, 25 });
    set_up_toggle (subwoofer_safe_zone_toggle, "SUBWOOFER SAFE ZONE", { 50, 150, 185, 25 });
    set_up_button (legend_button, "i", true);
    set_up_button (right_button, "RIGHT", true);
    set_up_button (front_button, "FRONT", true);
    set_up_button (three_dee_button, "3D", true);
    set_up_button (back_button, "BACK", true);
    set_up_button (top_button, "TOP", true);
    set_up_button (left_button, "LEFT", true);
    set_up_toggle (sources_toggle, "SOURCES", { 50, 50, 112, 25 });
    // AUTO Z is read directly in drag_source and saved by the destructor, so it needs no listener.
    set_up_button (auto_z_button, "AUTO Z", false);
    addAndMakeVisible (legend_area);
    legend_area.setInterceptsMouseClicks (false, false);
    legend_area.setBounds (50, 175, 200, 255);

    speakers_toggle.setToggleState (true, juce::dontSendNotification);
    subwoofers_toggle.setToggleState (true, juce::dontSendNotification);
    sources_toggle.setToggleState (true, juce::dontSendNotification);

    setSize (600, 600);
    // The timer starts before a handler poll can be useful. Without a handler it only animates the
    // camera.
    startTimer (poll_interval_ms);

    // Current and target are set together, so the view opens at these angles without animating
    // toward them.
    camera.rx.set_current_and_target (0.0);
    camera.ry.set_current_and_target (-15.0);
    camera.three_dee.set_current_and_target (1.0);

    three_dee_button.setClickingTogglesState (true);
    // The synchronous notification runs buttonClicked now, which sets the 3D target and the button
    // text.
    three_dee_button.setToggleState (true, juce::sendNotificationSync);
    setOpaque (true);

    legend_button.setClickingTogglesState (true);
    // JUCE notifies only when the state changes. Switching on first makes the switch off below run
    // buttonClicked, which sets legend_hidden and hides the safe-zone toggles.
    legend_button.setToggleState (true, juce::sendNotificationSync);
    legend_button.setToggleState (false, juce::sendNotificationSync);

    // The loop below hides this toggle again whatever the handler is.
    sources_toggle.setVisible (handler != nullptr);
    auto_z_button.setClickingTogglesState (true);

    // Built for loudspeaker scenes; this plug-in shows none of them.
    for (auto* hidden : std::initializer_list<juce::Component*> { &sources_toggle,
                                                                  &speakers_toggle,
                                                                  &subwoofers_toggle,
                                                                  &speaker_safe_zone_toggle,
                                                                  &subwoofer_safe_zone_toggle,
                                                                  &legend_button })
        hidden->setVisible (false);
}

SceneEditor::~SceneEditor()
{
    // Stopping first keeps a timer poll from running while the editor is torn down.
    stopTimer();
    // Hosts close editors at any moment: what this view began (a hover, a selection, a
    // drag with its host gesture) ends with it.
    if (handler != nullptr)
        handler->with_write_lock ([this] { handler->clear_pointer_tables(); });
    // Before restore_settings has run, the view holds only constructor defaults, which must not
    // overwrite the stored ones.
    if (! room_enabled)
        return;
    // The settings object saves the file itself.
    auto* properties = settings();
    properties->setValue (auto_z_key, auto_z_button.getToggleState());
    // The current angles are saved, so a turn that is still animating is stored where it was at
    // closing.
    properties->setValue (rx_key, camera.rx.current);
    properties->setValue (ry_key, camera.ry.current);
    properties->setValue (three_dee_key, three_dee_button.getToggleState());
    properties->setValue (zoom_key, camera.zoom);
}

void SceneEditor::restore_settings()
{
    // With the room enabled, the view shows sources but neither speaker group.
    sources_toggle.setToggleState (true, juce::dontSendNotification);
    speakers_toggle.setToggleState (false, juce::dontSendNotification);
    subwoofers_toggle.setToggleState (false, juce::dontSendNotification);
    // room_enabled turns on hover and drag handling, the far face, the hover guides and the 2D
    // overlay. It also lets the destructor save.
    room_enabled = true;

    const auto& properties = *settings();
    // The zoom falls back to 1.5 when the stored value is missing or outside the camera's zoom
    // range.
    camera.zoom = stored_number (properties, zoom_key, 1.5, kx::scene::min_zoom, kx::scene::max_zoom);
    camera.rx.set_current_and_target (
        stored_number (properties, rx_key, 0.0, -max_stored_rotation, max_stored_rotation));
    camera.ry.set_current_and_target (
        stored_number (properties, ry_key, -90.0, kx::scene::min_tilt, kx::scene::max_tilt));
    // AUTO Z defaults to on and 3D to off when nothing valid is stored.
    auto_z_button.setToggleState (stored_flag (properties, auto_z_key, true), juce::dontSendNotification);
    // The notification reaches buttonClicked only if the state differs from the constructor's on.
    // That call then sets the target and the "2D" text.
    three_dee_button.setToggleState (stored_flag (properties, three_dee_key, false), juce::sendNotificationSync);
    // The view opens where it was left, without an animation.
    camera.three_dee.set_current_and_target (three_dee_button.getToggleState() ? 1.0 : 0.0);
    request_repaint();
}

//==============================================================================
void SceneEditor::resized()
{
    // The camera's projection and screen mapping use these sizes, so they must follow every
    // resize.
    camera.width = getWidth();
    camera.height = getHeight();

    legend_button.setBounds (50, getHeight() - 100, 50, 50);
    // Three columns of 60-pixel buttons, 65 pixels apart, keep a fixed distance from the right
    // edge. The view buttons form a cross of FRONT, LEFT/TOP/RIGHT and BACK.
    const int left = getWidth() - 240, middle = getWidth() - 175, right = getWidth() - 110;
    constexpr int top = 50, centre = 115, bottom = 180, size = 60;
    front_button.setBounds (middle, top, size, size);
    left_button.setBounds (left, centre, size, size);
    top_button.setBounds (middle, centre, size, size);
    right_button.setBounds (right, centre, size, size);
    three_dee_button.setBounds (left, bottom, size, size);
    back_button.setBounds (middle, bottom, size, size);
    auto_z_button.setBounds (right, bottom, size, size);
}

void SceneEditor::buttonClicked (juce::Button* button)
{
    // Besides clicks, the constructor and restore_settings switch buttons with notification,
    // on the thread that builds the editor while it holds the message-manager lock.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    const auto turn_to = [this] (double rx, double ry)
    {
        // Only the targets change. The timer then moves the current angles toward them over
        // several ticks.
        kx::scene::set_angle_target (camera.rx, rx);
        kx::scene::set_angle_target (camera.ry, ry);
    };

    if (button == &right_button)
        turn_to (-90.0, 0.0);
    else if (button == &front_button)
        turn_to (-180.0, 0.0);
    else if (button == &back_button)
        turn_to (0.0, 0.0);
    else if (button == &top_button)
        turn_to (0.0, -90.0);
    else if (button == &left_button)
        turn_to (90.0, 0.0);
    else if (button == &three_dee_button)
    {
        // The button flips its own state before notifying, so on is the new mode. The camera
        // animates between 3D and 2D.
        const auto on = three_dee_button.getToggleState();
        camera.three_dee.set_target (on ? 1.0 : 0.0);
        three_dee_button.setButtonText (juce::translate (on ? "3D" : "2D"));
    }
    else if (button == &legend_button)
    {
        const auto on = legend_button.getToggleState();
        // Safe-zone toggles follow the legend even though the constructor hid them. Showing the
        // legend shows them again.
        legend_hidden = ! on;
        speaker_safe_zone_toggle.setVisible (on);
        subwoofer_safe_zone_toggle.setVisible (on);
    }
    request_repaint();
}

void SceneEditor::request_repaint()
{
    // Every repaint request made in this file goes through here and is counted.
    ++repaint_count;
    repaint();
}

//==============================================================================
void SceneEditor::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (camera.rx.is_moving() || camera.ry.is_moving() || camera.three_dee.is_moving())
        request_repaint();
    // The moving test comes before advancing. The tick whose advance reaches the target has
    // therefore already requested the paint that shows the final angle.
    camera.rx.advance();
    camera.ry.advance();
    camera.three_dee.advance();

    // Without a handler there is nothing to poll, and the scene stays empty.
    if (handler == nullptr)
        return;
    poll_scene();
}

void SceneEditor::poll_scene()
{
    // The transform is read on every tick. A change in it alone also triggers a repaint.
    scene_transform = Matrix (handler->get_transform());

    // Assigning into the slots of the last poll reuses their storage.
    std::size_t count = 0;
    // The read lock covers the whole walk, so the snapshot is one consistent copy that paint can
    // use later without locking.
    handler->with_read_lock (
        [&]
        {
            handler->for_each_source (
                [&] (const Source& source)
                {
                    if (count < source_snapshot.size())
                        source_snapshot[count] = source;
                    else
                        source_snapshot.push_back (source);
                    ++count;
                    return true;
                });
        });
    // Drops slots left over from a longer previous poll. With five sources last time and three
    // now, slots 3 and 4 go.
    source_snapshot.resize (count);

    // An unchanged scene costs no repaint and no rebuilding of names.
    if (snapshot_unchanged())
        return;

    request_repaint();
    // The current copies become the baseline for the next tick's comparison.
    previous_source_snapshot = source_snapshot;
    previous_scene_transform = scene_transform;
    // Names are rebuilt only here, so display_names stays index-aligned with source_snapshot
    // between polls.
    refresh_display_names();
}

bool SceneEditor::snapshot_unchanged() const
{
    // The size is checked first because std::equal with three iterators reads as many previous
    // entries as there are current ones.
    return source_snapshot.size() == previous_source_snapshot.size() &&
           std::equal (source_snapshot.begin(), source_snapshot.end(), previous_source_snapshot.begin(), same_source) &&
           scene_transform == previous_scene_transform;
}

void SceneEditor::refresh_display_names()
{
    // Resizing keeps one name per snapshot entry, at the same index.
    display_names.resize (source_snapshot.size());
    for (std::size_t i = 0; i < source_snapshot.size(); ++i)
        display_names[i] = name_text (source_snapshot[i].name);
}

//==============================================================================
bool SceneEditor::is_source_visible (const Source& source) const
{
    // The checks run in this order. Hiding other sources shows only the own channel whatever the
    // filter says. An empty filter shows every source, and otherwise the name must contain the
    // filter in any case.
    if (! sources_toggle.getToggleState())
        return false;
    if (hide_other_sources)
        return source.channel == own_channel;
    if (filter.empty())
        return true;
    return name_text (source.name).indexOfIgnoreCase (kx::model::external_text::to_juce_string (filter)) >= 0;
}

Matrix SceneEditor::compute_projection() const
{
    // The projection depends on the scene transform of the last poll, so it changes only when a
    // poll or a camera change does.
    return camera.compute_projection (scene_transform);
}

juce::Point<double> SceneEditor::pixel_of (const Source& source) const
{
    // Positions are in scene coordinates, so the scene transform is applied after the camera
    // projection.
    return to_screen (compute_projection() * scene_transform, position_of (source));
}

double SceneEditor::hover_radius() const
{
    // The radius is 10 points converted to pixels with the display's dpi, or with 96 dpi when no
    // display matches. At 96 dpi it is about 13.3 pixels and at 144 dpi it is 20 pixels.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    const auto dpi = display != nullptr ? display->dpi : 96.0;
    return dpi * 10.0 / 72.0;
}

juce::Point<float> SceneEditor::compute_grab_offset (const Source& source, juce::Point<float> pointer) const
{
    // With the pointer at (105, 200) and the source drawn at (100, 198), the offset is (5, 2).
    // drag_source subtracts it, so the source stays under the same spot of the pointer.
    return pointer - to_float (pixel_of (source));
}

//==============================================================================
void SceneEditor::paint (juce::Graphics& g)
{
    // Layers go bottom to top: background, grid and room, then shadows and sources, then the
    // legend.
    g.fillAll (background_colour);
    const auto v = compute_projection();
    draw_floor_and_room (g, v);
    draw_sources (g, v);
    if (! legend_hidden)
        draw_legend (g);
}

void SceneEditor::draw_floor_and_room (juce::Graphics& g, const Matrix& v)
{
    // In the 2D top view the polar overlay replaces grid, axes and room.
    const auto overlay_alpha = room_enabled && camera.three_dee.current == 0.0
                                   ? juce::jlimit (0.0, 1.0, juce::jmap (camera.ry.current, -45.0, -90.0, 0.0, 1.0))
                                   : 0.0;
    // With 3D fully off and the tilt at -67.5, jmap gives 0.5, so grid and room are half faded. At
    // -30 it gives -1/3, which is clamped to 0. Any 3D share keeps the fade at 1.
    const auto fade = (float) (1.0 - overlay_alpha);
    const auto screen = camera.screen();

    const auto m = v * scene_transform;
    // The far face is picked on every paint, even when the room is fully faded. Its normal still
    // feeds the drag plane, the guides and the hover test.
    const auto far_face = pick_far_face (camera, m, getWidth(), getHeight());

    // Fully faded out in the top view: nothing to draw.
    if (fade > 0.0f)
    {
        // One-pixel lines, filled as one path: one scan of the view instead of one per line.
        grid_path.clear();
        // Twenty-one lines each way span -10 to 10. They use v without the scene transform, so the
        // grid stays fixed while the room follows the transform.
        for (int i = -10; i <= 10; ++i)
        {
            grid_path.addLineSegment (
                kx::scene::project_segment_to_screen (v, screen, Vector (i, 0, -10), Vector (i, 0, 10)), 1.0f);
            grid_path.addLineSegment (
                kx::scene::project_segment_to_screen (v, screen, Vector (-10, 0, i), Vector (10, 0, i)), 1.0f);
        }
        g.setColour (grid_colour.withAlpha (fade));
        g.fillPath (grid_path);
        draw_axes (g, v, fade);

        g.setColour (room_colour.withAlpha (fade));
        for (const auto& face : room_faces)
            g.strokePath (kx::scene::quad_path (m, screen, face[0], face[1], face[2], face[3]),
                          juce::PathStrokeType (1.0f));

        const auto& c = far_face.corners;
        // The far face is drawn again in a brighter colour over the plain room outline, but only
        // once the room is enabled.
        if (room_enabled)
        {
            g.setColour (far_face_colour.withAlpha (fade));
            g.strokePath (kx::scene::quad_path (m, screen, c[0], c[1], c[2], c[3]), juce::PathStrokeType (1.0f));
        }
    }
    // Updated on every paint, so a drag moves sources in the plane of the face currently shown.
    drag_plane_normal = far_face.normal;

    if (handler != nullptr && room_enabled)
        draw_hover_guides (g, m, far_face.corners, far_face.normal, far_face.score, fade);

    // The overlay is drawn only when 3D is fully off. At an overlay alpha near zero it draws
    // nothing.
    if (camera.three_dee.current == 0.0)
        draw_floor_overlay (g, m, (float) overlay_alpha);
}

void SceneEditor::draw_axes (juce::Graphics& g, const Matrix& v, float fade)
{
    struct Axis
    {
        Vector end, label_at;
        juce::Colour colour;
        const char* label;
    };
    // Each axis ends 5 units from the origin and has its label half a unit further on. Z points
    // along -z.
    static const std::array<Axis, 3> axes {
        { { Vector (5, 0, 0), Vector (5.5, 0, 0), juce::Colour (0xffe93356), "X" },
          { Vector (0, 5, 0), Vector (0, 5.5, 0), juce::Colour (0xff2bc27c), "Y" },
          { Vector (0, 0, -5), Vector (0, 0, -5.5), juce::Colour (0xff4e7ba6), "Z" } }
    };

    const auto screen = camera.screen();
    for (const auto& axis : axes)
    {
        const auto end = to_float (to_screen (v, axis.end));
        const auto label_at = to_float (to_screen (v, axis.label_at));
        // The font size is twice the on-screen gap between the arrow tip and the label point,
        // clamped to 10–30. An 8-pixel gap gives 16.
        const auto size = juce::jlimit (10.0f, 30.0f, 2.0f * end.getDistanceFrom (label_at));
        g.setFont (size);
        g.setColour (axis.colour.withAlpha (fade));
        // The arrow's line is 2 pixels thick and its head 10 wide and 20 long. It is projected
        // through v like the grid, without the scene transform.
        g.drawArrow (kx::scene::project_segment_to_screen (v, screen, Vector (0, 0, 0), axis.end), 2.0f, 10.0f, 20.0f);
        const auto box = juce::Rectangle<float> (size, size).withCentre (label_at).toNearestInt();
        g.drawFittedText (axis.label, box, juce::Justification::centred, 1, 0.2f);
    }
}

void SceneEditor::draw_hover_guides (
    juce::Graphics& g, const Matrix& m, std::array<Vector, 4> corners, const Vector& normal, double best, float fade)
{
    // corners arrives by value. The shifts below change only this copy, never the far face that
    // the caller drew.
    const auto screen = camera.screen();
    // Positions from the snapshot, not through the table's pointers: paint holds no lock,
    // and a host thread may be loading the own source meanwhile.
    for (const auto& source : source_snapshot)
    {
        if (! Scene_editor_handler::is_valid_channel (source.channel))
            continue;
        // Only valid channels reach this line, so the index stays inside the table. A negative
        // slot means no pointer hovers that source.
        const auto pointer = handler->hovered_slot_of_channel[static_cast<std::size_t> (source.channel)];
        // A hovered source that the renderer moved out of sight has no guide.
        if (pointer < 0 || pointer >= guide_pointers || ! is_drawn (source, m))
            continue;

        // The far face, moved along its normal until it passes through the source.
        const auto position = position_of (source);
        // Each offset is measured from the face's current position, so earlier shifts do not add
        // up. If the far face is at x = 1 with normal (1,0,0) and the source is at x = 0.25, the
        // offset is -0.75 and the corners move to x = 0.25.
        const auto offset = glm::dot (normal, position) - glm::dot (normal, corners[0]);
        for (auto& corner : corners)
            corner += offset * normal;

        const auto outline = kx::scene::quad_path (m, screen, corners[0], corners[1], corners[2], corners[3]);
        if (shows_on_screen (outline.getBounds().expanded (1.0f)))
        {
            g.setColour (far_face_colour.withAlpha (fade));
            g.strokePath (outline, juce::PathStrokeType (1.0f));
            // The fill is fully transparent when the face points straight away from the camera
            // (best = 1). At best = 0.5 its alpha is 0.075.
            g.setColour (juce::Colours::white.withAlpha ((float) ((1.0 - best) * 0.15)));
            g.fillPath (outline);
        }

        // A vertical line drops from the source to the floor at y = 0, straight below it. Unlike
        // the face, it is drawn without the fade.
        const auto to_floor =
            kx::scene::project_segment_to_screen (m, screen, position, Vector (position.x, 0.0, position.z));
        if (shows_on_screen (juce::Rectangle<float> (to_floor.getStart(), to_floor.getEnd()).expanded (1.0f)))
        {
            g.setColour (room_colour);
            g.drawLine (to_floor, 1.0f);
        }
    }
}

void SceneEditor::draw_floor_overlay (juce::Graphics& g, const Matrix& m, float alpha)
{
    // Maps a point on the floor plane to a screen pixel through the full transform.
    const auto corner = [&] (double x, double z) { return to_float (to_screen (m, Vector (x, 0.0, z))); };
    const auto box = floor_overlay.box.toFloat();
    // Three corner pairs fix an affine map. The box's top-left, top-right and bottom-right corners
    // go to the floor corners (-1,-1), (1,-1) and (1,1).
    const auto onto_floor = juce::AffineTransform::fromTargetPoints (box.getTopLeft(),
                                                                     corner (-1.0, -1.0),
                                                                     box.getTopRight(),
                                                                     corner (1.0, -1.0),
                                                                     box.getBottomRight(),
                                                                     corner (1.0, 1.0));
    // The saved state undoes the added transform on every return, including the early one.
    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (onto_floor);
    if (alpha < 0.001f)
        return;
    for (const auto& shape : floor_overlay.shapes)
    {
        g.setColour (shape.colour.withMultipliedAlpha (alpha));
        if (shape.stroke)
            g.strokePath (shape.path, shape.stroke_type, shape.transform);
        else
            g.fillPath (shape.path, shape.transform);
    }
}

void SceneEditor::build_floor_overlay()
{
    // The unit circle becomes radius 500 around (500, 500) in box units.
    const auto unit_circle_to_box = juce::AffineTransform::scale (500.0f).translated (500.0f, 500.0f);
    // Overlay strokes are 1 unit wide, with mitered joins and butt ends.
    const juce::PathStrokeType thin (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    const auto rings = [] (std::initializer_list<float> radii)
    {
        juce::Path path;
        for (const auto r : radii)
            path.addEllipse (-r, -r, 2.0f * r, 2.0f * r);
        return path;
    };

    juce::Path spokes;
    // Each pass adds a spoke from radius 1/6 out to 1, then rotates the whole path by 45°. After
    // eight passes the eight spokes are 45° apart and a full turn has been applied.
    for (int i = 0; i < 8; ++i)
    {
        spokes.startNewSubPath (0.0f, 1.0f / 6.0f);
        spokes.lineTo (0.0f, 1.0f);
        spokes.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi / 4.0f));
    }

    // Degree labels clockwise from the bottom (180°), upright, 522 box units from the centre.
    juce::Path labels;
    // Rotating (522, 0) by a quarter turn puts the first label straight below the centre, because
    // screen y points down. Each later quarter-pi rotation moves the next label clockwise.
    auto placement = juce::AffineTransform::translation (522.0f, 0.0f).rotated (juce::MathConstants<float>::halfPi);
    for (const auto angle : { -180, -135, -90, -45, 0, 45, 90, 135 })
    {
        // -180 is shown as 180, so the bottom label reads the same as a turn of 180 would.
        const auto text = juce::String (angle == -180 ? 180 : angle) + juce::String::fromUTF8 ("\xc2\xb0");
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (juce::Font (22.0f), text, 0.0f, 0.0f);
        juce::Path label;
        glyphs.createPath (label);
        const auto bounds = label.getBounds();
        const auto at = juce::Point<float>().transformedBy (placement);
        // Each label is moved so that the centre of its glyph bounds sits on the placement point.
        label.applyTransform (
            juce::AffineTransform::translation (at.x - bounds.getCentreX(), at.y - bounds.getCentreY()));
        labels.addPath (label);
        placement = placement.rotated (juce::MathConstants<float>::pi / 4.0f);
    }

    const auto to_centre = juce::AffineTransform::translation (500.0f, 500.0f);
    // There are two ring sets at alternating sixths of the radius, with different alphas, plus the
    // spokes. The labels appear twice: first a dark 4-unit stroke as a halo, then the white fill
    // over it.
    floor_overlay.shapes = {
        { rings ({ 2.0f / 6.0f, 4.0f / 6.0f, 1.0f }),
          juce::Colours::white.withAlpha (0.4f),
          true,
          thin,
          unit_circle_to_box },
        { rings ({ 1.0f / 6.0f, 3.0f / 6.0f, 5.0f / 6.0f }),
          juce::Colours::white.withAlpha (0.6f),
          true,
          thin,
          unit_circle_to_box },
        { spokes, juce::Colours::white.withAlpha (0.6f), true, thin, unit_circle_to_box },
        { labels, juce::Colour (0xff242424).withAlpha (0.8f), true, juce::PathStrokeType (4.0f), to_centre },
        { labels, juce::Colours::white.withAlpha (0.8f), false, thin, to_centre },
    };

    // Stroked once here in box units, so that a paint only fills.
    for (auto& shape : floor_overlay.shapes)
    {
        // Fills are already in final form and are skipped.
        if (! shape.stroke)
            continue;
        juce::Path outline;
        shape.stroke_type.createStrokedPath (outline, shape.path, shape.transform);
        // The stroked outline already contains the shape's transform, so the replacement gets the
        // identity transform and becomes a fill.
        shape = { outline, shape.colour, false, shape.stroke_type, {} };
    }
}

//==============================================================================
void SceneEditor::draw_sources (juce::Graphics& g, const Matrix& v)
{
    // Sources are skipped when there is no handler or the SOURCES toggle is off, but the room
    // above is still drawn.
    if (handler == nullptr || ! sources_toggle.getToggleState())
        return;

    const auto m = v * scene_transform;
    // The inverse lets draw_shadow turn a circle's pixel radius into scene units.
    const auto inverse = glm::inverse (m);
    // The marker list is rebuilt on every paint and keeps its storage between paints.
    markers.clear();
    for (std::size_t i = 0; i < source_snapshot.size(); ++i)
    {
        const auto& source = source_snapshot[i];
        if (! Scene_editor_handler::is_valid_channel (source.channel) || ! is_source_visible (source))
            continue;

        const auto hovered = handler->is_hovered (source.channel);
        auto marker = place_marker (source, m);
        // A hovered source is brightened and fully opaque. Others keep their own colour at 75%
        // alpha.
        marker.colour = juce::Colour::fromFloatRGBA (
                            (float) source.colour.red, (float) source.colour.green, (float) source.colour.blue, 1.0f)
                            .brighter (hovered ? 0.4f : 0.0f)
                            .withAlpha (hovered ? 1.0f : 0.75f);
        // The pointer refers into display_names. That list changes only in poll_scene on the
        // message thread, never during a paint. A missing name leaves the pointer null, and then
        // no name is drawn.
        marker.name = i < display_names.size() ? &display_names[i] : nullptr;
        // Every shadow lies under every circle.
        draw_shadow (g, m, inverse, source, marker);
        markers.push_back (marker);
    }

    // Far to near; equal depths keep the snapshot order.
    std::stable_sort (markers.begin(),
                      markers.end(),
                      [] (const SourceMarker& a, const SourceMarker& b) { return a.depth > b.depth; });
    // After a stable sort on descending depth, depths 0.9, 0.2, 0.9 come out as the first 0.9, the
    // second 0.9, then 0.2. Nearer circles are therefore painted over farther ones.
    for (const auto& marker : markers)
        if (marker.depth >= -1.0) // nearer than the near plane or behind the camera
            draw_marker (g, marker);
}

SceneEditor::SourceMarker SceneEditor::place_marker (const Source& source, const Matrix& m) const
{
    // Projects into device coordinates. x and y become the marker's pixel and z its depth.
    const auto q = kx::scene::project_point (m, position_of (source));
    const auto pixel = camera.device_to_screen (q);
    SourceMarker marker;
    marker.x = pixel.x;
    marker.y = pixel.y;
    marker.depth = q.z;
    // Gain 0 gives a 1-pixel radius and gain 1 a 10-pixel radius.
    marker.radius = (float) source.gain * 9.0f + 1.0f;
    marker.outline = outline_of (source);
    return marker;
}

float SceneEditor::outline_of (const Source& source) const
{
    // The own source's thick outline wins over the thinner outline of a dragged source.
    if (source.channel == own_channel)
        return 4.0f;
    return handler != nullptr && handler->is_dragged (source.channel) ? 2.0f : 0.0f;
}

bool SceneEditor::shows_on_screen (const juce::Rectangle<float>& bounds) const
{
    return kx::scene::is_drawable (bounds, getLocalBounds().toFloat());
}

bool SceneEditor::is_circle_drawn (const SourceMarker& marker) const
{
    // The reach is the diameter plus the outline: radius 10 with outline 2 gives a 22-pixel square
    // around the centre.
    const auto reach = 2.0f * std::abs (marker.radius) + marker.outline;
    return marker.depth >= -1.0 &&
           shows_on_screen (juce::Rectangle<float> (reach, reach).withCentre ({ (float) marker.x, (float) marker.y }));
}

bool SceneEditor::is_drawn (const Source& source, const Matrix& m) const
{
    // Repeats the tests that decide painting. Hover, selection and drag can therefore only pick a
    // source whose circle is actually on screen.
    return handler != nullptr && Scene_editor_handler::is_valid_channel (source.channel) &&
           is_source_visible (source) && is_circle_drawn (place_marker (source, m));
}

void SceneEditor::draw_shadow (
    juce::Graphics& g, const Matrix& m, const Matrix& inverse, const Source& source, const SourceMarker& marker)
{
    const juce::Point<float> pixel ((float) marker.x, (float) marker.y);
    // The circle's radius in scene units at the source's depth.
    const auto r = glm::length (camera.unproject (inverse, pixel.x + marker.radius, pixel.y, marker.depth) -
                                camera.unproject (inverse, pixel.x, pixel.y, marker.depth));
    // The shadow grows with height: at y = 0 it matches the circle, and at y = 1 it is twice as
    // wide. With r = 0.05 and y = 0.5, s is 0.075.
    const auto s = r * (1.0 + source.position.y);
    const auto x = source.position.x, z = source.position.z;
    const auto floor_pixel = [&] (double px, double pz) { return to_float (to_screen (m, Vector (px, 0.0, pz))); };

    // The ellipse bounds are snapped to whole units before the three-point map sends them onto the
    // floor square of half-width s around the source.
    const auto bounds = shadow_ellipse.getBounds().toNearestInt().toFloat();
    const auto onto_floor = juce::AffineTransform::fromTargetPoints (bounds.getTopLeft(),
                                                                     floor_pixel (x - s, z - s),
                                                                     bounds.getTopRight(),
                                                                     floor_pixel (x + s, z - s),
                                                                     bounds.getBottomRight(),
                                                                     floor_pixel (x + s, z + s));
    // A shadow is a small patch under its circle. One larger than the view belongs to a
    // source far above the floor or behind the camera, and would darken everything.
    const auto area = shadow_ellipse.getBoundsTransformed (onto_floor);
    if (! shows_on_screen (area) || area.getWidth() > (float) getWidth() || area.getHeight() > (float) getHeight())
        return;
    // Drawing goes through marker_images with black at 20% alpha.
    marker_images.draw_filled (g, shadow_ellipse, onto_floor, juce::Colours::black.withAlpha (0.2f));
}

void SceneEditor::draw_marker (juce::Graphics& g, const SourceMarker& marker)
{
    const auto x = (float) marker.x;
    const auto y = (float) marker.y;
    // The ring colour is the marker colour brightened by 0.4. The name uses the same colour.
    const auto ring_colour = marker.colour.brighter (0.4f);
    // The circle and the name are tested separately, so a name can still show when its circle lies
    // just off screen.
    if (is_circle_drawn (marker))
        marker_images.draw_circle (g, { x, y }, marker.radius, marker.outline, marker.colour, ring_colour);

    // The name hangs below the centre, from a whole pixel; checked before the conversion,
    // which a far-away position would overflow.
    const juce::Rectangle<float> name_area (std::trunc (x) - 50.0f, std::trunc (y) + 10.0f, 100.0f, 50.0f);
    if (marker.name == nullptr || ! shows_on_screen (name_area))
        return;
    marker_images.draw_name (g, *marker.name, { (int) x, (int) y }, ring_colour);
}

// Draws fixed legend rows in legend_area's bounds, one after another from the top.
void SceneEditor::draw_legend (juce::Graphics& g)
{
    struct Entry
    {
        const char* text;
        juce::Colour colour;
    };
    static const std::array<Entry, 6> entries { { { "SPEAKER", juce::Colours::white },
                                                  { "SUBWOOFER", juce::Colour (0xff4e7ba6) },
                                                  { "ORIGIN (0|0|0)", juce::Colour (0xff1cb2af) },
                                                  { "REFERENCE POINT", juce::Colour (0xffe63659) },
                                                  { "EXTRUDED SPEAKER", juce::Colour (0xff6b7b80) },
                                                  { "BORDER SPEAKER", juce::Colour (0xffb2c02f) } } };
    g.setFont (18.75f);
    auto area = legend_area.getBounds();
    for (const auto& entry : entries)
    {
        // Each row is 25 pixels tall, so the six rows take 150 of the area's 255 pixels.
        auto row = area.removeFromTop (25);
        auto swatch = row.removeFromLeft (18);
        g.setColour (entry.colour);
        g.fillEllipse (juce::Rectangle<float> (18.0f, 18.0f).withCentre (swatch.toFloat().getCentre()));
        row.removeFromLeft (10);
        g.setColour (juce::Colours::white);
        g.drawFittedText (juce::translate (entry.text), row, juce::Justification::centredLeft, 1, 0.3f);
    }
}

//==============================================================================
void SceneEditor::mouseMove (const juce::MouseEvent& e)
{
    // Each mouse callback passes the input source's index and touch flag, so mice and each finger
    // keep separate hover, selection and drag slots.
    pointer_moved (e, { e.source.getIndex(), e.source.isTouch() });
}

void SceneEditor::mouseDown (const juce::MouseEvent& e)
{
    pointer_down (e, { e.source.getIndex(), e.source.isTouch() });
}

void SceneEditor::mouseDrag (const juce::MouseEvent& e)
{
    pointer_dragged (e, { e.source.getIndex(), e.source.isTouch() });
}

void SceneEditor::mouseUp (const juce::MouseEvent& e)
{
    pointer_up (e, { e.source.getIndex(), e.source.isTouch() });
}

void SceneEditor::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The wheel adds its delta to the zoom, while a pinch multiplies it. Both are clamped to the
    // camera's zoom range.
    camera.zoom = kx::scene::clamp_zoom (camera.zoom + wheel.deltaY);
    request_repaint();
}

void SceneEditor::mouseMagnify (const juce::MouseEvent&, float scale)
{
    camera.zoom = kx::scene::clamp_zoom (camera.zoom * scale);
    request_repaint();
}

void SceneEditor::pointer_moved (const juce::MouseEvent& e, Pointer pointer)
{
    // Hovering changes the handler's tables, so it runs under the write lock and only once the
    // room is enabled.
    JUCE_ASSERT_MESSAGE_THREAD
    if (handler != nullptr && room_enabled)
        handler->with_write_lock ([&] { update_hover (e, pointer.index); });
}

void SceneEditor::update_hover (const juce::MouseEvent& e, int pointer)
{
    // hover_order is rebuilt on every move. Its pointers refer into the handler's sources and are
    // valid only while the lock is held.
    hover_order.clear();
    handler->for_each_source (
        [this] (const Source& source)
        {
            // The handler's tables take the scene's own, mutable sources.
            hover_order.push_back (const_cast<Source*> (&source));
            return true;
        });
    // Stable, so that among equal layers the later source in the walk wins however many
    // sources there are.
    std::stable_sort (hover_order.begin(),
                      hover_order.end(),
                      [this] (const Source* a, const Source* b)
                      { return draw_layer (*handler, *a) < draw_layer (*handler, *b); });

    const auto m = compute_projection() * scene_transform;
    // The radius is measured once per move, because it asks the desktop for the display.
    const auto radius = hover_radius();
    const juce::Point<float> mouse ((float) e.x, (float) e.y);
    // Walked from the lowest layer to the highest, so a later hit replaces an earlier one and this
    // pointer ends up on the top-most source under it.
    for (auto* source : hover_order)
    {
        // A source that cannot be drawn cannot be hovered. If it was hovered, that hover is
        // dropped.
        if (! is_drawn (*source, m))
        {
            // Moved out of sight since it was hovered.
            if (handler->hovered_source (pointer) == source)
            {
                request_repaint();
                handler->remove_hovered (pointer);
                setMouseCursor (juce::MouseCursor::NormalCursor);
            }
            continue;
        }

        const auto pixel = to_float (to_screen (m, position_of (*source)));
        // Hit testing uses the circle's centre pixel and the dpi-based radius, not the circle's
        // drawn size.
        if (kx::scene::is_within_radius (pixel, mouse, radius))
        {
            // A source already hovered, by this pointer or another, is left as it is. Two fingers
            // therefore never share one source.
            if (handler->is_hovered (source->channel))
                continue;
            // A pointer hovers at most one source, so its old hover is released first.
            if (handler->hovered_source (pointer) != nullptr)
            {
                request_repaint();
                handler->remove_hovered (pointer);
            }
            handler->add_hovered (source, pointer);
            request_repaint();
            setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        }
        else if (handler->hovered_source (pointer) == source)
        {
            request_repaint();
            handler->remove_hovered (pointer);
            setMouseCursor (juce::MouseCursor::NormalCursor);
        }
    }
}

void SceneEditor::pointer_down (const juce::MouseEvent& e, Pointer pointer)
{
    JUCE_ASSERT_MESSAGE_THREAD
    last_mouse_positions[pointer.index] = truncated (e.position);
    if (handler == nullptr || ! room_enabled)
        return;

    handler->with_write_lock (
        [&]
        {
            // The selection follows whatever this pointer hovered last.
            auto* hovered = handler->hovered_source (pointer.index);
            // A press always releases this pointer's old selection, even if the press lands on
            // nothing.
            if (handler->selected_source (pointer.index) != nullptr)
            {
                request_repaint();
                handler->remove_selected (pointer.index);
            }
            if (hovered == nullptr || ! is_drawn (*hovered, compute_projection() * scene_transform))
                return;
            // A source already selected by another pointer is not taken over. The test below then
            // fails and no grab offset is set.
            if (! handler->is_selected (hovered->channel))
                handler->add_selected (hovered, pointer.index);
            if (handler->selected_source (pointer.index) == hovered)
            {
                grab_offset = compute_grab_offset (*hovered, { (float) e.x, (float) e.y });
                request_repaint();
            }
        });
}

void SceneEditor::pointer_dragged (const juce::MouseEvent& e, Pointer pointer)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto position = truncated (e.position);

    // A pointer that hovers no source is a gesture pointer: one rotates, two or more pinch.
    if (handler == nullptr || handler->hovered_source (pointer.index) == nullptr)
    {
        // A gesture pointer's first drag event records the zoom and the pinch distance that a
        // pinch scales from.
        if (touch_positions.count (pointer.index) == 0)
        {
            touch_positions[pointer.index] = position;
            pinch_start_zoom = camera.zoom;
            pinch_start_distance = pinch_distance();
        }
        // Updated on every drag event, so pinch_distance measures the current spread.
        touch_positions[pointer.index] = position;
    }

    // The source drag runs before the zoom and rotation choice below, so a drag that begins on
    // this event already blocks rotation.
    if (handler != nullptr && room_enabled)
        handler->with_write_lock ([&] { drag_source (e, pointer.index); });

    // With a start zoom of 1.5 and the distance going from 100 to 150, the new zoom is 2.25 before
    // clamping.
    if (touch_positions.size() >= 2)
    {
        // Fingers that start on one spot give no scale to zoom by.
        if (pinch_start_distance > 0.0)
            camera.zoom = kx::scene::clamp_zoom (pinch_distance() * pinch_start_zoom / pinch_start_distance);
        request_repaint();
    }
    else if (! (handler != nullptr && room_enabled && handler->dragged_source (pointer.index) != nullptr))
    {
        // Rotation happens only with a single gesture pointer, or with a pointer that is not
        // dragging a source.
        rotate_by_drag (e, pointer.index);
    }

    // This comes after rotate_by_drag, which needs the previous position to compute its delta.
    last_mouse_positions[pointer.index] = position;
}

void SceneEditor::rotate_by_drag (const juce::MouseEvent& e, int pointer)
{
    // Uses the position from the last press or drag event of this pointer.
    const auto last = last_mouse_positions[pointer].toFloat();
    const auto dx = (double) (e.position.x - last.x);
    const auto dy = (double) (e.position.y - last.y);
    // A drag across the whole width turns the room by half a turn.
    camera.rx.set_current_and_target (std::fmod (camera.rx.current + dx * 180.0 / getWidth(), 360.0));
    camera.ry.set_current_and_target (
        juce::jlimit (kx::scene::min_tilt, kx::scene::max_tilt, camera.ry.current - dy * 180.0 / getHeight()));
    request_repaint();
}

void SceneEditor::drag_source (const juce::MouseEvent& e, int pointer)
{
    // Only a source that this pointer selected on press can be dragged.
    auto* selected = handler->selected_source (pointer);
    if (selected == nullptr)
        return;

    const auto m = compute_projection() * scene_transform;
    if (handler->dragged_source (pointer) == nullptr)
    {
        // The drag starts on the first drag event, and only if the selected source is still drawn.
        if (! is_drawn (*selected, m))
            return;
        // begin_drag runs once per drag. Later events find the dragged source and go straight to
        // moving it.
        handler->begin_drag (selected, pointer);
        request_repaint();
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    }

    auto* dragged = handler->dragged_source (pointer);
    if (dragged == nullptr)
        return;

    // Before the first paint no face has been chosen yet.
    if (drag_plane_normal == Vector (0.0))
        drag_plane_normal = pick_far_face (camera, m, getWidth(), getHeight()).normal;

    // The source keeps its offset from the pointer.
    const juce::Point<float> at ((float) e.x - grab_offset.x, (float) e.y - grab_offset.y);
    // drag_target gets the source's current position, the ray through the offset-corrected pixel,
    // the far face's normal and the AUTO Z state.
    const auto target = kx::scene::drag_target (
        position_of (*dragged), camera.ray_through (m, at), drag_plane_normal, auto_z_button.getToggleState());

    Scene_editor_handler::Position position;
    position.x = target.x;
    position.y = target.y;
    position.z = target.z;
    // The new position goes through the handler under the caller's write lock.
    handler->drag (dragged, position, pointer);
}

void SceneEditor::pointer_up (const juce::MouseEvent&, Pointer pointer)
{
    // Only gesture pointers were recorded in touch_positions, so only a pointer that hovers
    // nothing is removed there.
    JUCE_ASSERT_MESSAGE_THREAD
    if (handler == nullptr || handler->hovered_source (pointer.index) == nullptr)
        touch_positions.erase (pointer.index);
    if (handler == nullptr || ! room_enabled)
        return;

    handler->with_write_lock (
        [&]
        {
            if (handler->dragged_source (pointer.index) != nullptr)
            {
                request_repaint();
                handler->end_drag (pointer.index);
                // The pointer is still over the source it dragged, so it keeps the hand cursor.
                setMouseCursor (juce::MouseCursor::DraggingHandCursor);
            }
            // A lifted finger leaves nothing behind; a mouse keeps its hover and selection.
            if (pointer.is_touch)
                release_touch_selections();
        });
}

void SceneEditor::release_touch_selections()
{
    for (int i = 0; i < guide_pointers; ++i)
    {
        // Releases every selection and hover in the walked slots, whichever pointer owns it,
        // unless that source is being dragged. Drags by other fingers keep their state.
        if (const auto* selected = handler->selected_source (i);
            selected != nullptr && ! handler->is_dragged (selected->channel))
        {
            request_repaint();
            handler->remove_selected (i);
        }
        if (const auto* hovered = handler->hovered_source (i);
            hovered != nullptr && ! handler->is_dragged (hovered->channel))
        {
            request_repaint();
            handler->remove_hovered (i);
        }
    }
}
