/*
 * Builds the look-and-feel's vector paths in code. Each public function returns a new juce::Path
 * in its own fixed coordinate frame, and the caller scales it to where it is drawn. The combo-box
 * arrow joins two rounded triangles. Each title-bar button edge is one contour out along one y and
 * a second contour back along a y one unit lower, closed into a thin band. The symbols are line
 * segments in a unit square, except the restore symbol, whose outline is stroked in a larger
 * frame.
 */
#include "UI/LookAndFeelShapes.h"

namespace zorv::ui::shapes
{
namespace
{
constexpr float arrow_left = 10.3f;
constexpr float arrow_right = 30.7f;
constexpr float arrow_corner = 1.5f;

// Rounding with radius arrow_corner (1.5) cuts each corner back along both of its edges, so the
// tips stop a little short of the given points.
juce::Path rounded_triangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c)
{
    juce::Path triangle;
    triangle.addTriangle (a, b, c);
    return triangle.createPathWithRoundedCorners (arrow_corner);
}

// A rounded horizontal line across the frame: the top or bottom contour of a rounded rectangle
// whose corners bend towards corner_y.
void add_rounded_contour (juce::Path& path, float line_y, float corner_y, bool start_new)
{
    // Width 20 and radius 2 match the frame and corner of window_button_body, so the edge slivers
    // line up with the body's rounded rectangle.
    constexpr float width = 20.0f;
    constexpr float radius = 2.0f;
    // With start_new the contour begins its own sub-path; otherwise it continues the current one
    // with a straight line to its first corner.
    if (start_new)
        path.startNewSubPath (0.0f, corner_y);
    else
        path.lineTo (0.0f, corner_y);
    // Each corner is a quadratic curve whose control point is the sharp corner, which approximates
    // the rounded rectangle's arc.
    path.quadraticTo (0.0f, line_y, radius, line_y);
    path.lineTo (width - radius, line_y);
    path.quadraticTo (width, line_y, width, corner_y);
}

// The same contour, drawn from right to left.
void add_rounded_contour_backwards (juce::Path& path, float line_y, float corner_y)
{
    constexpr float width = 20.0f;
    constexpr float radius = 2.0f;
    // Called after add_rounded_contour, this line joins the outbound contour's right end to the
    // return contour's corner, so closing the path leaves a band between the two lines.
    path.lineTo (width, corner_y);
    path.quadraticTo (width, line_y, width - radius, line_y);
    path.lineTo (radius, line_y);
    path.quadraticTo (0.0f, line_y, 0.0f, corner_y);
}
} // namespace

juce::Path combo_box_arrow()
{
    // Centre x = (10.3 + 30.7) / 2 = 20.5, so both tips sit on one vertical line, and the gap from
    // y 22 to y 25 keeps the two triangles apart.
    const auto centre_x = (arrow_left + arrow_right) / 2.0f;
    auto arrow = rounded_triangle ({ arrow_left, 22.0f }, { centre_x, 5.6f }, { arrow_right, 22.0f });
    arrow.addPath (rounded_triangle ({ arrow_left, 25.0f }, { arrow_right, 25.0f }, { centre_x, 41.4f }));
    return arrow;
}

juce::Path window_button_body()
{
    juce::Path body;
    body.addRoundedRectangle (0.0f, 1.0f, 20.0f, 19.0f, 2.0f);
    return body;
}

juce::Path window_button_upper_edge()
{
    juce::Path edge;
    // Out along y 0 with corners bending down to y 2, then back along y 1 with corners at y 3:
    // once closed, a band one unit thick that follows the corners down.
    add_rounded_contour (edge, 0.0f, 2.0f, true);
    add_rounded_contour_backwards (edge, 1.0f, 3.0f);
    edge.closeSubPath();
    return edge;
}

juce::Path window_button_lower_edge()
{
    juce::Path edge;
    // Mirrors the upper edge: out along y 20 with corners rising to y 18, then back along y 21
    // with corners at y 19.
    add_rounded_contour (edge, 20.0f, 18.0f, true);
    add_rounded_contour_backwards (edge, 21.0f, 19.0f);
    edge.closeSubPath();
    return edge;
}

juce::Path close_symbol()
{
    juce::Path symbol;
    // Each segment is 0.35 thick within the unit square, so the ends of the cross reach slightly
    // past its edges.
    symbol.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.35f);
    symbol.addLineSegment ({ 1.0f, 0.0f, 0.0f, 1.0f }, 0.35f);
    return symbol;
}

juce::Path minimise_symbol()
{
    juce::Path symbol;
    symbol.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, 0.25f);
    return symbol;
}

juce::Path maximise_symbol()
{
    juce::Path symbol;
    symbol.addLineSegment ({ 0.5f, 0.0f, 0.5f, 1.0f }, 0.25f);
    symbol.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, 0.25f);
    return symbol;
}

juce::Path restore_symbol()
{
    juce::Path outline;
    // The outline traces the back window on three sides and leaves open the part that the square
    // at (45, 45) covers, so the two shapes overlap without crossing lines.
    outline.startNewSubPath (45.0f, 100.0f);
    outline.lineTo (0.0f, 100.0f);
    outline.lineTo (0.0f, 0.0f);
    outline.lineTo (100.0f, 0.0f);
    outline.lineTo (100.0f, 45.0f);
    outline.addRectangle (45.0f, 45.0f, 100.0f, 100.0f);

    juce::Path symbol;
    // createStrokedPath replaces symbol with the outline of a 30-wide stroke, so filling symbol
    // draws the lines; the stroke spreads 15 units to either side of the outline.
    juce::PathStrokeType (30.0f).createStrokedPath (symbol, outline);
    return symbol;
}
} // namespace zorv::ui::shapes
