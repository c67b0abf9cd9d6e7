/*
 * Tests for QuilloLookAndFeel: the colour table it derives from an accent colour, its typeface and
 * font-size choices, tooltip placement, alert-window and slider layout, and the painting of title
 * bars, window buttons, combo boxes, toggles, labels, tabs, file rows, call-outs and the corner
 * resizer. Most tests hold a Default_look_and_feel, under which new fonts and components go
 * through the Quillo look and feel, as the font and slider checks show. The others build an
 * instance directly and call its overrides. Painting tests render into an Image and check chosen
 * pixels or runs of bright columns, so exact geometry changes break them.
 */
#include "UI/DocumentWindowButton.h"
#include "UI/LookAndFeelShapes.h"
#include "UI/LookAndFeelTestSupport.h"
#include "UI/QuilloLookAndFeel.h"

#include <gtest/gtest.h>

#include <set>

using namespace juce;
using zorv::test::Default_look_and_feel;
using zorv::test::editor_accent;
using zorv::test::overlay_accent;

namespace
{
// One expected colour: the id passed to findColour and the exact ARGB value it must return, alpha
// in the top byte.
struct Colour_case
{
    int id;
    // Many rows share the RGB 00b8b1 and differ only in alpha. For example, 0xa800b8b1 is that
    // colour at alpha 0xa8, and 0x00000000 is fully transparent.
    uint32 argb;
};

// The editor accent's colours, one or two ids per rule of the table.
const Colour_case editor_colours[] = {
    { QuilloLookAndFeel::titleBarBackgroundColourId, 0xff2b2b2b },
    { QuilloLookAndFeel::titleBarTextColourId, 0xffffffff },
    { QuilloLookAndFeel::windowButtonShape1ColourId, 0xff1a1a1a },
    { QuilloLookAndFeel::windowButtonShape2ColourId, 0xff161616 },
    { QuilloLookAndFeel::windowButtonShape3ColourId, 0xff333333 },
    { QuilloLookAndFeel::windowButtonSymbolColourId, 0xff4e4e4e },
    { TextButton::buttonOnColourId, 0xff00b8b1 },
    { TextButton::textColourOffId, 0xff00b8b1 },
    { ComboBox::backgroundColourId, 0xff00b8b1 },
    { Slider::thumbColourId, 0xff00b8b1 },
    { Slider::trackColourId, 0xff00b8b1 },
    { TextEditor::outlineColourId, 0xff00b8b1 },
    { ComboBox::buttonColourId, 0xff00b8b1 },
    { ListBox::outlineColourId, 0xff00b8b1 },
    { 0x1000441, 0xff00b8b1 },
    { TextButton::buttonColourId, 0xa800b8b1 },
    { TextEditor::highlightColourId, 0x6600b8b1 },
    { PopupMenu::highlightedBackgroundColourId, 0x6600b8b1 },
    { DirectoryContentsDisplayComponent::highlightColourId, 0x6600b8b1 },
    { TabbedButtonBar::tabOutlineColourId, 0x8000b8b1 },
    { 0x1004504, 0x8000b8b1 },
    { Label::outlineWhenEditingColourId, 0xff48ccc7 },
    { TextEditor::backgroundColourId, 0xff252525 },
    { ResizableWindow::backgroundColourId, 0xff252525 },
    { TooltipWindow::backgroundColourId, 0xff252525 },
    { FileBrowserComponent::filenameBoxBackgroundColourId, 0xff252525 },
    { TextButton::textColourOnId, 0xffffffff },
    { Label::textColourId, 0xffffffff },
    { AlertWindow::textColourId, 0xffffffff },
    { TooltipWindow::textColourId, 0xffffffff },
    { ToggleButton::tickDisabledColourId, 0x80ffffff },
    { CaretComponent::caretColourId, 0x66ffffff },
    { ComboBox::outlineColourId, 0x00000000 },
    { ScrollBar::thumbColourId, 0x00000000 },
    { Slider::textBoxOutlineColourId, 0x00000000 },
    { AlertWindow::outlineColourId, 0x00000000 },
    { TooltipWindow::outlineColourId, 0x00000000 },
    { 0x1007000, 0x00000000 },
    { TableHeaderComponent::outlineColourId, 0x00000000 },
    { 0x1000440, 0x00000000 },
    { Slider::textBoxBackgroundColourId, 0x00252525 },
    { Slider::textBoxHighlightColourId, 0x66000000 },
    { 0x1004502, 0x66000000 },
    { Slider::backgroundColourId, 0x80000000 },
    { AlertWindow::backgroundColourId, 0xff363636 },
    { TableHeaderComponent::backgroundColourId, 0xff303030 },
    { TableHeaderComponent::textColourId, 0xffffffff },
    { Toolbar::backgroundColourId, 0x66252525 },
    { SidePanel::shadowBaseColour, 0xff1a1a1a },
    { SidePanel::dismissButtonDownColour, 0x00484848 },
    { 0x1005000, 0xffffffff },
    { 0x1005003, 0x80ffff00 },
    { 0x1005006, 0xffd3d3d3 },
    { 0x1005007, 0xff000000 },
    { 0x1005008, 0x4c000000 },
};

// Turns an ARGB value into a fixed-width hex string, so a failing EXPECT_EQ prints both colours
// readably instead of as decimal integers.
juce::String hex (uint32 argb)
{
    // Padding to 8 digits keeps a zero alpha visible. For example, 0x00252525 prints as 0x00252525
    // rather than as 0x252525, so transparent and opaque values never look alike.
    return "0x" + String::toHexString ((int) argb).paddedLeft ('0', 8);
}
} // namespace

