/*
 * A look-and-feel built around one accent colour. The constructor sets a few title-bar and
 * window-button colours, then applies colour_table, which maps the accent into a LookAndFeel_V4
 * colour scheme, spreads that scheme over the standard colour ids and ends with overrides of its
 * own. The drawing overrides share two helpers: state_colour shades a colour for the disabled,
 * hovered and pressed states, and button_colour_id picks the fill id from a button's toggle state.
 * Several draw methods also set mouse cursors or child settings as a side effect. Named component
 * properties ("subtext", "fontHeight", "fontName", "fontSize", "justification") adjust drawing for
 * single components.
 */
#include "UI/QuilloLookAndFeel.h"

#include "UI/DocumentWindowButton.h"
#include "UI/LookAndFeelShapes.h"

#include <ZorvFonts.h>

using namespace juce;

namespace
{
// The background of the scheme's window, widget and menu entries.
constexpr uint32 window_grey = 0xff252525;
// The fill for alert windows, tooltips and call-out boxes; it does not go through the scheme.
constexpr uint32 dialog_grey = 0xff363636;
// Every colour the table calls "none", and the cleared outlines of bar-slider text boxes.
constexpr uint32 transparent = 0x00000000;
// Passed to addFittedText, so a title part may be squeezed to a fifth of its natural width before
// it is cut short.
constexpr float title_part_min_scale = 0.2f;

// Builds the scheme in the order of ColourScheme::UIColour; the unnamed eighth entry is
// highlightedFill, the accent at 40% alpha. defaultFill is transparent, so every id the table maps
// from `fill` (slider thumb, scrollbar thumb, code editor line number text) is invisible unless a
// later entry overrides it.
LookAndFeel_V4::ColourScheme scheme_for (Colour accent)
{
    return { Colour (window_grey), // windowBackground
             Colour (window_grey), // widgetBackground
             Colour (window_grey), // menuBackground
             accent,               // outline
             Colour (0xffffffff),  // defaultText
             Colour (transparent), // defaultFill
             Colour (0xffffffff),  // highlightedText
             accent.withAlpha (0.4f),
             Colour (0xffffffff) }; // menuText
}

// Builds a typeface from a font file held in memory as `size` bytes; getTypefaceForFont calls it
// once per lookup.
Typeface::Ptr typeface_from (const char* data, int size)
{
    return Typeface::createSystemTypefaceFor (data, (size_t) size);
}

// Only the direct parent counts; buttons placed inside a slider get a left inset of up to 5 pixels
// in the button drawing below.
bool parent_is_slider (const Component& component)
{
    return dynamic_cast<const Slider*> (component.getParentComponent()) != nullptr;
}

// Called from paint code, so the cursor follows a change of enabled state only once the component
// repaints.
void set_cursor_for_enabled_state (Component& component)
{
    component.setMouseCursor (component.isEnabled() ? MouseCursor::PointingHandCursor : MouseCursor::NormalCursor);
}

// Resizes a bar slider's text box to a strip across the middle of the bar while it is edited.
void install_bar_editor_callbacks (Label& label, Slider& slider, bool is_vertical)
{
    // A strip 25 pixels high; horizontal bars also cap its width at 100.
    constexpr int strip_height = 25;
    constexpr int strip_max_width = 100;
    // The lambdas capture the label by reference; they are stored in the label itself, so they
    // cannot outlive it. Example: a vertical bar 40 by 200 gets the strip (0, 87, 40, 25); a
    // horizontal bar 300 by 40 gets (100, 7, 100, 25).
    label.onEditorShow = [&label, is_vertical]
    {
        const auto w = label.getWidth();
        const auto h = label.getHeight();
        if (is_vertical)
            label.setBounds (0, (h - strip_height) / 2, w, strip_height);
        else
        {
            const auto strip_width = jmin (w, strip_max_width);
            label.setBounds ((w - strip_width) / 2, (h - strip_height) / 2, strip_width, strip_height);
        }
    };
    // On hide the text box goes back to covering the whole slider, at (0, 0) and the slider's
    // current size.
    label.onEditorHide = [&label, &slider] { label.setBounds (0, 0, slider.getWidth(), slider.getHeight()); };
}
} // namespace

//==============================================================================
QuilloLookAndFeel::QuilloLookAndFeel (const Colour& accent)
{
    // Title-bar and window-button colours; colour_table holds no entry for these ids, so applying
    // it later leaves them as set here.
    setColour (titleBarBackgroundColourId, Colour (0xff2b2b2b));
    setColour (titleBarTextColourId, Colour (0xffffffff));
    setColour (windowButtonShape1ColourId, Colour (0xff1a1a1a));
    setColour (windowButtonShape2ColourId, Colour (0xff161616));
    setColour (windowButtonShape3ColourId, Colour (0xff333333));
    setColour (windowButtonSymbolColourId, Colour (0xff4e4e4e));

    // The editing outline is the accent brightened; this id is absent from the table too, so it
    // keeps this value.
    setColour (Label::outlineWhenEditingColourId, accent.brighter (0.4f));
    setColour (TableHeaderComponent::backgroundColourId, Colour (0xff303030));
    setColour (TableHeaderComponent::outlineColourId, Colour (transparent));
    setColour (TableHeaderComponent::textColourId, Colour (0xffffffff));

    // Applied in table order; setColour replaces an earlier value, so when an id appears twice the
    // later entry wins.
    for (const auto& [id, colour] : colour_table (accent))
        setColour (id, colour);
}

QuilloLookAndFeel::~QuilloLookAndFeel() = default;

