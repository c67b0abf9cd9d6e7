/*
 * Tests the network address panel, which is built with a Button::Listener and an initial address
 * string. A recording listener stands in for the editor and keeps the names of clicked buttons, so
 * the tests can check which button fired. Layout, child order, texts, translation, fonts and
 * colours are checked off screen. Clicks, the open text editor and the Return key need the panel
 * in a desktop window through ScopedDesktopWindow. The Return tests send key events to that
 * window's native handle and pump the message loop until each press and release is seen.
 */
#include "UI/NetworkSettings.h"

#include "Support/Screenshots.h"
#include "Support/XTestSupport.h"
#include "UI/UiTestSupport.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using zorv::test::run_message_loop_until;

// Stands in for the editor: remembers the names of the buttons it was told about.
struct RecordingButtonListener : juce::Button::Listener
{
    // Names rather than pointers are stored, so results compare with plain strings and don't
    // depend on the buttons still existing.
    void buttonClicked (juce::Button* button) override { clicked.push_back (button->getName().toStdString()); }
    std::vector<std::string> clicked;
};

// The listener is declared before the panel, so it exists when the panel receives its address and
// is destroyed after the panel.
struct NetworkSettingsTest : testing::Test
{
    RecordingButtonListener listener;
    NetworkSettings panel { &listener, "127.0.0.1" };
};

TEST_F (NetworkSettingsTest, IsFourHundredFiftyByTwoHundredFortyWithTheFieldAboveTheTwoButtons)
{
    struct Expected
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    // At width 450 the title and field span x 50 to 400 (width 350); the two 170-wide buttons
    // split that row with a 10-pixel gap, 50 to 220 and 230 to 400.
    const std::vector<Expected> at_450 = {
        { &panel.get_title_label(), { 50, 50, 350, 30 } },
        { &panel.get_ip_label(), { 50, 80, 350, 50 } },
        { &panel.get_apply_button(), { 50, 140, 170, 50 } },
        { &panel.get_apply_to_all_button(), { 230, 140, 170, 50 } },
    };

    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 450, 240));
    for (const auto& expected : at_450)
        EXPECT_EQ (expected.component->getBounds(), expected.bounds) << expected.component->getName();

    // At width 600 the title and field grow to 500 while both buttons stay 170 wide: apply stays
    // at x 50 and apply-to-all moves to 600 - 50 - 170 = 380.
    panel.setSize (600, 240);
    EXPECT_EQ (panel.get_ip_label().getBounds(), juce::Rectangle<int> (50, 80, 500, 50));
    EXPECT_EQ (panel.get_title_label().getBounds(), juce::Rectangle<int> (50, 50, 500, 30));
    EXPECT_EQ (panel.get_apply_to_all_button().getBounds(), juce::Rectangle<int> (380, 140, 170, 50));
    EXPECT_EQ (panel.get_apply_button().getBounds(), juce::Rectangle<int> (50, 140, 170, 50));
}

TEST_F (NetworkSettingsTest, ChildrenAreStackedInCreationOrder)
{
    // Index 0 is the back-most child, so this fixes the order in which the constructor adds the
    // four children.
    ASSERT_EQ (panel.getNumChildComponents(), 4);
    EXPECT_EQ (panel.getChildComponent (0), &panel.get_ip_label());
    EXPECT_EQ (panel.getChildComponent (1), &panel.get_apply_to_all_button());
    EXPECT_EQ (panel.getChildComponent (2), &panel.get_apply_button());
    EXPECT_EQ (panel.getChildComponent (3), &panel.get_title_label());
}

TEST_F (NetworkSettingsTest, ShowsTheAddressAndItsTexts)
{
    EXPECT_EQ (panel.get_ip_label().getName(), "IP");
    EXPECT_EQ (panel.get_ip_label().getText(), "127.0.0.1");
    EXPECT_EQ (panel.get_address(), "127.0.0.1");

    EXPECT_EQ (panel.get_title_label().getName(), "new label");
    EXPECT_EQ (panel.get_title_label().getText(), "ZORV RENDERER IP");
    // The title is attached to the field and placed above it, not to its left.
    EXPECT_EQ (panel.get_title_label().getAttachedComponent(), &panel.get_ip_label());
    EXPECT_FALSE (panel.get_title_label().isAttachedOnLeft());

    auto& apply_to_all = panel.get_apply_to_all_button();
    EXPECT_EQ (apply_to_all.getName(), "applyIPToAll");
    EXPECT_EQ (apply_to_all.getButtonText(), "APPLY TO ALL");
    EXPECT_EQ (apply_to_all.getTooltip(),
               "Apply the IP to all Plug-In instances in the DAW. The IP will also be saved as the default for new "
               "Plug-In instances.");
    // Only apply-to-all is bound to Return; the ReturnKeyTest cases press the key for real.
    EXPECT_TRUE (apply_to_all.isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));

    auto& apply = panel.get_apply_button();
    EXPECT_EQ (apply.getName(), "applyIP");
    EXPECT_EQ (apply.getButtonText(), "APPLY");
    EXPECT_EQ (apply.getTooltip(),
               "Use the IP on this Plug-In instance only. The IP will not be saved as the default for new Plug-In "
               "instances.");
    EXPECT_FALSE (apply.isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
}