// Checks every row of editor_colours against the look and feel built from the editor accent. The
// streamed id in hex tells which row failed.
TEST (QuilloLookAndFeelColours, EditorAccentGivesTheProductColours)
{
    const QuilloLookAndFeel laf { Colour (editor_accent) };
    for (const auto& c : editor_colours)
        EXPECT_EQ (hex (laf.findColour (c.id).getARGB()), hex (c.argb)) << "colour id " << hex ((uint32) c.id);

    // These two ids are checked against values computed with the same JUCE calls, contrasting and
    // interpolatedWith, instead of fixed numbers.
    EXPECT_EQ (laf.findColour (Toolbar::buttonMouseOverBackgroundColourId), Colour (0xff252525).contrasting (0.2f));
    EXPECT_EQ (laf.findColour (HyperlinkButton::textColourId), Colours::white.interpolatedWith (Colours::blue, 0.4f));
}

// The same rules applied to the overlay accent: the alpha bytes stay the same (0xa8, 0x66, 0x80)
// with RGB a1a1a1. The label editing outline becomes a lighter bbbbbb, and colours that do not
// depend on the accent, such as the alert background and the title bar, keep the editor's values.
TEST (QuilloLookAndFeelColours, OverlayAccentDerivesTheSameWay)
{
    const QuilloLookAndFeel laf { Colour (overlay_accent) };
    const Colour_case cases[] = {
        { TextButton::buttonOnColourId, 0xffa1a1a1 },
        { TextButton::buttonColourId, 0xa8a1a1a1 },
        { TextEditor::highlightColourId, 0x66a1a1a1 },
        { TabbedButtonBar::tabOutlineColourId, 0x80a1a1a1 },
        { Label::outlineWhenEditingColourId, 0xffbbbbbb },
        { AlertWindow::backgroundColourId, 0xff363636 },
        { QuilloLookAndFeel::titleBarBackgroundColourId, 0xff2b2b2b },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hex (laf.findColour (c.id).getARGB()), hex (c.argb)) << "colour id " << hex ((uint32) c.id);
}

// colour_table yields 136 id/colour pairs. Each id among the last 13 (indexes 123 to 135) must
// already appear among the first 123, so those entries only restate earlier ids and add none.
TEST (QuilloLookAndFeelColours, TableHas136PairsWhoseLast13Override)
{
    const auto table = QuilloLookAndFeel::colour_table (Colour (editor_accent));
    ASSERT_EQ (table.size(), 136u);

    // A set, so ids repeated within the first 123 collapse and count() answers plain membership
    // with 0 or 1.
    std::set<int> first_ids;
    for (size_t i = 0; i < 123; ++i)
        first_ids.insert (table[i].first);
    for (size_t i = 123; i < table.size(); ++i)
        EXPECT_EQ (first_ids.count (table[i].first), 1u) << "override of an id not set before: " << i;

    // Ids the table leaves alone keep the base's defaults.
    const LookAndFeel_V4 base;
    const QuilloLookAndFeel laf { Colour (editor_accent) };
    // Ids that the table never lists must give the same colour as a plain LookAndFeel_V4.
    for (const auto id : { 0x1004000, 0x1004001, 0x1006000, 0x1006004 })
        EXPECT_EQ (laf.findColour (id), base.findColour (id)) << hex ((uint32) id);
}

// state_colour with flags (true, false, false) leaves the colour unchanged. All flags false halves
// its alpha, and all true gives brighter(0.3) followed by darker(0.3), in that order.
TEST (QuilloLookAndFeelColours, ButtonStateColourAndId)
{
    const Colour c (0xff00b8b1);
    EXPECT_EQ (QuilloLookAndFeel::state_colour (c, true, false, false), c);
    EXPECT_EQ (QuilloLookAndFeel::state_colour (c, false, false, false), c.withMultipliedAlpha (0.5f));
    EXPECT_EQ (QuilloLookAndFeel::state_colour (c, true, true, true), c.brighter (0.3f).darker (0.3f));

    // button_colour_id picks buttonOnColourId for a button that does not toggle. For a toggling
    // button it picks buttonColourId while off and buttonOnColourId once the toggle state is on.
    TextButton plain, toggling;
    toggling.setClickingTogglesState (true);
    EXPECT_EQ (QuilloLookAndFeel::button_colour_id (plain), TextButton::buttonOnColourId);
    EXPECT_EQ (QuilloLookAndFeel::button_colour_id (toggling), TextButton::buttonColourId);
    toggling.setToggleState (true, dontSendNotification);
    EXPECT_EQ (QuilloLookAndFeel::button_colour_id (toggling), TextButton::buttonOnColourId);
}

//==============================================================================
TEST (QuilloLookAndFeelFonts, RequestsMapToTheEmbeddedFaces)
{
    // Every request resolves to one of the two embedded families. Italic is dropped, so only
    // Regular and Bold come back. Any other family, including DejaVu Serif, maps to Source Sans
    // Pro, and only the default monospaced name maps to Source Code Pro.
    QuilloLookAndFeel laf { Colour (editor_accent) };
    struct Case
    {
        Font font;
        const char* family;
        const char* style;
    };
    const Case cases[] = {
        { Font (16.0f), "Source Sans Pro", "Regular" },
        { Font (16.0f, Font::bold), "Source Sans Pro", "Bold" },
        { Font (16.0f, Font::italic), "Source Sans Pro", "Regular" },
        { Font (16.0f, Font::bold | Font::italic), "Source Sans Pro", "Bold" },
        { Font ("DejaVu Serif", 16.0f, Font::plain), "Source Sans Pro", "Regular" },
        { Font ("DejaVu Serif", 16.0f, Font::bold), "Source Sans Pro", "Bold" },
        { Font (Font::getDefaultMonospacedFontName(), 16.0f, Font::plain), "Source Code Pro", "Regular" },
    };
    for (const auto& c : cases)
    {
        const auto typeface = laf.getTypefaceForFont (c.font);
        // ASSERT rather than EXPECT, so a null typeface ends the test before the two dereferences
        // below.
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), c.family) << c.font.toString();
        EXPECT_EQ (typeface->getStyle(), c.style) << c.font.toString();
    }
}