// The table has two parts: a mapping of the scheme onto the standard ids, then a block of
// overrides at its end. Because the constructor applies entries in order, those overrides replace
// earlier entries for the same id, e.g. TextButton::buttonColourId first gets the widget grey and
// then the accent at 66% alpha, and 0x1007000 first gets the widget grey and then transparent.
// Moving the override block up would undo it.
QuilloLookAndFeel::Colour_table QuilloLookAndFeel::colour_table (Colour accent)
{
    using UI = ColourScheme::UIColour;
    const auto scheme = scheme_for (accent);
    // Reads one scheme entry; the named values below are all the scheme supplies.
    const auto c = [&scheme] (UI which) { return scheme.getUIColour (which); };

    const auto window_background = c (UI::windowBackground);
    const auto widget = c (UI::widgetBackground);
    const auto menu = c (UI::menuBackground);
    const auto outline = c (UI::outline);
    const auto text = c (UI::defaultText);
    const auto fill = c (UI::defaultFill);
    const auto highlighted_text = c (UI::highlightedText);
    const auto highlighted_fill = c (UI::highlightedFill);
    const auto menu_text = c (UI::menuText);
    // Used for every id that should draw nothing at all.
    const Colour none (transparent);

    return {
        { TextButton::buttonColourId, widget },
        { TextButton::buttonOnColourId, highlighted_fill },
        { TextButton::textColourOnId, highlighted_text },
        { TextButton::textColourOffId, text },

        { ToggleButton::textColourId, text },
        { ToggleButton::tickColourId, text },
        { ToggleButton::tickDisabledColourId, text.withAlpha (0.5f) },

        { TextEditor::backgroundColourId, widget },
        { TextEditor::textColourId, text },
        { TextEditor::highlightColourId, fill.withAlpha (0.4f) },
        { TextEditor::highlightedTextColourId, highlighted_text },
        { TextEditor::outlineColourId, outline },
        { TextEditor::focusedOutlineColourId, outline },
        { TextEditor::shadowColourId, none },

        // A visible caret on the dark fields: the text colour, faded.
        { CaretComponent::caretColourId, text.withAlpha (0.4f) },

        { Label::backgroundColourId, none },
        { Label::textColourId, text },
        { Label::outlineColourId, none },
        { Label::textWhenEditingColourId, text },

        { ScrollBar::backgroundColourId, none },
        { ScrollBar::thumbColourId, fill },
        { ScrollBar::trackColourId, none },

        { TreeView::linesColourId, none },
        { TreeView::backgroundColourId, none },
        { TreeView::dragAndDropIndicatorColourId, outline },
        { TreeView::selectedItemBackgroundColourId, none },
        { TreeView::oddItemsColourId, none },
        { TreeView::evenItemsColourId, none },

        { PopupMenu::backgroundColourId, menu },
        { PopupMenu::textColourId, menu_text },
        { PopupMenu::headerTextColourId, menu_text },
        { PopupMenu::highlightedTextColourId, highlighted_text },
        { PopupMenu::highlightedBackgroundColourId, highlighted_fill },

        { ComboBox::buttonColourId, outline },
        { ComboBox::outlineColourId, outline },
        { ComboBox::textColourId, text },
        { ComboBox::backgroundColourId, widget },
        { ComboBox::arrowColourId, text },
        { ComboBox::focusedOutlineColourId, outline },

        { PropertyComponent::backgroundColourId, widget },
        { PropertyComponent::labelTextColourId, text },

        { TextPropertyComponent::backgroundColourId, widget },
        { TextPropertyComponent::textColourId, text },
        { TextPropertyComponent::outlineColourId, outline },

        { BooleanPropertyComponent::backgroundColourId, widget },
        { BooleanPropertyComponent::outlineColourId, outline },

        { ListBox::backgroundColourId, widget },
        { ListBox::outlineColourId, outline },
        { ListBox::textColourId, text },

        { Slider::backgroundColourId, widget },
        { Slider::thumbColourId, fill },
        { Slider::trackColourId, highlighted_fill },
        { Slider::rotarySliderFillColourId, highlighted_fill },
        { Slider::rotarySliderOutlineColourId, widget },
        { Slider::textBoxTextColourId, text },
        { Slider::textBoxBackgroundColourId, widget.withAlpha (0.0f) },
        { Slider::textBoxHighlightColourId, fill.withAlpha (0.4f) },
        { Slider::textBoxOutlineColourId, outline },

        { ResizableWindow::backgroundColourId, window_background },

        { DocumentWindow::textColourId, text },

        { AlertWindow::backgroundColourId, widget },
        { AlertWindow::textColourId, text },
        { AlertWindow::outlineColourId, outline },

        { ProgressBar::backgroundColourId, widget },
        { ProgressBar::foregroundColourId, highlighted_fill },

        // Tooltips sit on the plain widget grey rather than on the accent.
        { TooltipWindow::backgroundColourId, widget },
        { TooltipWindow::textColourId, highlighted_text },
        { TooltipWindow::outlineColourId, none },

        { TabbedComponent::backgroundColourId, none },
        { TabbedComponent::outlineColourId, outline },
        { TabbedButtonBar::tabOutlineColourId, outline.withAlpha (0.5f) },
        { TabbedButtonBar::frontOutlineColourId, outline },

        { Toolbar::backgroundColourId, widget.withAlpha (0.4f) },
        { Toolbar::separatorColourId, outline },
        { Toolbar::buttonMouseOverBackgroundColourId, widget.contrasting (0.2f) },
        { Toolbar::buttonMouseDownBackgroundColourId, widget.contrasting (0.5f) },
        { Toolbar::labelTextColourId, text },
        { Toolbar::editingModeOutlineColourId, outline },

        { DrawableButton::textColourId, text },
        { DrawableButton::textColourOnId, highlighted_text },
        { DrawableButton::backgroundColourId, none },
        { DrawableButton::backgroundOnColourId, highlighted_fill },

        { HyperlinkButton::textColourId, text.interpolatedWith (Colours::blue, 0.4f) },

        { GroupComponent::outlineColourId, outline },
        { GroupComponent::textColourId, text },

        { BubbleComponent::backgroundColourId, widget },
        { BubbleComponent::outlineColourId, outline },

        { DirectoryContentsDisplayComponent::highlightColourId, highlighted_fill },
        { DirectoryContentsDisplayComponent::textColourId, menu_text },
        { DirectoryContentsDisplayComponent::highlightedTextColourId, highlighted_text },

        { 0x1000440 /* lasso fill */, fill },
        { 0x1000441 /* lasso outline */, outline },

        // The keyboard: white and black notes, separator, mouse-over and key-down overlays,
        // text, up/down button background and arrow, shadow.
        { 0x1005000, Colour (0xffffffff) },
        { 0x1005001, Colour (0xff000000) },
        { 0x1005002, Colour (0x66000000) },
        { 0x1005003, Colour (0x80ffff00) },
        { 0x1005004, Colour (0xffb6b600) },
        { 0x1005005, Colour (0xff000000) },
        { 0x1005006, Colour (0xffd3d3d3) },
        { 0x1005007, Colour (0xff000000) },
        { 0x1005008, Colour (0x4c000000) },

        { 0x1004500 /* code editor background */, widget },
        { 0x1004502 /* code editor highlight */, fill.withAlpha (0.4f) },
        { 0x1004503 /* code editor default text */, text },
        { 0x1004504 /* code editor line number background */, highlighted_fill.withAlpha (0.5f) },
        { 0x1004505 /* code editor line number text */, fill },

        { 0x1007000 /* colour selector background */, widget },
        { 0x1007001 /* colour selector label text */, text },

        { 0x100ad00 /* key mapping editor background */, widget },
        { 0x100ad01 /* key mapping editor text */, text },

        { FileSearchPathListComponent::backgroundColourId, menu },

        { FileChooserDialogBox::titleTextColourId, text },

        { SidePanel::backgroundColour, widget },
        { SidePanel::titleTextColour, text },
        { SidePanel::shadowBaseColour, widget.darker() },
        { SidePanel::dismissButtonNormalColour, fill },
        { SidePanel::dismissButtonOverColour, fill.darker() },
        { SidePanel::dismissButtonDownColour, fill.brighter() },

        { FileBrowserComponent::currentPathBoxBackgroundColourId, menu },
        { FileBrowserComponent::currentPathBoxTextColourId, menu_text },
        { FileBrowserComponent::currentPathBoxArrowColourId, menu_text },
        { FileBrowserComponent::filenameBoxBackgroundColourId, menu },
        { FileBrowserComponent::filenameBoxTextColourId, menu_text },

        // The product's own widget colours on top of the scheme.
        { TextButton::buttonOnColourId, accent },
        { TextButton::buttonColourId, accent.withAlpha (0.66f) },
        { TextButton::textColourOffId, accent },
        { ComboBox::outlineColourId, none },
        { ComboBox::backgroundColourId, accent },
        { Slider::backgroundColourId, Colours::black.withAlpha (0.5f) },
        { Slider::trackColourId, accent },
        { Slider::thumbColourId, accent },
        { Slider::textBoxOutlineColourId, none },
        { TextEditor::highlightColourId, accent.withAlpha (0.4f) },
        { AlertWindow::backgroundColourId, Colour (dialog_grey) },
        { AlertWindow::outlineColourId, none },
        { 0x1007000 /* colour selector background */, none },
    };
}

