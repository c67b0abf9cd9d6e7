/*
 * Renders standard JUCE windows and widgets with the project look-and-feel installed as the
 * process default, writes each picture to a screenshot file and spot-checks a few pixels. Panel
 * and Network_panel are fixed demo layouts, and snapshot_with_background paints any component over
 * black so that transparent areas show. Each test creates its Default_look_and_feel first. Objects
 * declared later are destroyed earlier, so every window and widget is built and destroyed while
 * that look-and-feel is still the default.
 */
#include "Support/TestEnvironment.h"
#include "UI/LookAndFeelTestSupport.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

using namespace juce;

// Pictures for a person to look at: the standalone-style windows and a panel with a tooltip,
// a call-out box and an alert window, all drawn with the look-and-feel installed as default.
namespace
{
// Demo content with one widget per state the look-and-feel may draw differently: a plain button, a
// toggling button, a button with subtext and a disabled button. It also holds a ticked toggle, a
// radio button, a horizontal and a vertical bar slider, an editable outlined label and a corner
// resizer.
class Panel : public Component
{
public:
    Panel()
    {
        // The loop adds the children in this order, which sets their z-order, with the resizer
        // added last and on top.
        for (auto* c : std::initializer_list<Component*> {
                 &plain, &toggling, &with_subtext, &disabled, &tick, &radio, &bar, &vertical_bar, &name, &resizer })
            addAndMakeVisible (c);

        plain.setButtonText ("APPLY");
        toggling.setButtonText ("AUTO Z");
        toggling.setClickingTogglesState (true);
        with_subtext.setButtonText ("SOLO");
        with_subtext.getProperties().set ("subtext", "channel 12");
        disabled.setButtonText ("DISABLED");
        disabled.setEnabled (false);
        tick.setButtonText ("Hide others");
        tick.setToggleState (true, dontSendNotification);
        radio.setButtonText ("Polar");
        radio.setRadioGroupId (1);
        radio.setToggleState (true, dontSendNotification);
        bar.setSliderStyle (Slider::LinearBar);
        // The bar runs from -60 to +12 in 0.1 steps and starts at -6, with " dB" appended to its
        // text.
        bar.setRange (-60.0, 12.0, 0.1);
        bar.setValue (-6.0);
        bar.setTextValueSuffix (" dB");
        vertical_bar.setSliderStyle (Slider::LinearBarVertical);
        vertical_bar.setRange (0.0, 1.0, 0.01);
        vertical_bar.setValue (0.7);
        name.setText ("01 Lead vocal", dontSendNotification);
        name.setEditable (true);
        name.setColour (Label::outlineColourId, Colour (0xff00b8b1));
    }

    void paint (Graphics& g) override { g.fillAll (findColour (ResizableWindow::backgroundColourId)); }

    void resized() override
    {
        plain.setBounds (20, 20, 140, 50);
        toggling.setBounds (180, 20, 140, 50);
        with_subtext.setBounds (340, 20, 140, 50);
        disabled.setBounds (500, 20, 140, 50);
        tick.setBounds (20, 90, 200, 30);
        radio.setBounds (240, 90, 200, 30);
        bar.setBounds (20, 140, 420, 40);
        vertical_bar.setBounds (460, 90, 40, 200);
        name.setBounds (20, 200, 300, 40);
        // The resizer is the only child placed from the panel's own size, so it follows the
        // bottom-right corner.
        resizer.setBounds (getWidth() - 20, getHeight() - 20, 20, 20);
    }

    TextButton plain, toggling, with_subtext, disabled;
    ToggleButton tick, radio;
    Slider bar, vertical_bar;
    Label name;
    // Constructed with this panel as the component it resizes and no constrainer.
    ResizableCornerComponent resizer { this, nullptr };
};

// Small content for the call-out box: an editable address field above an apply button, sized 260
// by 120 by its constructor so the box can size itself from it.
class Network_panel : public Component
{
public:
    Network_panel()
    {
        addAndMakeVisible (address);
        addAndMakeVisible (apply);
        address.setText ("127.0.0.2", dontSendNotification);
        address.setEditable (true);
        address.setColour (Label::outlineColourId, Colour (0xff00b8b1));
        apply.setButtonText ("APPLY");
        setSize (260, 120);
    }