// With the look and feel installed, plain Font objects created anywhere resolve to the embedded
// faces, not only fonts requested through the look and feel.
TEST (QuilloLookAndFeelFonts, DefaultLookAndFeelDrawsTextWithTheEmbeddedFaces)
{
    const Default_look_and_feel installed;
    EXPECT_EQ (Font (20.0f).getTypefacePtr()->getName(), "Source Sans Pro");
    EXPECT_EQ (Font (20.0f, Font::bold).getTypefacePtr()->getStyle(), "Bold");
}

// Font heights do not follow the caller linearly. A 30-pixel button gets 15, while a 100-pixel
// button gets 27 rather than 50. A label set to 22 is drawn at 27, so the label's own height is
// not kept.
TEST (QuilloLookAndFeelFonts, FixedSizes)
{
    QuilloLookAndFeel laf { Colour (editor_accent) };
    TextButton button;
    EXPECT_FLOAT_EQ (laf.getTextButtonFont (button, 30).getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (laf.getTextButtonFont (button, 100).getHeight(), 27.0f);
    EXPECT_FLOAT_EQ (laf.getAlertWindowTitleFont().getHeight(), 44.0f);
    EXPECT_FLOAT_EQ (laf.getAlertWindowMessageFont().getHeight(), 22.0f);
    EXPECT_FLOAT_EQ (laf.getPopupMenuFont().getHeight(), 22.0f);

    Label label;
    label.setFont (Font (22.0f));
    EXPECT_FLOAT_EQ (laf.getLabelFont (label).getHeight(), 27.0f);
}

//==============================================================================
TEST (QuilloLookAndFeelTooltips, OpenAwayFromTheNearerEdgesAndStayInside)
{
    // In a 1000 by 800 area, a point in the upper-left quadrant, (100,100), puts the tooltip's top
    // left at (124,106), 24 right and 6 below.
    QuilloLookAndFeel laf { Colour (editor_accent) };
    const Rectangle<int> area (0, 0, 1000, 800);
    const String tip ("Opens the network settings");

    const auto upper_left = laf.getTooltipBounds (tip, { 100, 100 }, area);
    EXPECT_EQ (upper_left.getPosition(), Point<int> (124, 106));
    EXPECT_GT (upper_left.getWidth(), 50);
    // One line of text gives a height strictly between 50 and 70.
    EXPECT_GT (upper_left.getHeight(), 30 + 20);
    EXPECT_LT (upper_left.getHeight(), 30 + 40);

    // At (900,700), past the centre on both axes, the same-sized tooltip flips to the left and
    // above. Its right edge is 12 pixels left of the point and its bottom edge 6 pixels above it.
    const auto lower_right = laf.getTooltipBounds (tip, { 900, 700 }, area);
    EXPECT_EQ (lower_right.getWidth(), upper_left.getWidth());
    EXPECT_EQ (lower_right.getHeight(), upper_left.getHeight());
    EXPECT_EQ (lower_right.getPosition(),
               Point<int> (900 - lower_right.getWidth() - 12, 700 - lower_right.getHeight() - 6));

    // At the centre exactly it still opens right and below.
    EXPECT_EQ (laf.getTooltipBounds (tip, { 500, 400 }, area).getPosition(), Point<int> (524, 406));

    // An area offset from the origin, with points near its corners and points far outside it. Each
    // result must lie wholly inside the area, so the bounds are clamped rather than merely
    // flipped.
    const Rectangle<int> small (200, 100, 300, 200);
    for (const auto position :
         { Point<int> (205, 105), Point<int> (495, 295), Point<int> (0, 0), Point<int> (2000, 90) })
        EXPECT_TRUE (small.contains (laf.getTooltipBounds (tip, position, small))) << position.toString();
}

// 120 repetitions of "word" make a 599-character tip. The width stays at most 550 while the height
// exceeds 150, so the text wraps onto several lines instead of widening.
TEST (QuilloLookAndFeelTooltips, LongTextsWrapAtBalancedLines)
{
    QuilloLookAndFeel laf { Colour (editor_accent) };
    const auto long_tip = String::repeatedString ("word ", 120).trim();
    const auto bounds = laf.getTooltipBounds (long_tip, { 10, 10 }, { 0, 0, 4000, 4000 });
    EXPECT_LE (bounds.getWidth(), 550);
    EXPECT_GT (bounds.getHeight(), 150);
}

// Each QuilloLookAndFeel instance holds one reference to a shared TooltipWindow. The probe's own
// reference is already counted in before, so two instances add 2 and destroying one removes 1.
TEST (QuilloLookAndFeelTooltips, EveryInstanceSharesOneWindow)
{
    const SharedResourcePointer<TooltipWindow> probe;
    const auto before = probe.getReferenceCount();
    auto* window = &probe.get();
    {
        const QuilloLookAndFeel editor { Colour (editor_accent) };
        auto overlay = std::make_unique<QuilloLookAndFeel> (Colour (overlay_accent));
        EXPECT_EQ (probe.getReferenceCount(), before + 2);
        overlay.reset();
        EXPECT_EQ (probe.getReferenceCount(), before + 1);
        // The window object stays the same while any reference remains, so the tooltip window is
        // never recreated per instance.
        EXPECT_EQ (&probe.get(), window);
    }
    EXPECT_EQ (probe.getReferenceCount(), before);
}

//==============================================================================
TEST (QuilloLookAndFeelAlerts, WindowIsEnlargedAroundJucesLayout)
{
    // The reference window comes from the LookAndFeel_V2 version, called with a qualified name so
    // the override is bypassed. The enlarged window must then be 25 pixels wider on each side and
    // 50 taller at top and bottom: x minus 25, width plus 50, y minus 50, height plus 100.
    Default_look_and_feel installed;
    auto& laf = installed.look_and_feel;

    for (const int buttons : { 1, 2, 3 })
    {
        std::unique_ptr<AlertWindow> reference (laf.LookAndFeel_V2::createAlertWindow ("Title",
                                                                                       "A message of some length.",
                                                                                       "OK",
                                                                                       "Cancel",
                                                                                       "Later",
                                                                                       MessageBoxIconType::InfoIcon,
                                                                                       buttons,
                                                                                       nullptr));
        std::unique_ptr<AlertWindow> alert (laf.createAlertWindow ("Title",
                                                                   "A message of some length.",
                                                                   "OK",
                                                                   "Cancel",
                                                                   "Later",
                                                                   MessageBoxIconType::InfoIcon,
                                                                   buttons,
                                                                   nullptr));

        const auto r = reference->getBounds();
        EXPECT_EQ (alert->getBounds(),
                   Rectangle<int> (r.getX() - 25, r.getY() - 50, r.getWidth() + 50, r.getHeight() + 100));

        int checked = 0;
        for (int i = 0; i < alert->getNumChildComponents(); ++i)
        {
            auto* button = dynamic_cast<TextButton*> (alert->getChildComponent (i));
            auto* reference_button = dynamic_cast<TextButton*> (reference->getChildComponent (i));
            // Only TextButton children are compared. Their pairing by index assumes both windows
            // add children in the same order.
            if (button == nullptr)
                continue;
            ASSERT_NE (reference_button, nullptr);
            const auto b = reference_button->getBounds();
            // Buttons move 25 right and sit 50 above the enlarged bottom. For example, with a
            // reference height of 200 and a button height of 50, y = 200 + 100 - 50 - 50 = 200,
            // and the bottom is 250 = 300 - 50.
            EXPECT_EQ (
                button->getBounds(),
                Rectangle<int> (b.getX() + 25, r.getHeight() + 100 - b.getHeight() - 50, b.getWidth(), b.getHeight()));
            EXPECT_GE (button->getWidth(), 200);
            EXPECT_EQ (button->getHeight(), 50);
            EXPECT_EQ (button->getBottom(), alert->getHeight() - 50);
            ++checked;
        }
        // Counts the TextButtons found, so an alert missing a button fails even when the ones
        // present are placed correctly.
        EXPECT_EQ (checked, buttons);
    }
}

//==============================================================================
namespace
{
// Returns the slider's first Label child, which is its text box, or nullptr when the slider has
// none.
Label* text_box_of (Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<Label*> (child))
            return label;
    return nullptr;
}
} // namespace

