/*
 * Declares a JUCE look-and-feel built from one accent colour that overrides the drawing, font and
 * layout hooks of buttons, file browsers, alert windows, popup menus, combo boxes, labels,
 * sliders, document windows, tooltips, tabs, property components, table headers, call-out boxes
 * and resizer bars. The static colour_table, state_colour and button_colour_id helpers are public,
 * so colours can be worked out without an instance. Each instance holds a handle to a tooltip
 * window that all instances share, and instances cannot be copied.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

// The product's look: dark greys around one accent colour, the embedded Source Sans Pro and
// Source Code Pro faces, flat square widgets and one tooltip window for the whole process.
class QuilloLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Extra colour ids for the title bar and its window buttons, read with findColour and set with
    // setColour like JUCE's own ids; colours are stored by id, so each value must differ from
    // every other id the look-and-feel holds, or the two would share one colour.
    enum ColourIds
    {
        titleBarBackgroundColourId = 0xb000001,
        titleBarTextColourId = 0xb000005,
        windowButtonShape1ColourId = 0xb000010,
        windowButtonShape2ColourId = 0xb000011,
        windowButtonShape3ColourId = 0xb000012,
        windowButtonSymbolColourId = 0xb000013,
    };

    using Colour_table = std::vector<std::pair<int, juce::Colour>>;

    // Explicit, so a colour never turns into a look-and-feel through an implicit conversion.
    explicit QuilloLookAndFeel (const juce::Colour& accent);
    // The shared tooltip window handle is released with the instance; the window itself goes only
    // when its last holder does.
    ~QuilloLookAndFeel() override;

    // The 136 (id, colour) pairs the constructor applies in order for this accent.
    static Colour_table colour_table (juce::Colour accent);
    // A colour taken through the enabled, highlighted and down steps of a button.
    static juce::Colour state_colour (juce::Colour colour, bool is_enabled, bool is_highlighted, bool is_down);
    // The colour id a button is filled with: "on" unless it toggles on click and is off.
    static int button_colour_id (const juce::Button& button);

    // juce::LookAndFeel
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    // Replaces the sound JUCE plays when an alert is shown.
    void playAlertSound() override;

    // juce::Button::LookAndFeelMethods
    void drawButtonBackground (juce::Graphics&,
                               juce::Button&,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    // JUCE passes the button's current height, so the font can scale with the button.
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&,
                         juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&,
                           juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawTickBox (juce::Graphics&,
                      juce::Component&,
                      float x,
                      float y,
                      float w,
                      float h,
                      bool ticked,
                      bool isEnabled,
                      bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    // juce::FileBrowserComponent::LookAndFeelMethods
    void drawFileBrowserRow (juce::Graphics&,
                             int width,
                             int height,
                             const juce::File& file,
                             const juce::String& filename,
                             juce::Image* icon,
                             const juce::String& fileSizeDescription,
                             const juce::String& fileTimeDescription,
                             bool isDirectory,
                             bool isItemSelected,
                             int itemIndex,
                             juce::DirectoryContentsDisplayComponent&) override;

    // juce::AlertWindow::LookAndFeelMethods
    juce::AlertWindow* createAlertWindow (const juce::String& title,
                                          const juce::String& message,
                                          const juce::String& button1,
                                          const juce::String& button2,
                                          const juce::String& button3,
                                          juce::MessageBoxIconType iconType,
                                          int numButtons,
                                          juce::Component* associatedComponent) override;
    // The AlertWindow has already laid the message out in the TextLayout for textArea before it
    // calls this.
    void drawAlertBox (juce::Graphics&,
                       juce::AlertWindow&,
                       const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    // Gives one width per button, in the order of the array; the alert window lays out its buttons
    // with these widths.
    juce::Array<int> getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;
    int getAlertWindowButtonHeight() override;
    // The alert title, message and general fonts are separate hooks, so each can have its own size
    // or face.
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    // juce::PopupMenu::LookAndFeelMethods
    juce::Font getPopupMenuFont() override;

    // juce::ComboBox::LookAndFeelMethods
    void drawComboBox (juce::Graphics&,
                       int width,
                       int height,
                       bool isButtonDown,
                       int buttonX,
                       int buttonY,
                       int buttonW,
                       int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    // The combo box calls this to lay out the label that shows its text, for instance after a
    // resize.
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    // juce::Label::LookAndFeelMethods
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    // The margin between the label's edge and its text, used when the label draws and when it is
    // measured.
    juce::BorderSize<int> getLabelBorderSize (juce::Label&) override;

    // juce::Slider::LookAndFeelMethods
    void drawLinearSlider (juce::Graphics&,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPos,
                           float minSliderPos,
                           float maxSliderPos,
                           const juce::Slider::SliderStyle,
                           juce::Slider&) override;
    // The slider that asked for the label owns it and deletes it.
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // juce::ResizableWindow::LookAndFeelMethods
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    // juce::DocumentWindow::LookAndFeelMethods
    void drawDocumentWindowTitleBar (juce::DocumentWindow&,
                                     juce::Graphics&,
                                     int w,
                                     int h,
                                     int titleSpaceX,
                                     int titleSpaceW,
                                     const juce::Image* icon,
                                     bool drawTitleTextOnLeft) override;
    // buttonType is one of DocumentWindow's minimise, maximise and close values; the window takes
    // ownership of the button returned.
    juce::Button* createDocumentWindowButton (int buttonType) override;
    // JUCE passes null for any button the window does not have, so each of the three may be
    // absent.
    void positionDocumentWindowButtons (juce::DocumentWindow&,
                                        int titleBarX,
                                        int titleBarY,
                                        int titleBarW,
                                        int titleBarH,
                                        juce::Button* minimiseButton,
                                        juce::Button* maximiseButton,
                                        juce::Button* closeButton,
                                        bool positionTitleBarButtonsOnLeft) override;

    // juce::TooltipWindow::LookAndFeelMethods
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText,
                                           juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    // width and height are those of the bounds getTooltipBounds returned for the same text.
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    // juce::TabbedButtonBar::LookAndFeelMethods
    int getTabButtonOverlap (int tabDepth) override;
    // The tab's length along the bar; tabDepth is its thickness across the bar.
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;

    // juce::PropertyComponent::LookAndFeelMethods
    void drawPropertyComponentLabel (juce::Graphics&, int width, int height, juce::PropertyComponent&) override;

    // juce::TableHeaderComponent::LookAndFeelMethods
    void drawTableHeaderColumn (juce::Graphics&,
                                juce::TableHeaderComponent&,
                                const juce::String& columnName,
                                int columnId,
                                int width,
                                int height,
                                bool isMouseOver,
                                bool isMouseDown,
                                int columnFlags) override;

    // juce::CallOutBox::LookAndFeelMethods
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;
    float getCallOutBoxCornerSize (const juce::CallOutBox&) override;

    // juce::StretchableLayoutResizerBar::LookAndFeelMethods
    void drawStretchableLayoutResizerBar (
        juce::Graphics&, int w, int h, bool isVerticalBar, bool isMouseOver, bool isMouseDragging) override;

private:
    // Static, so the layout depends only on the text and colour passed in and on no instance
    // state.
    static juce::TextLayout createTooltipLayout (const juce::String& text, juce::Colour colour);

    // Every instance points at the same TooltipWindow: the first instance constructed creates it
    // and the last one destroyed deletes it, so tooltips work while any instance lives.
    juce::SharedResourcePointer<juce::TooltipWindow> shared_tooltip_window;

    // Copying is deleted, and debug builds count live instances so any left at shutdown are
    // reported.
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilloLookAndFeel)
};