TEST_F (NetworkSettingsTest, TextsGoThroughTheTranslation)
{
    // The mappings stay installed only while translated is built and are cleared right after, so
    // later tests see no mapping. The texts are therefore translated when the constructor sets
    // them, while button names stay untranslated, as the last check shows.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings ("language: Test\n"
                                                                            "\"APPLY\" = \"ANWENDEN\"\n"
                                                                            "\"ZORV RENDERER IP\" = \"ZORV-IP\"\n",
                                                                            false));
    // A null listener is accepted, so the panel can be built with nobody to notify.
    NetworkSettings translated (nullptr, "127.0.0.1");
    juce::LocalisedStrings::setCurrentMappings (nullptr);

    EXPECT_EQ (translated.get_apply_button().getButtonText(), "ANWENDEN");
    EXPECT_EQ (translated.get_title_label().getText(), "ZORV-IP");
    EXPECT_EQ (translated.get_apply_button().getName(), "applyIP");
}

TEST_F (NetworkSettingsTest, LabelsHaveTheirFontsColoursAndEditing)
{
    auto& ip = panel.get_ip_label();
    EXPECT_FLOAT_EQ (ip.getFont().getHeight(), 22.0f);
    EXPECT_EQ (ip.getFont().getTypefaceStyle(), "Regular");
    EXPECT_EQ (ip.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_TRUE (ip.isEditableOnSingleClick());
    EXPECT_TRUE (ip.isEditableOnDoubleClick());
    EXPECT_EQ (ip.findColour (juce::Label::backgroundColourId), juce::Colour (0x20ffffff));
    EXPECT_EQ (ip.findColour (juce::Label::textColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (ip.findColour (juce::Label::outlineColourId), juce::Colour (0xff00b2b0));
    EXPECT_EQ (ip.findColour (juce::TextEditor::textColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (ip.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));

    auto& title = panel.get_title_label();
    EXPECT_FLOAT_EQ (title.getFont().getHeight(), 22.0f);
    EXPECT_EQ (title.getFont().getTypefaceStyle(), "Regular");
    EXPECT_EQ (title.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_FALSE (title.isEditableOnSingleClick());
    EXPECT_FALSE (title.isEditableOnDoubleClick());
    EXPECT_EQ (title.findColour (juce::TextEditor::textColourId), juce::Colour (0xff000000));
    EXPECT_EQ (title.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));
}

TEST_F (NetworkSettingsTest, KeepsAnyAddressTextAsUtf8)
{
    // Empty text, an address, free text and a non-ASCII UTF-8 host name must all come back byte
    // for byte from get_address.
    for (const std::string ip : { "", "127.0.0.2", "not an address", "r\xc3\xa9nderer.local" })
    {
        NetworkSettings other (nullptr, ip);
        EXPECT_EQ (other.get_address(), ip);
    }
}

TEST_F (NetworkSettingsTest, ClicksReachTheCreatorWithTheButtonsNames)
{
    // The window at 100, 100 gives the panel a peer, so click_centre can deliver mouse events to
    // it.
    zorv::test::ScopedDesktopWindow window (panel, { 100, 100 });
    zorv::test::click_centre (panel.get_apply_button());
    zorv::test::click_centre (panel.get_apply_to_all_button());
    // This waits up to 2000 ms without asserting; if it times out, the equality check below fails
    // with the shorter list.
    run_message_loop_until ([this] { return listener.clicked.size() >= 2; }, 2000);

    EXPECT_EQ (listener.clicked, (std::vector<std::string> { "applyIP", "applyIPToAll" }));
}

TEST_F (NetworkSettingsTest, AddressIncludesWhatIsBeingTypedIntoTheOpenEditor)
{
    zorv::test::ScopedDesktopWindow window (panel, { 100, 100 });
    // getCurrentTextEditor returns null unless the label is being edited, hence the assertion
    // below.
    panel.show_address_editor();
    auto* editor = panel.get_ip_label().getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);

    editor->setText ("127.0.0.2", juce::dontSendNotification);

    // The typed text is not yet committed to the label, yet get_address already returns it.
    EXPECT_EQ (panel.get_ip_label().getText(), "127.0.0.1");
    EXPECT_EQ (panel.get_address(), "127.0.0.2");
}

// Fixture helper that presses and releases Return on the panel's native window and then runs what
// was posted.
struct ReturnKeyTest : NetworkSettingsTest
{
    void press_and_release_return()
    {
        const auto window = reinterpret_cast<std::uintptr_t> (panel.getPeer()->getNativeHandle());
        ASSERT_TRUE (zorv::test::send_return_key (window, true));
        // The release is sent only after JUCE reports the key as down, so the press is handled
        // first; each wait must succeed within 2000 ms.
        ASSERT_TRUE (
            run_message_loop_until ([] { return juce::KeyPress (juce::KeyPress::returnKey).isCurrentlyDown(); }, 2000));
        ASSERT_TRUE (zorv::test::send_return_key (window, false));
        ASSERT_TRUE (run_message_loop_until (
            [] { return ! juce::KeyPress (juce::KeyPress::returnKey).isCurrentlyDown(); }, 2000));
        // Messages posted in response to the key run before the caller checks the results.
        ASSERT_TRUE (zorv::test::run_posted_messages());
    }
};

TEST_F (ReturnKeyTest, ActsAsApplyToAllWhileTheFieldIsNotBeingEdited)
{
    zorv::test::ScopedDesktopWindow window (panel, { 100, 100 });
    ASSERT_NE (panel.getPeer(), nullptr);

    press_and_release_return();

    EXPECT_EQ (listener.clicked, (std::vector<std::string> { "applyIPToAll" }));
}

TEST_F (ReturnKeyTest, CommitsTheTextWhileTheFieldIsBeingEditedThenAppliesOnTheNextReturn)
{
    zorv::test::ScopedDesktopWindow window (panel, { 100, 100 });
    ASSERT_NE (panel.getPeer(), nullptr);
    // The peer must be focused before the text editor can take keyboard focus, which the waits
    // below check.
    panel.toFront (true);
    run_message_loop_until ([this] { return panel.getPeer()->isFocused(); }, 2000);
    panel.show_address_editor();
    auto* editor = panel.get_ip_label().getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (run_message_loop_until ([editor] { return editor->hasKeyboardFocus (true); }, 2000));
    editor->setText ("127.0.0.2", juce::dontSendNotification);

    // The first Return, while the editor has focus, commits the text and ends editing without
    // clicking any button.
    press_and_release_return();

    EXPECT_TRUE (listener.clicked.empty());
    EXPECT_FALSE (panel.get_ip_label().isBeingEdited());
    EXPECT_EQ (panel.get_ip_label().getText(), "127.0.0.2");

    // Once the text is committed, the next Return applies it to all.
    press_and_release_return();
    // The second Return reaches apply-to-all, and the address is now the committed text.
    EXPECT_EQ (listener.clicked, (std::vector<std::string> { "applyIPToAll" }));
    EXPECT_EQ (panel.get_address(), "127.0.0.2");
}

TEST (NetworkSettingsScreenshot, InACallOutBoxWithTheFieldOpen)
{
    RecordingButtonListener listener;
    juce::Component anchor;
    anchor.setSize (50, 50);
    zorv::test::ScopedDesktopWindow window (anchor, { 40, 40 });

    // The unique_ptr moves into the call-out box, which then owns the panel; the raw pointer taken
    // first is used only while the box lives.
    auto panel = std::make_unique<NetworkSettings> (&listener, "127.0.0.1");
    auto* panel_pointer = panel.get();
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (panel), anchor.getScreenBounds(), nullptr);
    // The SafePointer turns null when the box is deleted, so the deletion can be observed without
    // touching a freed box.
    juce::Component::SafePointer<juce::CallOutBox> box_pointer (&box);
    run_message_loop_until ([&box] { return box.isShowing(); }, 2000);
    panel_pointer->show_address_editor();
    // Posted messages run so that the open editor appears in the painted image.
    ASSERT_TRUE (zorv::test::run_posted_messages());

    const auto file = zorv::test::write_screenshot (zorv::test::paint_into_image (box), "network_settings_panel");
    EXPECT_TRUE (file.existsAsFile());

    // dismiss deletes the box through the message loop, so the wait checks box_pointer rather than
    // box.
    box.dismiss();
    EXPECT_TRUE (run_message_loop_until ([&box_pointer] { return box_pointer == nullptr; }, 2000));
}
} // namespace