// For bar styles the text box normally covers the whole slider with a transparent outline. While
// editing, it becomes a 25-pixel-high strip centred vertically. A height of 60 gives y = 17, 40
// gives 7 and 300 gives 137. The 300-wide bar gets a 100-wide strip at x = 100, and the narrower
// sliders use their full width.
TEST (QuilloLookAndFeelSliders, BarTextBoxShrinksToAStripWhileEditing)
{
    Default_look_and_feel installed;
    struct Case
    {
        Slider::SliderStyle style;
        int width, height;
        Rectangle<int> while_editing;
    };
    const Case cases[] = {
        { Slider::LinearBar, 300, 60, { 100, 17, 100, 25 } },
        { Slider::LinearBar, 80, 40, { 0, 7, 80, 25 } },
        { Slider::LinearBarVertical, 60, 300, { 0, 137, 60, 25 } },
    };
    for (const auto& c : cases)
    {
        Slider slider (c.style, Slider::TextBoxBelow);
        slider.setRange (0.0, 10.0);
        slider.setSize (c.width, c.height);
        // On screen, so that the text editor can take the keyboard focus.
        slider.addToDesktop (ComponentPeer::windowIsTemporary);
        slider.setVisible (true);
        auto* box = text_box_of (slider);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getBounds(), slider.getLocalBounds());
        EXPECT_TRUE (box->findColour (Label::outlineColourId).isTransparent());

        slider.showTextBox();
        EXPECT_EQ (box->getBounds(), c.while_editing);
        // hideTextBox must bring the box back to the full slider bounds, so the shrink applies
        // only while editing.
        slider.hideTextBox (true);
        EXPECT_EQ (box->getBounds(), slider.getLocalBounds());
    }
}

