/*
 * Builds the real editor against a silent loopback renderer, waits until it reports a connection,
 * and paints it offscreen in the surroundings a person sees: a window shaped like the Standalone
 * app's main window, the audio settings dialog, and a composite of a tooltip, an alert and the
 * network call-out. Each picture is written out as a screenshot, and a few layout facts are
 * checked on the way. The fixture points the processor at the peer in SetUp, so every editor
 * opened afterwards connects to it.
 */
#include "Support/RendererPeer.h"
#include "Support/Screenshots.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"
#include "UI/PluginEditor.h"
#include "UI/UiTestSupport.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

using zorv::test::run_message_loop_until;

// Pictures of the real editor for a person to look at, in the windows the Standalone app
// puts around it, with the look-and-feel the open editor installs as the default.
namespace
{
const juce::Colour editor_background (0xff252525);

// The Standalone app's main window: minimise and close buttons, and an "Options" button in
// the look-and-feel's own title bar.
class StandaloneLikeWindow : public juce::DocumentWindow
{
public:
    // Not added to the desktop: the window is only painted into an image.
    StandaloneLikeWindow()
        : juce::DocumentWindow (
              "ZORV",
              juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
              juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
              false)
    {
        // Minimise and close buttons go on the right of the title bar, leaving the left free for
        // the options button.
        setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        // The options button is a direct child of the window and is placed over its title bar in
        // resized.
        juce::Component::addAndMakeVisible (options_button);
    }

    void resized() override
    {
        juce::DocumentWindow::resized();
        // Placed 8 pixels from the left and 6 from the top, 8 pixels shorter than the title bar so
        // it stays within it.
        options_button.setBounds (8, 6, 60, getTitleBarHeight() - 8);
    }

    juce::TextButton options_button { "Options" };
};

// Paints a component and its children into an RGB image over black, whether or not it is on the
// screen.
juce::Image paint_window (juce::Component& component)
{
    juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    component.paintEntireComponent (g, false);
    return image;
}

struct EditorScreenshots : testing::Test
{
    zorv::test::TestableProcessor processor;
    // The peer runs on loopback and answers nothing, which is still enough for the editor to show
    // a connection.
    zorv::test::RendererPeer renderer { { "127.0.0.1", zorv::test::RendererPeer::Behaviour::silent, {} } };

    void SetUp() override { processor.use_renderer (renderer.address(), renderer.port()); }