// Disabled halves the alpha, hover brightens by 0.3, pressed darkens by 0.3. A hovered and pressed
// button gets both in turn, so the net result is not the plain colour: brighter and darker scale
// the components differently.
Colour QuilloLookAndFeel::state_colour (Colour colour, bool is_enabled, bool is_highlighted, bool is_down)
{
    return colour.withMultipliedAlpha (is_enabled ? 1.0f : 0.5f)
        .brighter (is_highlighted ? 0.3f : 0.0f)
        .darker (is_down ? 0.3f : 0.0f);
}

// Only a toggling button that is off uses buttonColourId (the accent at 66% alpha after the
// overrides); plain click buttons and toggled-on buttons use buttonOnColourId, the full accent.
int QuilloLookAndFeel::button_colour_id (const Button& button)
{
    if (button.getClickingTogglesState() && ! button.getToggleState())
        return TextButton::buttonColourId;
    return TextButton::buttonOnColourId;
}

//==============================================================================
Typeface::Ptr QuilloLookAndFeel::getTypefaceForFont (const Font& font)
{
    // A font asking for the default monospaced name gets the embedded code font; any other
    // typeface name is ignored and mapped to one of the two sans fonts.
    if (font.getTypefaceName() == Font::getDefaultMonospacedFontName())
        return typeface_from (ZorvFonts::SourceCodeProRegular_ttf, ZorvFonts::SourceCodeProRegular_ttfSize);
    // A style containing "Bold" picks the bold data; every other style, including italic, falls
    // through to the regular data.
    if (font.getTypefaceStyle().contains ("Bold"))
        return typeface_from (ZorvFonts::SourceSansProBold_ttf, ZorvFonts::SourceSansProBold_ttfSize);
    return typeface_from (ZorvFonts::SourceSansProRegular_ttf, ZorvFonts::SourceSansProRegular_ttfSize);
}

// Alert windows make no sound.
void QuilloLookAndFeel::playAlertSound() {}

//==============================================================================
void QuilloLookAndFeel::drawButtonBackground (
    Graphics& g, Button& button, const Colour&, bool is_highlighted, bool is_down)
{
    // The colour argument is unused: the fill always comes from the button's own colour id, shaded
    // by state_colour.
    set_cursor_for_enabled_state (button);

    auto colour =
        state_colour (button.findColour (button_colour_id (button)), button.isEnabled(), is_highlighted, is_down);
    // Disabled tab buttons are additionally drained of colour and darkened by 0.4, on top of the
    // halved alpha.
    if (! button.isEnabled() && dynamic_cast<TabBarButton*> (&button) != nullptr)
        colour = colour.withSaturation (0.0f).darker (0.4f);

    // jmin keeps a button narrower than 5 pixels from getting a negative fill width: at width 3,
    // x0 is 3 and nothing is filled.
    const auto x0 = parent_is_slider (button) ? jmin (button.getWidth(), 5) : 0;
    g.setColour (colour);
    g.fillRect (x0, 0, button.getWidth() - x0, button.getHeight());
}

Font QuilloLookAndFeel::getTextButtonFont (TextButton&, int button_height)
{
    // Half the button height, capped at 27: a 40-pixel button gets 20, an 80-pixel one 27.
    return Font (jmin (0.5f * (float) button_height, 27.0f));
}