// Unstyled, the text box uses a 22-pixel font with the accent as outline. The slider's fontHeight
// and fontName properties override both, but only once sendLookAndFeelChange makes the text box
// rebuild.
TEST (QuilloLookAndFeelSliders, TextBoxFontFromSliderProperties)
{
    Default_look_and_feel installed;
    Slider plain (Slider::LinearHorizontal, Slider::TextBoxRight);
    EXPECT_FLOAT_EQ (text_box_of (plain)->getFont().getHeight(), 22.0f);
    EXPECT_EQ (text_box_of (plain)->findColour (Label::outlineColourId), Colour (editor_accent));

    Slider styled (Slider::LinearHorizontal, Slider::TextBoxRight);
    styled.getProperties().set ("fontHeight", 14.0);
    styled.getProperties().set ("fontName", Font::getDefaultMonospacedFontName());
    styled.sendLookAndFeelChange();
    EXPECT_FLOAT_EQ (text_box_of (styled)->getFont().getHeight(), 14.0f);
    EXPECT_EQ (text_box_of (styled)->getFont().getTypefaceName(), Font::getDefaultMonospacedFontName());
}

// The bar fill follows the value for both orientations. At value 0 the corner shows the track at
// half alpha over the 0xff252525 background, and at value 1 it shows the full track.
TEST (QuilloLookAndFeelSliders, BarFillFollowsTheValue)
{
    Default_look_and_feel installed;
    const auto track = Colour (editor_accent);
    // The expected empty-bar colour is composited the same way it reaches the image: half-alpha
    // track laid over the opaque background.
    const auto half_track = Colour (0xff252525).overlaidWith (track.withMultipliedAlpha (0.5f));
    for (const auto style : { Slider::LinearBar, Slider::LinearBarVertical })
    {
        Slider slider (style, Slider::NoTextBox);
        slider.setRange (0.0, 1.0);
        slider.setSize (200, 200);
        for (const auto& [value, corner_filled] : { std::pair { 0.0, false }, std::pair { 1.0, true } })
        {
            slider.setValue (value);
            Image image (Image::RGB, 200, 200, true);
            Graphics g (image);
            g.fillAll (Colour (0xff252525));
            slider.paintEntireComponent (g, false);
            // The top left corner: empty part of both bar styles until the bar is full.
            const auto pixel = image.getPixelAt (3, 3);
            const auto expected = corner_filled ? track : half_track;
            // A tolerance of 2 per channel allows for rounding in alpha blending.
            EXPECT_NEAR (pixel.getRed(), expected.getRed(), 2);
            EXPECT_NEAR (pixel.getGreen(), expected.getGreen(), 2);
            EXPECT_NEAR (pixel.getBlue(), expected.getBlue(), 2);
        }
    }
}

//==============================================================================
namespace
{
// Draws only the title bar of a DocumentWindow that is never put on the desktop. The title space
// spans the whole width, no icon is passed and the title text is drawn on the left, so the tests
// below see the look and feel's own layout.
Image paint_title_bar (QuilloLookAndFeel& laf, const String& name, int width, int height)
{
    DocumentWindow window (name, Colours::black, DocumentWindow::allButtons, false);
    Image image (Image::RGB, width, height, true);
    Graphics g (image);
    laf.drawDocumentWindowTitleBar (window, g, width, height, 0, width, nullptr, true);
    return image;
}

// Runs of adjacent bright columns, merged across gaps narrower than a word space.
std::vector<Range<int>> text_runs (const std::vector<int>& columns, int max_gap)
{
    // Expects columns in ascending order. A column joins the last run when its distance from that
    // run's end is at most max_gap. For example, columns 10, 11 and 20 with max_gap 12 give one
    // run [10,21), but with max_gap 5 they give [10,12) and [20,21).
    std::vector<Range<int>> runs;
    for (const auto x : columns)
        if (! runs.empty() && x - runs.back().getEnd() <= max_gap)
            runs.back().setEnd (x + 1);
        else
            runs.push_back ({ x, x + 1 });
    return runs;
}
} // namespace

// A name with two ';' separators is drawn as three parts. The left part starts about 3 * h = 90
// pixels in, and the right part ends about 25 pixels before the right edge, at 875.
TEST (QuilloLookAndFeelTitleBar, NameSplitsIntoLeftCentreAndRightParts)
{
    Default_look_and_feel installed;
    constexpr int w = 900, h = 30;
    const auto image = paint_title_bar (installed.look_and_feel, "LEFT;MIDDLE;RIGHT", w, h);
    zorv::test::write_screenshot (image, "title_bar_three_parts");

    // A pixel away from the text shows the title bar background, 0xff2b2b2b, the same colour as
    // titleBarBackgroundColourId in the table.
    EXPECT_EQ (image.getPixelAt (5, 5), Colour (0xff2b2b2b));
    const auto runs = text_runs (zorv::test::bright_columns (image), 12);
    ASSERT_EQ (runs.size(), 3u);
    EXPECT_NEAR (runs[0].getStart(), 3 * h, 3);
    EXPECT_NEAR (runs[2].getEnd(), w - 25, 3);
    // The middle part sits centred in the room the first part leaves.
    const auto room_centre = (runs[0].getEnd() + (w - 25)) / 2;
    EXPECT_NEAR ((runs[1].getStart() + runs[1].getEnd()) / 2, room_centre, 12);
}

// Without ';' the whole name is the left part. It starts at 90 and ends before the middle of the
// bar.
TEST (QuilloLookAndFeelTitleBar, NameWithoutSeparatorIsOneLeftPart)
{
    Default_look_and_feel installed;
    constexpr int w = 900, h = 30;
    const auto image = paint_title_bar (installed.look_and_feel, "ZORV", w, h);
    const auto runs = text_runs (zorv::test::bright_columns (image), 12);
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_NEAR (runs[0].getStart(), 3 * h, 3);
    EXPECT_LT (runs[0].getEnd(), w / 2);
}