    void resized() override
    {
        address.setBounds (10, 10, 240, 40);
        apply.setBounds (10, 65, 240, 45);
    }

    Label address;
    TextButton apply;
};

// Returns an RGB image of the component's size; false tells paintEntireComponent not to ignore the
// component's alpha, so the black ground shows through transparent parts.
Image snapshot_with_background (Component& component)
{
    Image image (Image::RGB, component.getWidth(), component.getHeight(), true);
    Graphics g (image);
    g.fillAll (Colours::black);
    component.paintEntireComponent (g, false);
    return image;
}
} // namespace

TEST (LookAndFeelScreenshots, StandaloneWindowAndAudioSettings)
{
    // Kept until the end of the test, after the windows declared below have been destroyed.
    const zorv::test::Default_look_and_feel installed;

    // The last argument false keeps the window off the desktop; it is only painted into an image.
    DocumentWindow main_window ("ZORV", Colour (0xff252525), DocumentWindow::allButtons, false);
    main_window.setTitleBarHeight (30);
    auto content = std::make_unique<Panel>();
    content->setSize (660, 320);
    // The window takes ownership of the released pointer, and true resizes the window to the 660
    // by 320 content plus the 30-pixel title bar.
    main_window.setContentOwned (content.release(), true);
    const auto main_image = snapshot_with_background (main_window);
    EXPECT_TRUE (zorv::test::write_screenshot (main_image, "standalone_main_window").existsAsFile());
    // A pixel near the top centre of the title bar must be 0xff2b2b2b, not the 0xff252525 passed
    // to the constructor as the window background.
    EXPECT_EQ (main_image.getPixelAt (main_window.getWidth() / 2, 3), Colour (0xff2b2b2b));

    AudioDeviceManager devices;
    // Allows 0 to 2 input and 0 to 2 output channels, shows MIDI input and output options and
    // shows channels as stereo pairs. The final false shows the advanced options directly instead
    // of behind a button.
    AudioDeviceSelectorComponent selector (devices, 0, 2, 0, 2, true, true, true, false);
    selector.setSize (560, 420);
    DocumentWindow settings ("Audio/MIDI Settings", Colour (0xff252525), DocumentWindow::closeButton, false);
    settings.setTitleBarHeight (30);
    // Non-owned content, because selector is a local; settings is declared later, so it is
    // destroyed first.
    settings.setContentNonOwned (&selector, true);
    const auto settings_image = snapshot_with_background (settings);
    EXPECT_TRUE (zorv::test::write_screenshot (settings_image, "standalone_audio_settings").existsAsFile());

    ComboBox narrow, wide;
    for (auto* box : { &narrow, &wide })
    {
        box->addItem ("ALSA", 1);
        box->addItem ("JACK", 2);
        box->setSelectedId (1, dontSendNotification);
    }
    // The narrow box is narrower than it is tall and the wide one is disabled, so both edge cases
    // get a picture.
    narrow.setSize (26, 30);
    wide.setSize (300, 30);
    wide.setEnabled (false);
    zorv::test::write_screenshot (snapshot_with_background (narrow), "combo_box_narrow");
    zorv::test::write_screenshot (snapshot_with_background (wide), "combo_box_disabled");
}