void QuilloLookAndFeel::drawButtonText (Graphics& g, TextButton& button, bool is_highlighted, bool is_down)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    // The text colour is always read from textColourOnId, whatever the toggle state, then shaded
    // like the background.
    const auto colour =
        state_colour (button.findColour (TextButton::textColourOnId), button.isEnabled(), is_highlighted, is_down);

    // A 4-pixel margin all round; jmax keeps the size at zero for buttons under 8 pixels.
    auto area = Rectangle<int> (4, 4, jmax (0, button.getWidth() - 8), jmax (0, button.getHeight() - 8));
    if (parent_is_slider (button))
    {
        // Matches the 5-pixel gap left unpainted by drawButtonBackground for buttons inside a
        // slider.
        const auto d = jmin (5, area.getWidth());
        area = area.withTrimmedLeft (d);
    }

    // A "subtext" property turns the caption into two lines; without one the text is drawn plainly
    // on up to two lines.
    const auto subtext = button.getProperties()["subtext"].toString();
    if (subtext.isEmpty())
    {
        g.setFont (font);
        g.setColour (colour);
        g.drawFittedText (button.getButtonText(), area, Justification::centred, 2, 0.2f);
        return;
    }

    AttributedString text;
    text.append (button.getButtonText(), font, colour);
    // The subtext goes on its own line at 60% of the font height and a slightly darker colour.
    text.append ("\n" + subtext, font.withHeight (font.getHeight() * 0.6f), colour.darker (0.2f));
    text.setJustification (Justification::centred);
    text.setWordWrap (AttributedString::byWord);
    // A negative spacing pulls the two lines together by a fifth of the font height.
    text.setLineSpacing (-0.2f * font.getHeight());
    text.draw (g, area.toFloat());
}