TEST (QuilloLookAndFeelTitleBar, ButtonsAreBuiltAndPlacedLikeJuces)
{
    Default_look_and_feel installed;
    auto& laf = installed.look_and_feel;
    // The integers are DocumentWindow's button flags: 4 is close, 1 is minimise and 2 is maximise.
    // Each button must be a DocumentWindowButton with the matching name and a pointing-hand
    // cursor.
    for (const auto& [type, name] :
         { std::pair { 4, "close" }, std::pair { 1, "minimise" }, std::pair { 2, "maximise" } })
    {
        std::unique_ptr<Button> button (laf.createDocumentWindowButton (type));
        ASSERT_NE (dynamic_cast<DocumentWindowButton*> (button.get()), nullptr);
        EXPECT_EQ (button->getName(), name);
        EXPECT_EQ (button->getMouseCursor(), MouseCursor (MouseCursor::PointingHandCursor));
    }

    DocumentWindow window ("ZORV", Colours::black, DocumentWindow::allButtons, false);
    window.setTitleBarHeight (32);
    window.setSize (600, 400);
    auto* close = window.getCloseButton();
    ASSERT_NE (close, nullptr);
    // With a 32-pixel title bar the buttons are 32 - 32/8 = 28 wide. The close button sits 28/4 =
    // 7 pixels inside the border, maximise sits 7 left of close, and minimise touches maximise
    // with no gap.
    const int bw = 32 - 32 / 8;
    EXPECT_EQ (close->getBounds().getWidth(), bw);
    EXPECT_EQ (close->getRight(), window.getWidth() - window.getBorderThickness().getRight() - bw / 4);
    EXPECT_EQ (window.getMaximiseButton()->getRight(), close->getX() - bw / 4);
    EXPECT_EQ (window.getMinimiseButton()->getRight(), window.getMaximiseButton()->getX());
}

// The 40 by 30 button gives a base radius of 15, half its 30-pixel height. The body is 0.65 of
// that with the flag false and shrinks to 0.6 with it true.
TEST (QuilloLookAndFeelTitleBar, WindowButtonStates)
{
    Default_look_and_feel installed;
    DocumentWindowButton button ("close", zorv::ui::shapes::close_symbol(), zorv::ui::shapes::close_symbol(), 0.55f);
    button.setSize (40, 30);
    EXPECT_FLOAT_EQ (button.body_radius (false), 15.0f * 0.65f);
    EXPECT_FLOAT_EQ (button.body_radius (true), 15.0f * 0.6f);

    // The same value as windowButtonSymbolColourId in the table. With the flag set it brightens by
    // 0.4, but a disabled button uses alpha 0.6 even when the flag is set.
    const Colour symbol (0xff4e4e4e);
    EXPECT_EQ (button.symbol_colour (false), symbol);
    EXPECT_EQ (button.symbol_colour (true), symbol.brighter (0.4f));
    button.setEnabled (false);
    EXPECT_EQ (button.symbol_colour (true), symbol.withAlpha (0.6f));
}

// The arrow's extents are checked only approximately, and more loosely in y, while the window
// button pieces have exact bounds. The upper edge's box reaches y = 3, yet (10,2) lies outside the
// shape while (10,0.5) lies inside it, so the band is thinner at its middle than its bounds
// suggest.
TEST (QuilloLookAndFeelShapes, ShapesHaveTheStatedExtents)
{
    namespace shapes = zorv::ui::shapes;
    const auto arrow = shapes::combo_box_arrow().getBounds();
    EXPECT_NEAR (arrow.getX(), 10.3f, 0.5f);
    EXPECT_NEAR (arrow.getRight(), 30.7f, 0.5f);
    EXPECT_NEAR (arrow.getY(), 5.6f, 1.5f);
    EXPECT_NEAR (arrow.getBottom(), 41.4f, 1.5f);

    EXPECT_EQ (shapes::window_button_body().getBounds(), Rectangle<float> (0.0f, 1.0f, 20.0f, 19.0f));
    EXPECT_EQ (shapes::window_button_upper_edge().getBounds(), Rectangle<float> (0.0f, 0.0f, 20.0f, 3.0f));
    EXPECT_EQ (shapes::window_button_lower_edge().getBounds(), Rectangle<float> (0.0f, 18.0f, 20.0f, 3.0f));
    EXPECT_FALSE (shapes::window_button_upper_edge().contains (10.0f, 2.0f));
    EXPECT_TRUE (shapes::window_button_upper_edge().contains (10.0f, 0.5f));
}

//==============================================================================
TEST (QuilloLookAndFeelComboBox, TextPlacementAndArrowArea)
{
    Default_look_and_feel installed;
    ComboBox box;
    box.addItem ("ALSA", 1);
    box.setSelectedId (1);
    box.setSize (200, 40);
    Label* label = nullptr;
    for (auto* child : box.getChildren())
        label = label != nullptr ? label : dynamic_cast<Label*> (child);
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getBounds(), Rectangle<int> (0, 0, 170, 40));
    EXPECT_EQ (label->getBorderSize(), BorderSize<int> (14, 10, 14, 10));
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 22.0f);

    // Painting hands every click to the box.
    Image image (Image::RGB, 200, 40, true);
    Graphics g (image);
    box.paintEntireComponent (g, false);
    bool self = true, children = true;
    // The flags start true, so reading false proves the label was set not to intercept clicks.
    label->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_EQ (image.getPixelAt (2, 2), Colour (editor_accent));
    // The arrow is drawn only in its column, 25 pixels left of the right edge.
    EXPECT_GT (image.getPixelAt (200 - 25 + 7, 16).getBrightness(), 0.9f);
    EXPECT_EQ (image.getPixelAt (200 - 6, 20), Colour (editor_accent));
}

