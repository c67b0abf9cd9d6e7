/*
 * Checks the about overlay that an InfoComponent builds for a given plugin wrapper type. The tests
 * cover which wrappers show the notice label, the fixed texts, colours and fonts of the children,
 * and how the children's bounds follow the component's size. They also check that the close button
 * hides the overlay and that the last part of that hide is a fade. Tests that hide or paint the
 * overlay first place it in a bare Component that plays the editor; the fade test also puts that
 * parent on the desktop so the overlay is really showing. The last test paints the overlay over a
 * coloured background and samples pixels to find the logos.
 */
#include "Support/TestEnvironment.h"
#include "UI/InfoComponent.h"
#include "UI/LookAndFeelTestSupport.h"

#include <gtest/gtest.h>

using namespace juce;
using Wrapper = AudioProcessor::WrapperType;

TEST (InfoComponent, VstNoticeOnlyInVstBuilds)
{
    // Each pair gives a wrapper and whether the notice label must be visible; only the two VST
    // wrapper types expect true, and Undefined stands for a build with no wrapper.
    const std::pair<Wrapper, bool> cases[] = {
        { AudioProcessor::wrapperType_Undefined, false }, { AudioProcessor::wrapperType_VST, true },
        { AudioProcessor::wrapperType_VST3, true },       { AudioProcessor::wrapperType_AudioUnit, false },
        { AudioProcessor::wrapperType_AAX, false },       { AudioProcessor::wrapperType_Standalone, false },
    };
    for (const auto& [wrapper, shown] : cases)
    {
        InfoComponent info (wrapper);
        // Streaming the wrapper as an int names the failing case in the gtest message.
        EXPECT_EQ (info.get_vst_notice_label().isVisible(), shown) << (int) wrapper;
    }
}

TEST (InfoComponent, BuildsItsChildrenWithItsOwnLookAndFeel)
{
    InfoComponent info (AudioProcessor::wrapperType_VST3);
    // The constructor itself sets 800 by 800 without any parent, so the layout starts from known
    // bounds.
    EXPECT_EQ (info.getBounds(), Rectangle<int> (0, 0, 800, 800));
    EXPECT_TRUE (info.has_logos());
    EXPECT_EQ (info.get_close_button().getButtonText(), "CLOSE");
    EXPECT_EQ (info.get_close_button().getName(), "new button");
    EXPECT_EQ (info.get_slogan_label().getText(), "THE SOUND OF THE ZORVANE");
    EXPECT_EQ (info.get_maker_label().getText(), "powered by Brackwater GmbH");
    EXPECT_EQ (info.get_vst_notice_label().getText(), "VST PlugIn Technology by Steinberg Media Technologies");
    EXPECT_EQ (info.get_link_button().getURL().toString (false), InfoComponent::maker_url);
    EXPECT_EQ (info.get_link_button().getTooltip(), InfoComponent::maker_url);
    EXPECT_EQ (info.get_link_button().getButtonText(), InfoComponent::maker_site_text);

    // The children draw with the overlay's grey accent, not with the default look-and-feel.
    EXPECT_EQ (info.get_link_button().findColour (TextButton::buttonOnColourId), Colour (0xffa1a1a1));
    EXPECT_EQ (info.get_close_button().findColour (TextButton::buttonColourId), Colour (0xffe93356));
    EXPECT_FALSE (info.get_slogan_label().isEditableOnSingleClick());
    EXPECT_FALSE (info.get_slogan_label().isEditableOnDoubleClick());
    // The slogan font is 32 high, matching the 32-pixel row the layout test expects for it.
    EXPECT_FLOAT_EQ (info.get_slogan_label().getFont().getHeight(), 32.0f);
    EXPECT_EQ (info.get_vst_notice_label().findColour (Label::textColourId), Colour (0xffa0a0a0));
}

TEST (InfoComponent, LayoutFollowsTheSize)
{
    InfoComponent info (AudioProcessor::wrapperType_VST);
    struct Case
    {
        int w, h;
    };
    // The second size has odd width and height, so halves round down: for 1201 by 777 the close
    // button sits at x 1081, the link button at x 600 - 144 = 456 and y 388 + 90 = 478, and the
    // notice at x 528 and y 697.
    for (const auto& c : { Case { 800, 800 }, Case { 1201, 777 } })
    {
        info.setSize (c.w, c.h);
        EXPECT_EQ (info.get_close_button().getBounds(), Rectangle<int> (c.w - 120, 20, 100, 50));
        // Slogan and maker rows keep 50 pixels free on each side, hence width w - 100; the slogan
        // starts 8 below the middle, the maker 50 below.
        EXPECT_EQ (info.get_slogan_label().getBounds(), Rectangle<int> (50, c.h / 2 + 8, c.w - 100, 32));
        EXPECT_EQ (info.get_maker_label().getBounds(), Rectangle<int> (50, c.h / 2 + 50, c.w - 100, 32));
        // The link button is 289 wide and starts 144 left of the centre, so it spans centre - 144
        // to centre + 145.
        EXPECT_EQ (info.get_link_button().getBounds(), Rectangle<int> (c.w / 2 - 144, c.h / 2 + 90, 289, 30));
        EXPECT_EQ (info.get_vst_notice_label().getBounds(), Rectangle<int> (c.w / 2 - 72, c.h - 80, 144, 50));
    }
}