    std::unique_ptr<PluginEditor> open_editor()
    {
        std::unique_ptr<PluginEditor> editor (static_cast<PluginEditor*> (processor.createEditor()));
        // Waits up to 5 seconds for the status line to report a connection; the result is not
        // checked, so the picture is taken either way.
        run_message_loop_until ([&] { return editor->status_label->getText().startsWith ("Connected to"); }, 5000);
        return editor;
    }
};

TEST_F (EditorScreenshots, StandaloneWindowAndAudioSettings)
{
    auto editor = open_editor();
    ASSERT_NE (PluginEditor::current_shared_look_and_feel(), nullptr);

    StandaloneLikeWindow window;
    window.setContentNonOwned (editor.get(), true);
    const auto window_image = paint_window (window);
    EXPECT_TRUE (zorv::test::write_screenshot (window_image, "editor_standalone_window").existsAsFile());
    // Setting the content with resizing on makes the window fit the editor, so its width is the
    // editor's default width plus the border on each side.
    EXPECT_EQ (window.getWidth(), PluginEditor::default_width + 2 * window.getBorderThickness().getLeft());
    // The options button sits inside the title bar.
    EXPECT_LE (window.options_button.getBottom(), window.getTitleBarHeight());
    // The status line, enlarged: its text is the largest of the editor.
    const auto status = editor->status_label->getBounds() + editor->getPosition();
    zorv::test::write_screenshot (
        window_image.getClippedImage (status).rescaled (status.getWidth() * 2, status.getHeight() * 2),
        "editor_status_line");

    juce::AudioDeviceManager devices;
    // Zero to two input and output channels, MIDI input and output choices shown, channels offered
    // as stereo pairs and advanced options not hidden behind a button.
    juce::AudioDeviceSelectorComponent selector (devices, 0, 2, 0, 2, true, true, true, false);
    selector.setSize (500, 550);
    // Escape closes the dialog, and it is not put on the desktop, only painted.
    juce::DialogWindow dialog ("Audio/MIDI Settings",
                               selector.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                               true,
                               false);
    dialog.setUsingNativeTitleBar (false);
    dialog.setContentNonOwned (&selector, true);
    const auto dialog_image = paint_window (dialog);
    EXPECT_TRUE (zorv::test::write_screenshot (dialog_image, "editor_audio_settings").existsAsFile());

    // Both windows hold their contents without owning them, so the contents are detached before
    // the windows go.
    dialog.clearContentComponent();
    window.clearContentComponent();
}

TEST_F (EditorScreenshots, TooltipAlertAndNetworkCallOut)
{
    auto editor = open_editor();
    zorv::test::ScopedDesktopWindow shown (*editor, { 0, 0 });

    // Clicking the network button opens the call-out through the message loop, so the test waits
    // first for the pointer and then for the box to show.
    editor->network_button->triggerClick();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_call_out != nullptr; }, 2000));
    auto* call_out = editor->network_call_out.getComponent();
    run_message_loop_until ([&] { return call_out->isShowing(); }, 2000);

    // A tooltip window parented to the editor with no delay, showing the gain slider's tip at the
    // slider's centre; it must fit inside the editor.
    juce::TooltipWindow tooltip (editor.get(), 0);
    tooltip.displayTip (editor->gain_slider->getBounds().getCentre(), editor->gain_slider->getTooltip());
    ASSERT_TRUE (tooltip.isVisible());
    EXPECT_TRUE (editor->getLocalBounds().contains (tooltip.getBounds()));

    auto* laf = PluginEditor::current_shared_look_and_feel();
    ASSERT_NE (laf, nullptr);
    // The alert comes from the editor's shared look-and-feel with one OK button and a warning
    // icon, and is centred on the scene view inside the editor.
    std::unique_ptr<juce::AlertWindow> alert (
        laf->createAlertWindow ("Failed to load Plugin State",
                                "Failed to load Plugin State, reason:\n the saved data is incomplete",
                                "OK",
                                {},
                                {},
                                juce::MessageBoxIconType::WarningIcon,
                                1,
                                nullptr));
    editor->addAndMakeVisible (*alert);
    alert->setCentrePosition (editor->scene_editor->getBounds().getCentre());

    // The call-out box is a window of its own, which may reach past the editor: the picture
    // covers both, each painted where it stands on the screen, the tooltip on top.
    const auto editor_area = editor->getScreenBounds();
    const auto area = editor_area.getUnion (call_out->getScreenBounds());
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        const auto paint_at = [&] (juce::Component& component, juce::Point<int> screen_position)
        {
            const juce::Graphics::ScopedSaveState saved (g);
            g.setOrigin (screen_position - area.getPosition());
            component.paintEntireComponent (g, false);
        };
        // The tooltip is a child of the editor, so it is hidden while the editor paints, lest the
        // call-out cover it, and then painted on its own at its place within the editor.
        tooltip.setVisible (false);
        paint_at (*editor, editor_area.getPosition());
        paint_at (*call_out, call_out->getScreenPosition());
        tooltip.setVisible (true);
        paint_at (tooltip, editor_area.getPosition() + tooltip.getPosition());
    }
    EXPECT_TRUE (zorv::test::write_screenshot (image, "editor_tooltip_alert_callout").existsAsFile());
    // The call-out must overlap the editor, so both sit within the one picture.
    EXPECT_TRUE (call_out->getScreenBounds().intersects (editor_area));
    // The alert is detached from the editor before its owner deletes it.
    editor->removeChildComponent (alert.get());
}
} // namespace