// getLabelBorderSize returns the label's own border until the label is attached to a ComboBox.
// After that it returns top 0, left 0, bottom 11, right 0, whatever the label had set.
TEST (QuilloLookAndFeelLabels, ComboBoxAttachedLabelBorder)
{
    QuilloLookAndFeel laf { Colour (editor_accent) };
    ComboBox box;
    Label label ("new label", "Device");
    label.setBorderSize ({ 3, 4, 5, 6 });
    EXPECT_EQ (laf.getLabelBorderSize (label), BorderSize<int> (3, 4, 5, 6));
    label.attachToComponent (&box, true);
    EXPECT_EQ (laf.getLabelBorderSize (label), BorderSize<int> (0, 0, 11, 0));
}

//==============================================================================
namespace
{
// Fills a known background before painting so that parts the component leaves unpainted have a
// predictable colour. The default matches the window background in the table.
Image paint_component (Component& component, Colour background = Colour (0xff252525))
{
    Image image (Image::RGB, component.getWidth(), component.getHeight(), true);
    Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, false);
    return image;
}

// Compares only red, green and blue within the given tolerance and ignores alpha, since the test
// images are RGB.
bool is_near (Colour a, Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace

// Two pixels in from each inc/dec button's left edge the background still shows, while 6 pixels in
// near the top the accent fill begins. Each button therefore leaves a gap on its left.
TEST (QuilloLookAndFeelButtons, IncDecButtonsLeaveAGapOnTheLeft)
{
    Default_look_and_feel installed;
    Slider slider (Slider::IncDecButtons, Slider::TextBoxLeft);
    slider.setSize (300, 40);
    const auto image = paint_component (slider);
    for (auto* child : slider.getChildren())
        if (auto* button = dynamic_cast<Button*> (child))
        {
            const auto x = button->getX();
            EXPECT_TRUE (is_near (image.getPixelAt (x + 2, 20), Colour (0xff252525))) << x;
            EXPECT_TRUE (is_near (image.getPixelAt (x + 6, 3), Colour (editor_accent))) << x;
        }
}

// The radio group id makes the first button draw as a radio circle, while the second, without one,
// draws as a tick box. Both are switched on so the inner dot and the tick are painted.
TEST (QuilloLookAndFeelButtons, RadioIsACircleAndToggleIsATickBox)
{
    Default_look_and_feel installed;
    ToggleButton radio ("Polar"), tick ("Hide");
    radio.setRadioGroupId (7);
    for (auto* b : { &radio, &tick })
    {
        b->setSize (200, 30);
        b->setToggleState (true, dontSendNotification);
    }
    // e = 22: the circle's centre holds the white inner dot, its corner stays empty.
    const auto radio_image = paint_component (radio);
    EXPECT_TRUE (is_near (radio_image.getPixelAt (11, 15), Colours::white));
    EXPECT_TRUE (is_near (radio_image.getPixelAt (1, 5), Colour (0xff252525)));
    // A wide tolerance of 30, because this pixel lies on the circle's anti-aliased edge.
    EXPECT_TRUE (is_near (radio_image.getPixelAt (3, 15), Colour (editor_accent), 30));

    // The tick box has a 2-pixel accent outline from its very corner.
    const auto tick_image = paint_component (tick);
    EXPECT_TRUE (is_near (tick_image.getPixelAt (1, 5), Colour (editor_accent)));
    EXPECT_TRUE (is_near (tick_image.getPixelAt (3, 7), Colour (0xff252525)));
    EXPECT_EQ (tick.getMouseCursor(), MouseCursor (MouseCursor::PointingHandCursor));
    // The disabled state is painted before the cursor is checked, so the test relies on painting
    // to switch the cursor back to normal.
    tick.setEnabled (false);
    paint_component (tick);
    EXPECT_EQ (tick.getMouseCursor(), MouseCursor (MouseCursor::NormalCursor));
}

// A label with a 60-pixel left border still draws its text within the first 5 pixels, both free
// and once attached to a component. Only after it becomes editable does the text start at or
// beyond the border.
TEST (QuilloLookAndFeelLabels, AttachedLabelLeavesOutItsLeftBorder)
{
    Default_look_and_feel installed;
    Component owner;
    owner.setSize (400, 100);
    Slider target;
    owner.addAndMakeVisible (target);
    target.setBounds (200, 0, 200, 100);

    Label label ("new label", "Gain");
    label.setBorderSize ({ 0, 60, 0, 0 });
    label.setJustificationType (Justification::centredLeft);
    label.setSize (200, 40);
    const auto free_start = zorv::test::bright_columns (paint_component (label)).front();
    EXPECT_LT (free_start, 5);

    label.attachToComponent (&target, true);
    label.setBounds (0, 0, 200, 40);
    EXPECT_LT (zorv::test::bright_columns (paint_component (label)).front(), 5);

    label.setEditable (true);
    EXPECT_GE (zorv::test::bright_columns (paint_component (label)).front(), 60);
}

// In a box only 26 wide, the arrow is drawn across the whole box rather than in a 25-pixel column
// at the right. At x = 13 the arrow is bright at y = 20, with accent above it.
TEST (QuilloLookAndFeelComboBox, NarrowBoxFitsTheArrowIntoTheWholeBox)
{
    Default_look_and_feel installed;
    ComboBox box;
    box.setSize (26, 60);
    const auto image = paint_component (box);
    EXPECT_GT (image.getPixelAt (13, 20).getBrightness(), 0.9f);
    EXPECT_TRUE (is_near (image.getPixelAt (13, 12), Colour (editor_accent)));
    EXPECT_TRUE (is_near (image.getPixelAt (13, 2), Colour (editor_accent)));
}

// The PLAYER tab asks for a width of 115 at depth 40, and tabs do not overlap. Enabled, it is
// filled with the accent. Disabled and painted over black, it leaves no bright column at all.
TEST (QuilloLookAndFeelLists, TabTitledPlayerIsLeftEmptyWhileDisabled)
{
    Default_look_and_feel installed;
    TabbedButtonBar bar (TabbedButtonBar::TabsAtTop);
    bar.setSize (400, 40);
    bar.addTab ("PLAYER", Colours::red, 0);
    bar.addTab ("MIXER", Colours::red, 1);
    EXPECT_EQ (installed.look_and_feel.getTabButtonBestWidth (*bar.getTabButton (0), 40), 115);
    EXPECT_EQ (installed.look_and_feel.getTabButtonOverlap (40), 0);

    auto* player = bar.getTabButton (0);
    const auto enabled_image = paint_component (*player);
    EXPECT_TRUE (is_near (enabled_image.getPixelAt (2, 2), Colour (editor_accent)));

    player->setEnabled (false);
    const auto disabled_image = paint_component (*player, Colours::black);
    EXPECT_TRUE (zorv::test::bright_columns (disabled_image, 1).empty());
}

// A row is treated as a playlist when its name ends in the playlist extension, in any letter case.
// A name that is only the extension does not count. Playlist rows get the accent fill, and their
// text starts at x = 50 or later.
TEST (QuilloLookAndFeelLists, PlaylistRowsAreDrawnByName)
{
    Default_look_and_feel installed;
    TimeSliceThread thread ("file list");
    DirectoryContentsList contents (nullptr, thread);
    FileListComponent list (contents);

    struct Case
    {
        const char* name;
        bool playlist;
    };
    for (const auto& c : { Case { "Concert.zorvPlaylist", true },
                           Case { "Concert.ZORVPLAYLIST", true },
                           Case { ".zorvplaylist", false },
                           Case { "Concert", false } })
    {
        Image image (Image::RGB, 400, 30, true);
        Graphics g (image);
        installed.look_and_feel.drawFileBrowserRow (
            g, 400, 30, File(), c.name, nullptr, "1 KB", "today", false, true, 0, list);
        // A playlist row: the accent fill and the name from x = 50 on, never an icon.
        const auto columns = zorv::test::bright_columns (image, 200);
        EXPECT_EQ (is_near (image.getPixelAt (2, 2), Colour (editor_accent)), c.playlist) << c.name;
        if (c.playlist)
        {
            ASSERT_FALSE (columns.empty());
            EXPECT_GE (columns.front(), 50) << c.name;
        }
    }
}

// The call-out box has square corners. The first drawCallOutBoxBackground call fills the empty
// cache at the box's width. The second reuses the same pixel data, shown by the identical data
// pointer.
TEST (QuilloLookAndFeelCallOut, ShadowIsCachedOnce)
{
    Default_look_and_feel installed;
    Component parent;
    parent.setSize (600, 400);
    Label content ("content", "127.0.0.2");
    content.setSize (200, 80);
    CallOutBox box (content, { 250, 10, 40, 20 }, &parent);
    EXPECT_FLOAT_EQ (installed.look_and_feel.getCallOutBoxCornerSize (box), 0.0f);

    Path path;
    path.addRectangle (10.0f, 10.0f, 100.0f, 50.0f);
    Image cache, canvas (Image::ARGB, box.getWidth(), box.getHeight(), true);
    Graphics g (canvas);
    installed.look_and_feel.drawCallOutBoxBackground (box, g, path, cache);
    ASSERT_TRUE (cache.isValid());
    EXPECT_EQ (cache.getWidth(), box.getWidth());
    const Image::BitmapData first (cache, Image::BitmapData::readOnly);
    installed.look_and_feel.drawCallOutBoxBackground (box, g, path, cache);
    const Image::BitmapData second (cache, Image::BitmapData::readOnly);
    EXPECT_EQ (first.data, second.data);
    // Inside the path the background is 0xff363636, the same value as the alert background in the
    // table.
    EXPECT_EQ (canvas.getPixelAt (50, 30), Colour (0xff363636));
}

// The resizer's corner pixel changes from 0xff53566a to 0xff8c8e9b under the mouse. The far corner
// (1,1) stays black, the colour of the cleared image, so that part is never painted.
TEST (QuilloLookAndFeelWindows, CornerResizerBrightensUnderTheMouse)
{
    QuilloLookAndFeel laf { Colour (editor_accent) };
    for (const auto& [over, expected] :
         { std::pair { false, Colour (0xff53566a) }, std::pair { true, Colour (0xff8c8e9b) } })
    {
        Image image (Image::RGB, 20, 20, true);
        Graphics g (image);
        laf.drawCornerResizer (g, 20, 20, over, false);
        EXPECT_TRUE (is_near (image.getPixelAt (18, 18), expected, 1)) << over;
        EXPECT_EQ (image.getPixelAt (1, 1), Colour (0xff000000));
    }
}