TEST (InfoComponent, CloseHidesTheOverlayAndEscapeIsItsShortcut)
{
    // A plain Component stands in for the editor so the overlay has a parent to be hidden inside.
    Component editor;
    editor.setSize (900, 700);
    InfoComponent info (AudioProcessor::wrapperType_Standalone);
    editor.addAndMakeVisible (info);
    info.setBounds (editor.getLocalBounds());

    // Escape closes the overlay; Return must not be bound to the close button.
    EXPECT_TRUE (info.get_close_button().isRegisteredForShortcut (KeyPress (KeyPress::escapeKey)));
    EXPECT_FALSE (info.get_close_button().isRegisteredForShortcut (KeyPress (KeyPress::returnKey)));

    // Off screen the fade has nothing to animate; the overlay ends hidden either way.
    info.get_close_button().triggerClick();
    // The wait must succeed within 3000 ms, since the hide may come through the message loop
    // rather than inside triggerClick.
    EXPECT_TRUE (zorv::test::run_message_loop_until ([&info] { return ! info.isVisible(); }, 3000));

    // Another button's click leaves the overlay alone.
    info.setVisible (true);
    // Calling buttonClicked directly with the link button shows the handler hides nothing for
    // other buttons.
    info.buttonClicked (&info.get_link_button());
    EXPECT_TRUE (info.isVisible());
}

TEST (InfoComponent, OnScreenTheCloseFadesOverHalfASecond)
{
    Component editor;
    editor.setSize (600, 500);
    InfoComponent info (AudioProcessor::wrapperType_VST3);
    editor.addAndMakeVisible (info);
    info.setBounds (editor.getLocalBounds());
    // The temporary desktop window gives the parent a peer, so isShowing holds and the close takes
    // the animated path.
    editor.addToDesktop (ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    ASSERT_TRUE (info.isShowing());

    auto& animator = info.get_animator();
    const auto started = Time::getMillisecondCounter();
    info.get_close_button().triggerClick();
    ASSERT_TRUE (zorv::test::run_message_loop_until ([&info] { return ! info.isVisible(); }, 3000));
    // The overlay is already invisible while the animator still runs, so visibility is turned off
    // before the fade finishes, not after it.
    EXPECT_TRUE (animator.isAnimating());
    EXPECT_TRUE (zorv::test::run_message_loop_until ([&animator] { return ! animator.isAnimating(); }, 3000));
    // At least 450 ms must pass from the click to the end of the fade, leaving 50 ms of timer
    // slack below the half second.
    EXPECT_GE (Time::getMillisecondCounter() - started, 450u);
    editor.removeFromDesktop();
}

TEST (InfoComponent, PaintsTheOverlayAndLogos)
{
    // The editor look-and-feel is the default for this scope, so fonts and colours match an open
    // editor.
    const zorv::test::Default_look_and_feel installed;
    for (const auto& [wrapper, name] :
         { std::pair { AudioProcessor::wrapperType_VST3, "info_overlay_vst3" },
           std::pair { AudioProcessor::wrapperType_Standalone, "info_overlay_standalone" } })
    {
        Component editor;
        editor.setSize (960, 720);
        InfoComponent info (wrapper);
        editor.addAndMakeVisible (info);
        info.setBounds (editor.getLocalBounds());

        // A grey fill and a coloured block are painted first, so the screenshot shows what the
        // overlay leaves visible over them.
        Image image (Image::RGB, 960, 720, true);
        {
            Graphics g (image);
            g.fillAll (Colour (0xff252525));
            g.setColour (Colour (0xff00b8b1));
            g.fillRect (700, 100, 200, 60);
            editor.paintEntireComponent (g, false);
        }
        zorv::test::write_screenshot (image, name);

        // The product logo is white in the middle above the slogan; the background stays grey.
        EXPECT_EQ (image.getPixelAt (5, 5).getRed(), image.getPixelAt (5, 5).getBlue());
        bool white_logo = false;
        // Scans column 330 (150 left of the centre) from y 30 up to just above the middle row 360,
        // stopping at the first pixel brighter than 0.95.
        for (int y = 720 / 2 - 330; y < 720 / 2 && ! white_logo; ++y)
            white_logo = image.getPixelAt (480 - 150, y).getBrightness() > 0.95f;
        EXPECT_TRUE (white_logo);

        // The VST logo's blue-grey shows only with the notice.
        bool bluish = false;
        // The box 150 wide around the centre, from 155 to 80 above the bottom, lies just above the
        // notice label, which starts 80 above the bottom.
        for (int x = 480 - 75; x < 480 + 75 && ! bluish; ++x)
            for (int y = 720 - 155; y < 720 - 80 && ! bluish; ++y)
            {
                const auto p = image.getPixelAt (x, y);
                // A pixel counts as bluish when blue exceeds red by more than 20; the result must
                // equal shows_vst_notice, so the Standalone overlay may paint no such pixel there.
                bluish = p.getBlue() > p.getRed() + 20;
            }
        EXPECT_EQ (bluish, InfoComponent::shows_vst_notice (wrapper));
    }
}