void QuilloLookAndFeel::drawToggleButton (Graphics& g, ToggleButton& button, bool is_highlighted, bool is_down)
{
    set_cursor_for_enabled_state (button);

    // The box edge is 75% of the height, capped at 22, and centred vertically: a 24-pixel button
    // gets an 18-pixel box with top 3.
    const auto e = jmin (0.75f * (float) button.getHeight(), 22.0f);
    const auto top = ((float) button.getHeight() - e) / 2.0f;

    // Members of a radio group draw as a filled circle instead of a tick box; the selected one
    // gets a dot in the text colour.
    if (button.getRadioGroupId() != 0)
    {
        // This shading uses 0.4 steps, not the 0.3 of state_colour, and sets alpha rather than
        // multiplying it.
        const auto colour = button.findColour (TextButton::buttonOnColourId)
                                .withAlpha (button.isEnabled() ? 1.0f : 0.5f)
                                .brighter (is_highlighted ? 0.4f : 0.0f)
                                .darker (is_down ? 0.4f : 0.0f);
        const Rectangle<float> circle (0.0f, top, e, e);
        g.setColour (colour);
        g.fillEllipse (circle);
        if (button.getToggleState())
        {
            g.setColour (button.findColour (ToggleButton::textColourId));
            // Reducing by 0.3 of the edge on every side leaves a dot 0.4 of the circle's diameter.
            g.fillEllipse (circle.reduced (0.3f * e));
        }
    }
    else
    {
        drawTickBox (g, button, 0.0f, top, e, e, button.getToggleState(), button.isEnabled(), is_highlighted, is_down);
    }

    g.setColour (button.findColour (ToggleButton::textColourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (Font (e));
    // The caption starts 10 pixels right of the box and may wrap over up to 10 lines.
    const auto area = button.getLocalBounds().withTrimmedLeft (roundToInt (e) + 10).withTrimmedRight (2);
    g.drawFittedText (button.getButtonText(), area, Justification::centredLeft, 10, 0.0f);
}

// When the component is a Button its own enabled state and colour id decide the colour and the
// is_enabled argument is unused; other components use the tick or tick-disabled colour.
void QuilloLookAndFeel::drawTickBox (Graphics& g,
                                     Component& component,
                                     float x,
                                     float y,
                                     float w,
                                     float h,
                                     bool ticked,
                                     bool is_enabled,
                                     bool is_highlighted,
                                     bool is_down)
{
    Colour colour;
    if (auto* button = dynamic_cast<Button*> (&component))
        colour = state_colour (
            button->findColour (button_colour_id (*button)), button->isEnabled(), is_highlighted, is_down);
    else
        colour = component.findColour (is_enabled ? ToggleButton::tickColourId : ToggleButton::tickDisabledColourId);

    g.setColour (colour);
    // The box itself is only a 2-pixel outline; the tick is drawn inside it.
    g.drawRect (Rectangle<int> (roundToInt (x), roundToInt (y), roundToInt (w), roundToInt (h)), 2);

    // The tick keeps a margin of 4 pixels left and right and 5 above and below: an 18-pixel box
    // gives a tick area of 10 by 8. Boxes under 8 wide or 10 high show no tick at all.
    const Rectangle<float> tick_area (x + 4.0f, y + 5.0f, jmax (0.0f, w - 8.0f), jmax (0.0f, h - 10.0f));
    if (ticked && ! tick_area.isEmpty())
    {
        const auto tick = getTickShape (0.75f);
        g.fillPath (tick, tick.getTransformToScaleToFit (tick_area, false, Justification::centred));
    }
}

//==============================================================================
void QuilloLookAndFeel::drawFileBrowserRow (Graphics& g,
                                            int width,
                                            int height,
                                            const File& file,
                                            const String& filename,
                                            Image* icon,
                                            const String& file_size_description,
                                            const String& file_time_description,
                                            bool is_directory,
                                            bool is_item_selected,
                                            int item_index,
                                            DirectoryContentsDisplayComponent& component)
{
    // Rows for names ending in ".zorvplaylist" (any case) are drawn here; dot <= 0 sends names
    // with no dot or only a leading dot to the default row.
    const auto dot = filename.lastIndexOfChar ('.');
    if (dot <= 0 || filename.substring (dot).toUpperCase() != ".ZORVPLAYLIST")
    {
        LookAndFeel_V4::drawFileBrowserRow (g,
                                            width,
                                            height,
                                            file,
                                            filename,
                                            icon,
                                            file_size_description,
                                            file_time_description,
                                            is_directory,
                                            is_item_selected,
                                            item_index,
                                            component);
        return;
    }

    // Selection fills with the accent; unselected rows leave the background untouched.
    if (is_item_selected)
        g.fillAll (findColour (TextButton::buttonOnColourId));

    g.setColour (Colours::white);
    g.setFont (Font (22.0f));
    // Shows only the name without the extension, 50 pixels in, on one line; the icon, size and
    // time arguments are not used for these rows.
    g.drawFittedText (filename.substring (0, dot), 50, 0, width - 50, height, Justification::centredLeft, 1, 0.2f);
}

//==============================================================================
AlertWindow* QuilloLookAndFeel::createAlertWindow (const String& title,
                                                   const String& message,
                                                   const String& button1,
                                                   const String& button2,
                                                   const String& button3,
                                                   MessageBoxIconType icon_type,
                                                   int num_buttons,
                                                   Component* associated_component)
{
    // The V2 window is laid out first, then enlarged: 25 pixels on each side and 50 above and
    // below. A 400 by 200 window at (100, 100) becomes 450 by 300 at (75, 50).
    auto* alert = LookAndFeel_V2::createAlertWindow (
        title, message, button1, button2, button3, icon_type, num_buttons, associated_component);

    // Room around the text, and the buttons along the bottom of the larger window.
    const auto bounds = alert->getBounds();
    alert->setBounds (bounds.getX() - 25, bounds.getY() - 50, bounds.getWidth() + 50, bounds.getHeight() + 100);

    // Each button moves right by the same 25 pixels and sits 50 pixels above the new bottom: with
    // a 200-high window and 50-high buttons, new height 300, the buttons' top is 200.
    for (auto* child : alert->getChildren())
        if (dynamic_cast<TextButton*> (child) != nullptr)
        {
            const auto b = child->getBounds();
            child->setBounds (
                b.getX() + 25, bounds.getHeight() + 100 - b.getHeight() - 50, b.getWidth(), b.getHeight());
        }

    return alert;
}

// The text area argument is ignored; the text gets a 50-pixel margin left, right and top, and the
// bottom keeps the button height plus 150. With 50-pixel buttons a 300-high window leaves the text
// 100 pixels.
void QuilloLookAndFeel::drawAlertBox (Graphics& g, AlertWindow& alert, const Rectangle<int>&, TextLayout& text_layout)
{
    g.fillAll (alert.findColour (AlertWindow::backgroundColourId));
    g.setColour (alert.findColour (AlertWindow::textColourId));
    text_layout.draw (
        g,
        Rectangle<int> (50, 50, alert.getWidth() - 100, alert.getHeight() - getAlertWindowButtonHeight() - 150)
            .toFloat());
}

// Every alert button is at least 200 pixels wide, whatever its caption needs.
Array<int> QuilloLookAndFeel::getWidthsForTextButtons (AlertWindow& alert, const Array<TextButton*>& buttons)
{
    auto widths = LookAndFeel_V2::getWidthsForTextButtons (alert, buttons);
    for (auto& width : widths)
        width = jmax (width, 200);
    return widths;
}

// Fixed sizes for alert buttons and fonts, independent of window size.
int QuilloLookAndFeel::getAlertWindowButtonHeight()
{
    return 50;
}

Font QuilloLookAndFeel::getAlertWindowTitleFont()
{
    return Font (44.0f);
}

Font QuilloLookAndFeel::getAlertWindowMessageFont()
{
    return Font (22.0f);
}

Font QuilloLookAndFeel::getAlertWindowFont()
{
    return Font (22.0f);
}

// Popup menus use the same fixed 22-point font as alert text.
Font QuilloLookAndFeel::getPopupMenuFont()
{
    return Font (22.0f);
}

//==============================================================================
void QuilloLookAndFeel::drawComboBox (Graphics& g, int width, int height, bool, int, int, int, int, ComboBox& box)
{
    // Clicks on the text reach the box itself, which then opens its menu.
    set_cursor_for_enabled_state (box);
    // Runs on each paint, so children added to the box later are also switched to pass clicks
    // through and copy the box's cursor.
    for (auto* child : box.getChildren())
    {
        child->setMouseCursor (box.getMouseCursor());
        child->setInterceptsMouseClicks (false, false);
    }

    // isMouseOver and isMouseButtonDown are asked with children included, so hovering the text
    // label also highlights the box.
    const auto background = state_colour (box.findColour (ComboBox::backgroundColourId),
                                          box.isEnabled(),
                                          box.isMouseOver (true),
                                          box.isMouseButtonDown (true));
    const auto bounds = box.getLocalBounds();
    g.setColour (background);
    g.fillRect (bounds);
    g.setColour (box.findColour (ComboBox::outlineColourId));
    g.drawRect (bounds, 2);

    // Boxes at least 30 wide draw a 15-pixel arrow 10 pixels from the right, across the middle
    // half of the height; narrower boxes let the arrow fill the box less a 4-pixel margin.
    const auto arrow_area = width >= 30
                                ? Rectangle<int> (width - 25, height / 4, 15, height / 2)
                                : Rectangle<int> (4, 4, jmax (0, box.getWidth() - 8), jmax (0, box.getHeight() - 8));
    if (arrow_area.isEmpty())
        return;

    // Built once on first use and kept for the life of the process; each draw only scales it into
    // the current area.
    static const auto arrow = zorv::ui::shapes::combo_box_arrow();
    g.setColour (box.findColour (ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.fillPath (arrow, arrow.getTransformToScaleToFit (arrow_area.toFloat(), true, Justification::centred));
}

Font QuilloLookAndFeel::getComboBoxFont (ComboBox& box)
{
    // 85% of the box height, capped at 22.
    return Font (jmin (0.85f * (float) box.getHeight(), 22.0f));
}

void QuilloLookAndFeel::positionComboBoxText (ComboBox& box, Label& label)
{
    // The label leaves 30 pixels on the right for the arrow area.
    label.setBounds (0, 0, box.getWidth() - 30, box.getHeight());
    label.setFont (getComboBoxFont (box));
    // The top and bottom borders are 18/50 of the height: a 50-high box gets 18 each, a 40-high
    // box 14 (integer division).
    const auto vertical = (box.getHeight() * 18) / 50;
    label.setBorderSize ({ vertical, 10, vertical, 10 });
}

//==============================================================================
void QuilloLookAndFeel::drawLabel (Graphics& g, Label& label)
{
    // The background colour stays current: a disabled label being edited gets its outline in it.
    g.setColour (label.findColour (Label::backgroundColourId));
    // Filled before the text in every state, so a disabled label being edited still shows its
    // background.
    g.fillRect (label.getLocalBounds());
    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;

    if (! label.isBeingEdited())
    {
        const auto font = getLabelFont (label);
        g.setColour (label.findColour (Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);

        auto* combo_box = dynamic_cast<ComboBox*> (label.getParentComponent());
        const auto border = label.getBorderSize();
        auto area = label.getLocalBounds();
        // Combo box texts, labels with a visible outline and editable labels keep their full
        // border; labels attached to another component drop the left border and keep the right
        // one; any other label uses its whole bounds.
        if (combo_box != nullptr || ! label.findColour (Label::outlineColourId).isTransparent() ||
            label.isEditableOnSingleClick() || label.isEditableOnDoubleClick())
            area = border.subtractedFrom (area);
        else if (label.getAttachedComponent() != nullptr)
            area = Rectangle<int> (
                0, border.getTop(), label.getWidth() - border.getRight(), label.getHeight() - border.getTopAndBottom());

        auto text = label.getText();
        // Inside a FilenameComponent's box the path is shown as a file name without extension;
        // relative paths are resolved against the working directory, and a "* " prefix marks
        // anything that is not a directory.
        if (combo_box != nullptr && dynamic_cast<FilenameComponent*> (combo_box->getParentComponent()) != nullptr)
        {
            const File path (File::isAbsolutePath (text) ? File (text)
                                                         : File::getCurrentWorkingDirectory().getChildFile (text));
            text = path.getFileNameWithoutExtension();
            if (text.isNotEmpty() && ! path.isDirectory())
                text = "* " + text;
        }

        // As many lines as whole font heights fit, at least one: a 40-high area with a 27-point
        // font gets one line.
        g.drawFittedText (text,
                          area,
                          label.getJustificationType(),
                          jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        // Only sets the outline colour; the outline is drawn at the end, after the edit branch.
        g.setColour (label.findColour (Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        // An enabled label being edited shows its outline at full alpha; a disabled one keeps the
        // background colour set above.
        g.setColour (label.findColour (Label::outlineColourId));
    }

    // Always 2 pixels, in whichever colour was set last.
    g.drawRect (label.getLocalBounds(), 2);
}

Font QuilloLookAndFeel::getLabelFont (Label& label)
{
    const auto font = label.getFont();
    // Scales every label font by 27/22: 22 becomes 27, 16 becomes about 19.6.
    return font.withHeight (font.getHeight() * 27.0f / 22.0f);
}

BorderSize<int> QuilloLookAndFeel::getLabelBorderSize (Label& label)
{
    // Labels attached to a combo box get only an 11-pixel bottom border; other labels keep their
    // own.
    if (dynamic_cast<ComboBox*> (label.getAttachedComponent()) != nullptr)
        return { 0, 0, 11, 0 };
    return label.getBorderSize();
}

//==============================================================================
void QuilloLookAndFeel::drawLinearSlider (Graphics& g,
                                          int x,
                                          int y,
                                          int width,
                                          int height,
                                          float slider_pos,
                                          float min_slider_pos,
                                          float max_slider_pos,
                                          const Slider::SliderStyle style,
                                          Slider& slider)
{
    // Only the two bar styles are drawn here; every other style keeps the V4 drawing.
    if (style != Slider::LinearBar && style != Slider::LinearBarVertical)
    {
        LookAndFeel_V4::drawLinearSlider (
            g, x, y, width, height, slider_pos, min_slider_pos, max_slider_pos, style, slider);
        return;
    }

    const auto track = slider.findColour (Slider::trackColourId);
    // The whole bar gets the track colour at half alpha, then the part up to the value is painted
    // over at full alpha.
    g.setColour (track.withMultipliedAlpha (0.5f));
    g.fillAll();

    const auto w = slider.getWidth();
    const auto h = slider.getHeight();
    // Uses the slider's own size rather than the x, y, width and height arguments. Example: a
    // proportion of 0.25 on a 200-wide horizontal bar fills 50 pixels from the left; vertical bars
    // fill from the bottom up.
    const auto proportion = slider.valueToProportionOfLength (slider.getValue());
    g.setColour (track);
    if (style == Slider::LinearBar)
        g.fillRect (0, 0, jmin (w, (int) (proportion * w)), h);
    else
    {
        const auto filled = jmin (h, (int) (proportion * h));
        g.fillRect (0, h - filled, w, filled);
    }
}

Label* QuilloLookAndFeel::createSliderTextBox (Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);

    const auto& properties = slider.getProperties();
    // A slider may choose its text box font through the "fontHeight" and "fontName" properties;
    // otherwise it gets 22 points in the label's own typeface.
    const auto height = properties.contains ("fontHeight") ? (float) properties["fontHeight"] : 22.0f;
    const auto name =
        properties.contains ("fontName") ? properties["fontName"].toString() : label->getFont().getTypefaceName();
    label->setFont (Font (name, height, Font::plain));

    const auto style = slider.getSliderStyle();
    // Bar text boxes lose their outlines and background, so the value reads as text on the bar,
    // and get the strip-resizing callbacks for editing.
    if (style == Slider::LinearBar || style == Slider::LinearBarVertical)
    {
        label->setColour (Label::outlineColourId, Colour (transparent));
        label->setColour (Label::outlineWhenEditingColourId, Colour (transparent));
        label->setColour (TextEditor::backgroundColourId, Colour (transparent));
        install_bar_editor_callbacks (*label, slider, style == Slider::LinearBarVertical);
    }
    else
    {
        // Other styles take their editing outline and text-editor colours from the slider; the
        // resting outline is the slider's buttonOnColourId.
        label->setColour (Label::outlineWhenEditingColourId, slider.findColour (Label::outlineWhenEditingColourId));
        label->setColour (Label::outlineColourId, slider.findColour (TextButton::buttonOnColourId));
        for (const auto id :
             { TextEditor::highlightColourId, TextEditor::highlightedTextColourId, TextEditor::outlineColourId })
            label->setColour (id, slider.findColour (id));
    }
    return label;
}

//==============================================================================
void QuilloLookAndFeel::drawCornerResizer (Graphics& g, int w, int h, bool is_mouse_over, bool)
{
    Path corner;
    // A triangle filling the lower-right half of the resizer's area.
    corner.addTriangle ((float) w, 0.0f, 0.0f, (float) h, (float) w, (float) h);
    // Brightened by 0.5 while the mouse is over it.
    g.setColour (Colour (0xff53566a).brighter (is_mouse_over ? 0.5f : 0.0f));
    g.fillPath (corner);
}

//==============================================================================
void QuilloLookAndFeel::drawDocumentWindowTitleBar (
    DocumentWindow& window, Graphics& g, int w, int h, int, int, const Image*, bool)
{
    g.fillAll (findColour (titleBarBackgroundColourId));

    // A bold font 65% of the title bar's height.
    const auto font = Font ((float) h * 0.65f, Font::bold);
    g.setColour (findColour (titleBarTextColourId));

    // "left;centre;right": the window name may carry up to three aligned parts.
    StringArray parts;
    // Empty tokens are kept, so ";;x" yields three parts and places x on the right.
    parts.addTokens (window.getName(), ";", "");

    // Titles start 3 bar-heights in from the left, and the room stops 25 pixels short of the right
    // edge: at w 800 and h 30, x starts at 90 with 685 pixels of room.
    auto x = 3 * h;
    auto room = w - 3 * h - 25;
    for (int i = 0; i < parts.size(); ++i)
    {
        // The first part is always left-aligned, since i == 0 is tested first; so a single part
        // sits on the left and two parts go left and right.
        auto justification = Justification (Justification::centred);
        if (i == 0)
            justification = Justification::centredLeft;
        else if (i == parts.size() - 1)
            justification = Justification::centredRight;

        GlyphArrangement glyphs;
        glyphs.addFittedText (
            font, parts[i], (float) x, 0.0f, (float) room, (float) h, justification, 1, title_part_min_scale);
        glyphs.draw (g);

        // The next part starts where this one's glyphs end, capped at the remaining room. In the
        // example above, a first part 200 wide moves x to 290 and leaves 485.
        const auto advance = jmin (room, (int) glyphs.getBoundingBox (0, -1, true).getWidth());
        x += advance;
        room -= advance;
    }
}

Button* QuilloLookAndFeel::createDocumentWindowButton (int button_type)
{
    namespace shapes = zorv::ui::shapes;
    constexpr float symbol_scale = 0.55f;

    // Close and minimise use the same symbol in both states; maximise switches to the restore
    // symbol. Any other type asserts and yields no button.
    switch (button_type)
    {
        case DocumentWindow::closeButton:
            return new DocumentWindowButton ("close", shapes::close_symbol(), shapes::close_symbol(), symbol_scale);
        case DocumentWindow::minimiseButton:
            return new DocumentWindowButton (
                "minimise", shapes::minimise_symbol(), shapes::minimise_symbol(), symbol_scale);
        case DocumentWindow::maximiseButton:
            return new DocumentWindowButton (
                "maximise", shapes::maximise_symbol(), shapes::restore_symbol(), symbol_scale);
        default:
            jassertfalse;
            return nullptr;
    }
}

void QuilloLookAndFeel::positionDocumentWindowButtons (DocumentWindow& window,
                                                       int title_bar_x,
                                                       int title_bar_y,
                                                       int title_bar_w,
                                                       int title_bar_h,
                                                       Button* minimise_button,
                                                       Button* maximise_button,
                                                       Button* close_button,
                                                       bool on_left)
{
    // Button placement is the V2 one rather than V4's.
    LookAndFeel_V2::positionDocumentWindowButtons (window,
                                                   title_bar_x,
                                                   title_bar_y,
                                                   title_bar_w,
                                                   title_bar_h,
                                                   minimise_button,
                                                   maximise_button,
                                                   close_button,
                                                   on_left);
}

//==============================================================================
TextLayout QuilloLookAndFeel::createTooltipLayout (const String& text, Colour colour)
{
    // 22-point text, centred and wrapped by word, with lines balanced within 500 pixels; both
    // tooltip size and drawing go through this, so they agree.
    AttributedString string;
    string.setJustification (Justification::centred);
    string.setWordWrap (AttributedString::byWord);
    string.append (text, Font (22.0f), colour);

    TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (string, 500.0f);
    return layout;
}

Rectangle<int>
QuilloLookAndFeel::getTooltipBounds (const String& tip_text, Point<int> screen_pos, Rectangle<int> parent_area)
{
    // Colour does not affect size, so any colour serves for measuring.
    const auto layout = createTooltipLayout (tip_text, Colours::black);
    // 50 pixels of padding across and 30 down around the measured text.
    const auto w = (int) (layout.getWidth() + 50.0f);
    const auto h = (int) (layout.getHeight() + 30.0f);

    // Open away from the nearer edges so the tip never hides what the mouse points at.
    const auto centre_x = parent_area.getX() + parent_area.getWidth() / 2;
    const auto centre_y = parent_area.getY() + parent_area.getHeight() / 2;
    // Past the centre the tip opens to the left or above the pointer. Example: parent 1920 wide,
    // pointer at x 1500, tip 300 wide gives x 1188.
    const auto x = screen_pos.x > centre_x ? screen_pos.x - w - 12 : screen_pos.x + 24;
    const auto y = screen_pos.y > centre_y ? screen_pos.y - h - 6 : screen_pos.y + 6;
    // Clamped into the parent area, which can move it back over the pointer on very small areas.
    return Rectangle<int> (x, y, w, h).constrainedWithin (parent_area);
}

void QuilloLookAndFeel::drawTooltip (Graphics& g, const String& text, int width, int height)
{
    const Rectangle<int> bounds (width, height);
    // The fill is always dialog_grey, not the table's TooltipWindow background colour.
    g.setColour (Colour (dialog_grey));
    g.fillRect (bounds);
    createTooltipLayout (text, findColour (TooltipWindow::textColourId)).draw (g, bounds.toFloat());
}

//==============================================================================
int QuilloLookAndFeel::getTabButtonOverlap (int)
{
    // Tabs sit edge to edge without overlapping.
    return 0;
}

int QuilloLookAndFeel::getTabButtonBestWidth (TabBarButton&, int)
{
    // Every tab asks for 115 pixels, whatever its caption.
    return 115;
}

void QuilloLookAndFeel::drawTabButton (TabBarButton& button, Graphics& g, bool is_mouse_over, bool is_mouse_down)
{
    // A disabled tab captioned "PLAYER" draws nothing at all, neither background nor text.
    if (! button.isEnabled() && button.getButtonText() == "PLAYER")
        return;

    // Goes through drawButtonBackground, so tabs get the accent state colours and the extra
    // greying of disabled tab buttons.
    drawButtonBackground (g, button, button.getTabBackgroundColour(), is_mouse_over, is_mouse_down);

    const auto area = button.getTextArea().toFloat();
    auto length = area.getWidth();
    auto depth = area.getHeight();
    // For vertical bars, length and depth swap so that length always runs along the text.
    if (button.getTabbedButtonBar().isVertical())
        std::swap (length, depth);

    Font font (depth * 0.5f);
    // The keyboard-focused tab is shown by underlining.
    font.setUnderline (button.hasKeyboardFocus (false));

    AffineTransform transform;
    switch (button.getTabbedButtonBar().getOrientation())
    {
        case TabbedButtonBar::TabsAtLeft:
            // Left tabs turn the text a quarter turn anticlockwise, anchored at the area's
            // bottom-left, so it reads bottom to top; right tabs turn it the other way from the
            // top-right.
            transform = transform.rotated (MathConstants<float>::pi * -0.5f).translated (area.getX(), area.getBottom());
            break;
        case TabbedButtonBar::TabsAtRight:
            transform = transform.rotated (MathConstants<float>::pi * 0.5f).translated (area.getRight(), area.getY());
            break;
        case TabbedButtonBar::TabsAtTop:
        case TabbedButtonBar::TabsAtBottom:
            transform = transform.translated (area.getX(), area.getY());
            break;
        default:
            jassertfalse;
            break;
    }

    g.setColour (button.isEnabled() ? Colours::white : Colours::white.darker (0.4f));
    g.setFont (font);
    g.addTransform (transform);
    // One line per 12 pixels of depth, at least one.
    g.drawFittedText (button.getButtonText().trim(),
                      0,
                      0,
                      (int) length,
                      (int) depth,
                      Justification::centred,
                      jmax (1, ((int) depth) / 12));
}

//==============================================================================
void QuilloLookAndFeel::drawPropertyComponentLabel (Graphics& g, int, int height, PropertyComponent& component)
{
    // Disabled property labels drop to 60% alpha.
    g.setColour (component.findColour (PropertyComponent::labelTextColourId)
                     .withMultipliedAlpha (component.isEnabled() ? 1.0f : 0.6f));
    // The height is capped at 50 before taking 65%, so the font never exceeds 32.5.
    g.setFont ((float) jmin (height, 50) * 0.65f);

    // The name sits left of the content area with a 5-pixel gap, indented by a tenth of the width
    // up to 10 pixels.
    const auto r = getPropertyComponentContentPosition (component);
    g.drawFittedText (component.getName(),
                      jmin (component.getWidth() / 10, 10),
                      r.getY(),
                      r.getX() - 5,
                      r.getHeight(),
                      Justification::topLeft,
                      2);
}

//==============================================================================
void QuilloLookAndFeel::drawTableHeaderColumn (Graphics& g,
                                               TableHeaderComponent& header,
                                               const String& column_name,
                                               int,
                                               int width,
                                               int height,
                                               bool is_mouse_over,
                                               bool is_mouse_down,
                                               int column_flags)
{
    const auto highlight = header.findColour (TableHeaderComponent::highlightColourId);
    // Pressed headers get the full highlight, hovered ones 62.5% of its alpha.
    if (is_mouse_down)
        g.fillAll (highlight);
    else if (is_mouse_over)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    auto area = Rectangle<int> (4, 4, jmax (0, width - 8), jmax (0, height - 8));
    g.setColour (header.findColour (TableHeaderComponent::textColourId));

    const auto sorted_forwards = (column_flags & TableHeaderComponent::sortedForwards) != 0;
    const auto sorted_backwards = (column_flags & TableHeaderComponent::sortedBackwards) != 0;
    // A sorted column gives up a square up to half the height on the right for a triangle: apex up
    // when sorted forwards, down when sorted backwards.
    if (sorted_forwards || sorted_backwards)
    {
        const auto m = jmin (area.getWidth(), height / 2);
        area.removeFromRight (m);

        Path arrow;
        arrow.addTriangle (0.0f, 0.0f, 0.5f, sorted_forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        const Rectangle<float> arrow_area (
            (float) area.getRight() + 2.0f, 6.0f, (float) jmax (0, m - 4), (float) jmax (0, area.getHeight() - 4));
        if (! arrow_area.isEmpty())
            g.fillPath (arrow, arrow.getTransformToScaleToFit (arrow_area, true, Justification::centred));
    }

    const auto& properties = header.getProperties();
    auto font_height = (float) area.getHeight();
    // A "fontSize" property must hold a double and replaces the default height, the text area's
    // height; "justification" must hold an int, otherwise top-left is used.
    if (properties.contains ("fontSize"))
    {
        const auto& value = properties["fontSize"];
        jassert (value.isDouble());
        font_height = (float) value;
    }
    auto justification = Justification (Justification::topLeft);
    if (properties.contains ("justification"))
    {
        const auto& value = properties["justification"];
        jassert (value.isInt());
        justification = Justification ((int) value);
    }

    g.setFont (Font (font_height));
    // Up to two lines, squeezed to no less than 75% width.
    g.drawFittedText (column_name, area, justification, 2, 0.75f);
}

//==============================================================================
void QuilloLookAndFeel::drawCallOutBoxBackground (CallOutBox& box, Graphics& g, const Path& path, Image& cached_image)
{
    // The drop shadow is rendered only when the box's cached image is empty; later paints reuse
    // it.
    if (cached_image.isNull())
    {
        cached_image = Image (Image::ARGB, box.getWidth(), box.getHeight(), true);
        Graphics shadow_graphics (cached_image);
        // A black shadow at 70% alpha, radius 8, offset 2 pixels down.
        DropShadow (Colours::black.withAlpha (0.7f), 8, { 0, 2 }).drawForPath (shadow_graphics, path);
    }

    g.setColour (Colours::black);
    g.drawImageAt (cached_image, 0, 0);
    // The body is filled with dialog_grey over the shadow, whatever the box's own colours.
    g.setColour (Colour (dialog_grey));
    g.fillPath (path);
}

float QuilloLookAndFeel::getCallOutBoxCornerSize (const CallOutBox&)
{
    // Square corners.
    return 0.0f;
}

//==============================================================================
void QuilloLookAndFeel::drawStretchableLayoutResizerBar (
    Graphics& g, int, int, bool, bool is_mouse_over, bool is_mouse_dragging)
{
    // The accent, brightened by 0.4 while hovered or dragged.
    g.fillAll (findColour (TextButton::buttonOnColourId).brighter (is_mouse_over || is_mouse_dragging ? 0.4f : 0.0f));
}