TEST (LookAndFeelScreenshots, PanelWithTooltipCallOutAndAlert)
{
    zorv::test::Default_look_and_feel installed;

    Panel panel;
    panel.setSize (1000, 700);

    // With the panel as parent and a delay of 0, displayTip shows the tip at once.
    TooltipWindow tooltip (&panel, 0);
    // The tip is requested near the bottom-right corner of the 1000 by 700 panel; the checks below
    // require it to be placed up and to the left of that point and to stay inside the panel.
    tooltip.displayTip ({ 900, 650 }, "Opens the network settings of the renderer connection");
    ASSERT_TRUE (tooltip.isVisible());
    EXPECT_TRUE (panel.getLocalBounds().contains (tooltip.getBounds()));
    EXPECT_LT (tooltip.getRight(), 900);
    EXPECT_LT (tooltip.getBottom(), 650);

    Network_panel network;
    // The box points at the area 60 by 40 at x 560, y 20 and is placed in the panel; network is
    // declared before it and so outlives the box that shows it.
    CallOutBox call_out (network, { 560, 20, 60, 40 }, &panel);

    // createAlertWindow returns a window the caller must delete, hence the unique_ptr. The
    // arguments give one "OK" button, two empty button texts, a warning icon and no associated
    // component.
    std::unique_ptr<AlertWindow> alert (installed.look_and_feel.createAlertWindow (
        "Connection lost",
        "The renderer at 127.0.0.2 does not answer. The plug-in keeps trying in the background.",
        "OK",
        {},
        {},
        MessageBoxIconType::WarningIcon,
        1,
        nullptr));
    // The alert becomes a child of the panel so it appears in the snapshot; being declared later,
    // it is destroyed before the panel.
    panel.addAndMakeVisible (*alert);
    alert->setTopLeftPosition (40, 250);

    const auto image = snapshot_with_background (panel);
    EXPECT_TRUE (zorv::test::write_screenshot (image, "panel_tooltip_callout_alert").existsAsFile());

    // The tooltip and the call-out box are the dark dialog grey.
    EXPECT_EQ (image.getPixelAt (tooltip.getX() + 3, tooltip.getY() + 3), Colour (0xff363636));
    // The alert must be filled with the same grey as the tooltip, checked 5 pixels inside its
    // corner.
    EXPECT_EQ (image.getPixelAt (alert->getX() + 5, alert->getY() + 5), Colour (0xff363636));
}

TEST (LookAndFeelScreenshots, TabsTableHeaderPropertiesAndLayoutBar)
{
    zorv::test::Default_look_and_feel installed;

    Component page;
    page.setSize (700, 330);

    TabbedButtonBar tabs (TabbedButtonBar::TabsAtTop);
    tabs.addTab ("SCENE", Colours::black, 0);
    tabs.addTab ("PLAYER", Colours::black, 1);
    tabs.addTab ("MIXER", Colours::black, 2);
    // Disabling the middle tab and selecting the first puts the current, normal and disabled tab
    // states into one picture.
    tabs.getTabButton (1)->setEnabled (false);
    tabs.setCurrentTabIndex (0);
    page.addAndMakeVisible (tabs);
    tabs.setBounds (10, 10, 680, 40);

    TableHeaderComponent header;
    header.addColumn ("Name", 1, 220);
    header.addColumn ("Channel", 2, 140);
    header.addColumn ("Gain", 3, 140);
    // Sorting forwards on column 2 makes the header mark "Channel" as the sort column.
    header.setSortColumnId (2, true);
    page.addAndMakeVisible (header);
    header.setBounds (10, 70, 680, 30);

    PropertyPanel properties;
    Value gain (var (0.5)), name (var ("Lead vocal"));
    // addProperties takes the components created with new; each is bound to one of the Values
    // above.
    properties.addProperties ({ new SliderPropertyComponent (gain, "Gain", 0.0, 1.0, 0.01),
                                new TextPropertyComponent (name, "Name", 64, false) });
    page.addAndMakeVisible (properties);
    properties.setBounds (10, 120, 500, 120);

    StretchableLayoutManager layout;
    // The bar is vertical and bound to item 0 of an empty layout; it is only painted, never
    // dragged.
    StretchableLayoutResizerBar bar (&layout, 0, true);
    page.addAndMakeVisible (bar);
    bar.setBounds (530, 120, 8, 190);

    Image image (Image::RGB, page.getWidth(), page.getHeight(), true);
    {
        Graphics g (image);
        g.fillAll (Colour (0xff252525));
        page.paintEntireComponent (g, false);
    }
    EXPECT_TRUE (zorv::test::write_screenshot (image, "tabs_header_properties_layout_bar").existsAsFile());
    // x 533 lies inside the 8-wide bar at x 530, and the expected colour equals editor_accent from
    // the support header.
    EXPECT_EQ (image.getPixelAt (533, 200), Colour (0xff00b8b1));
}
