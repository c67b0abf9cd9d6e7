/*
 * Drives the plugin editor from tests and checks what each widget action does to the test
 * processor's state, its scene and the static shared renderer address. EditorFixture builds a
 * processor, points it at a local renderer peer that never answers, creates the editor and waits
 * for its connected status before each test, then deletes the editor and clears the shared address
 * afterwards. Much of the editor's work reaches the screen through the message loop, so tests run
 * it with run_message_loop_until and a timeout in milliseconds; tests that need focus, text
 * editors or call-outs first put the editor on the desktop. HostedEditorFixture places the editor
 * inside a host component and deletes it the way the VST3 wrapper does, to check that text still
 * being typed is kept, or loses to a loaded state. RecordedRepaints catches the repaint requests a
 * component makes by installing a recorder as the component's cached image.
 */
#include "Support/ModelValues.h"
#include "Support/RendererPeer.h"
#include "Support/Screenshots.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"
#include "UI/PluginEditor.h"
#include "UI/UiTestSupport.h"

#include "Model/AppProperties.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using zorv::test::run_message_loop_until;
using zorv::test::TestableProcessor;

namespace
{
// A processor whose own source sits on the given channel, as a loaded project would put it.
void move_to_channel (TestableProcessor& processor, int channel)
{
    // The channel is counted from zero here; the editor shows it counted from one, so 4 appears as
    // 5 on the channel slider.
    processor.scene.change_own_channel (channel);
}

// A processor linked to a renderer that accepts and then says nothing, so no status of
// the link's own arrives after "Connected to".
struct QuietRenderer
{
    // The peer is built before the constructor body runs, so address() and port() already hold its
    // values when the processor is pointed at it.
    zorv::test::RendererPeer peer { { "127.0.0.1", zorv::test::RendererPeer::Behaviour::silent, {} } };

    explicit QuietRenderer (TestableProcessor& processor) { processor.use_renderer (peer.address(), peer.port()); }
};

// Members are initialised in declaration order, and that order matters: the processor is pointed
// at the quiet renderer before createEditor runs.
struct EditorFixture : testing::Test
{
    TestableProcessor processor;
    QuietRenderer renderer { processor };
    // createEditor returns the base editor type; the cast relies on this processor making a
    // PluginEditor, and the unique_ptr takes ownership of it.
    std::unique_ptr<PluginEditor> editor { static_cast<PluginEditor*> (processor.createEditor()) };

    void SetUp() override
    {
        // Waits up to 5000 ms of message-loop time for the connected status, so each fixture test
        // starts with the link up and the status label settled; a fatal failure in SetUp keeps the
        // test body from running.
        ASSERT_TRUE (run_message_loop_until (
            [this] { return editor->status_label->getText().startsWith ("Connected to"); }, 5000));
    }

    void TearDown() override
    {
        // The editor goes before the static renderer address is cleared; clearing it keeps an
        // override set by one test, such as the network panel tests, from reaching the next.
        editor.reset();
        ZorvanePlugAudioProcessor::set_shared_renderer_ip ({});
    }
};
} // namespace

// Checks what an editor shows as it opens: own channel 4 appears as 5, direct output 0 as "1", the
// default size is 1220 by 980 and the info overlay starts hidden. No renderer is set up in this
// test.
TEST (PluginEditor, OpensOnTheOwnChannelCountedFromOne)
{
    TestableProcessor processor;
    move_to_channel (processor, 4);
    processor.scene.set_direct_output_channel (0);
    processor.scene.set_hide_other_sources (true);
    const std::unique_ptr<PluginEditor> editor (static_cast<PluginEditor*> (processor.createEditor()));

    EXPECT_EQ (editor->channel_slider->getValue(), 5.0);
    EXPECT_EQ (editor->scene_editor->own_channel, 4);
    EXPECT_EQ (editor->name_label->getText(), "01 ");
    EXPECT_EQ (editor->direct_output_slider->getTextFromValue (editor->direct_output_slider->getValue()), "1");
    // The toggle shows the flag; the search field stays usable until the toggle is clicked.
    EXPECT_TRUE (editor->hide_others_toggle->getToggleState());
    EXPECT_TRUE (editor->scene_editor->hide_other_sources);
    EXPECT_TRUE (editor->filter_label->isEnabled());
    EXPECT_EQ (editor->getWidth(), 1220);
    EXPECT_EQ (editor->getHeight(), 980);
    EXPECT_FALSE (editor->info_component->isVisible());
    EXPECT_EQ (editor->status_label->getText(), "no error");
}

TEST_F (EditorFixture, ChildrenAreCreatedInTheirStackingOrderWithTheirTexts)
{
    // The list is in child index order, which sets which child draws above which; a change in the
    // order children are added fails at the first index that moved.
    const std::vector<juce::Component*> expected { editor->channel_slider.get(),
                                                   editor->hide_others_toggle.get(),
                                                   editor->colour_button.get(),
                                                   editor->source_name_caption.get(),
                                                   editor->name_label.get(),
                                                   editor->filter_label.get(),
                                                   editor->gain_slider.get(),
                                                   editor->lfe_slider.get(),
                                                   editor->volume_attenuation_slider.get(),
                                                   editor->presence_attenuation_slider.get(),
                                                   editor->network_button.get(),
                                                   editor->source_channel_caption.get(),
                                                   editor->find_sources_caption.get(),
                                                   editor->gain_caption.get(),
                                                   editor->lfe_caption.get(),
                                                   editor->volume_attenuation_caption.get(),
                                                   editor->presence_attenuation_caption.get(),
                                                   editor->scene_editor.get(),
                                                   editor->info_button.get(),
                                                   editor->direct_output_slider.get(),
                                                   editor->direct_output_caption.get(),
                                                   editor->status_label.get(),
                                                   editor->info_component.get() };
    // The 23 listed children plus the resizer make 24; the loop checks only the first 23, so the
    // resizer's place at index 23 is not compared.
    ASSERT_EQ (editor->getNumChildComponents(), 24); // and the resizer on top
    for (int index = 0; index < 23; ++index)
        EXPECT_EQ (editor->getChildComponent (index), expected[static_cast<size_t> (index)]) << index;

    EXPECT_EQ (editor->find_sources_caption->getText(), "FIND SOURCES");
    EXPECT_EQ (editor->gain_slider->getTooltip(), "Volume adjustment of this sound source");
    EXPECT_EQ (editor->network_button->getTooltip(), "Advanced Network Settings");
    // -12.34 is shown to one decimal place with its unit, as "-12.3 dB".
    EXPECT_EQ (editor->gain_slider->getTextFromValue (-12.34), "-12.3 dB");
}

TEST_F (EditorFixture, LaysOutTheColumnFromTheRightEdge)
{
    // Both the default size and a larger one are checked, so each bound is tied to the right or
    // bottom edge: at 1220 wide the scene view is 920 wide and the name field starts at x 970.
    for (const auto size : { juce::Point<int> (1220, 980), juce::Point<int> (2000, 2000) })
    {
        editor->setSize (size.x, size.y);
        const auto w = size.x, h = size.y;
        EXPECT_EQ (editor->scene_editor->getBounds(), juce::Rectangle<int> (0, 0, w - 300, h));
        EXPECT_EQ (editor->status_label->getBounds(), juce::Rectangle<int> (0, h - 50, w - 300, 50));
        EXPECT_EQ (editor->name_label->getBounds(), juce::Rectangle<int> (w - 250, 210, 145, 50));
        EXPECT_EQ (editor->colour_button->getBounds(), juce::Rectangle<int> (w - 100, 210, 50, 50));
        EXPECT_EQ (editor->presence_attenuation_slider->getBounds(), juce::Rectangle<int> (w - 250, 810, 200, 50));
        // The two round buttons sit 100 above the bottom: at 1220 by 980 both start at y 880, the
        // network button at x 1060 and the info button at x 1120.
        EXPECT_EQ (editor->network_button->getBounds(), juce::Rectangle<int> (w - 160, h - 100, 50, 50));
        EXPECT_EQ (editor->info_button->getBounds(), juce::Rectangle<int> (w - 100, h - 100, 50, 50));
        // The info overlay covers the whole editor, the right-hand column included.
        EXPECT_EQ (editor->info_component->getBounds(), juce::Rectangle<int> (0, 0, w, h));
    }
    editor->setSize (100, 100);
    editor->getConstrainer();
}

TEST (PluginEditor, ChannelChangeMovesTheUseAndEndsTheOldChannelsEntries)
{
    TestableProcessor processor;
    move_to_channel (processor, 4);
    const std::unique_ptr<PluginEditor> editor (static_cast<PluginEditor*> (processor.createEditor()));
    // One remote source is reported on channel 0, the channel the slider moves to below.
    processor.link.post_source_states ({ []
                                         {
                                             kx::model::zorvane::Source s;
                                             s.channel = 0;
                                             return s;
                                         }() });
    // Hover, selection and drag entries are made for the own source while it is still on channel
    // 4, so the channel change below has entries to end.
    processor.scene.with_write_lock (
        [&]
        {
            processor.scene.add_hovered (processor.own_source_in_scene(), 0);
            processor.scene.add_selected (processor.own_source_in_scene(), 1);
            processor.scene.begin_drag (processor.own_source_in_scene(), 2);
        });

    // Slider value 1.0 is channel 0 counted from zero; sendNotificationSync runs the editor's
    // change handler before setValue returns, so the checks below need no message loop.
    editor->channel_slider->setValue (1.0, juce::sendNotificationSync);

    EXPECT_EQ (processor.copy_plugin_state().source.channel, 0);
    // The static use counts follow the move: channel 4 is left unused and channel 0 gains this
    // instance.
    EXPECT_EQ (ZorvanePlugAudioProcessor::channel_use_count (4), 0);
    EXPECT_EQ (ZorvanePlugAudioProcessor::channel_use_count (0), 1);
    EXPECT_FALSE (processor.scene.is_hovered (4));
    EXPECT_FALSE (processor.scene.is_selected (4));
    EXPECT_FALSE (processor.scene.is_dragged (4));
    // Nothing is carried over onto the new channel either.
    EXPECT_EQ (processor.scene.hovered_source (0), nullptr);
    EXPECT_EQ (editor->scene_editor->own_channel, 0);
    // A remote source reported on the new own channel is no longer another source.
    EXPECT_TRUE (processor.copy_remote_sources().empty());
}

// One row of the parameterised test: a stored direct output value and the text it must show.
struct DirectOutputCase
{
    double value;
    const char* text;
};

class DirectOutputTexts : public testing::TestWithParam<DirectOutputCase>
{
};

TEST_P (DirectOutputTexts, ShowTheChannelCountedFromOneOrNone)
{
    EXPECT_EQ (PluginEditor::direct_output_text_from_value (GetParam().value), GetParam().text);
}

// -1 gives "NONE"; the others show the value plus one, and 128 still gives "129", so no upper
// limit is applied to the text.
INSTANTIATE_TEST_SUITE_P (Values,
                          DirectOutputTexts,
                          testing::Values (DirectOutputCase { -1.0, "NONE" },
                                           DirectOutputCase { 0.0, "1" },
                                           DirectOutputCase { 127.0, "128" },
                                           DirectOutputCase { 128.0, "129" }));

TEST_F (EditorFixture, TypedDirectOutputTextsGiveTheStoredChannel)
{
    // Typed text maps back the other way: "NONE" and "0" both give -1, and "12" gives 11.
    EXPECT_EQ (PluginEditor::direct_output_value_from_text ("NONE"), -1.0);
    EXPECT_EQ (PluginEditor::direct_output_value_from_text ("0"), -1.0);
    EXPECT_EQ (PluginEditor::direct_output_value_from_text ("12"), 11.0);

    // Slider values are the stored channel itself, so 7 on the slider is stored as 7 with no
    // offset.
    editor->direct_output_slider->setValue (7.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.copy_plugin_state().source.direct_output_channel, 7);
}

TEST_F (EditorFixture, AnEmptyNameIsRefusedAndATypedOneApplies)
{
    auto& name = *editor->name_label;
    // An empty name is marked on the field and not stored: the previous name "01 " stays.
    name.setText ({}, juce::sendNotificationSync);
    EXPECT_EQ (name.findColour (juce::Label::outlineColourId), juce::Colour (0xffd3204a));
    EXPECT_EQ (name.getTooltip(), "Please specify a name for this source");
    EXPECT_EQ (juce::String (processor.copy_plugin_state().source.name.c_str()), "01 ");

    name.setText ("Violins", juce::sendNotificationSync);
    // A valid name removes the marking altogether rather than recolouring it.
    EXPECT_FALSE (name.isColourSpecified (juce::Label::outlineColourId));
    EXPECT_TRUE (name.getTooltip().isEmpty());
    const auto stored = processor.copy_plugin_state().source.name;
    // The stored name keeps a fixed size of 128 whatever was typed; c_str gives the text up to its
    // terminator.
    EXPECT_EQ (stored.size(), 128u);
    EXPECT_EQ (juce::String (stored.c_str()), "Violins");
}

TEST_F (EditorFixture, FilterFollowsTypingAndHideTogglesTheSearchField)
{
    // The editor has to be on the desktop for the label's text editor to open.
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    editor->filter_label->showEditor();
    auto* typing = editor->filter_label->getCurrentTextEditor();
    ASSERT_NE (typing, nullptr);
    typing->insertTextAtCaret ("dru");
    // The filter reaches the scene view through the message loop, so the loop runs until it
    // arrives, for at most 2000 ms.
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->scene_editor->filter == "dru"; }, 2000));
    EXPECT_EQ (processor.copy_plugin_state().filter, "dru");

    // Hiding the other sources disables the search field.
    editor->hide_others_toggle->setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (processor.copy_plugin_state().hide_other_sources);
    EXPECT_TRUE (editor->scene_editor->hide_other_sources);
    EXPECT_FALSE (editor->filter_label->isEnabled());
}

TEST_F (EditorFixture, AnyKeyButSpaceOpensTheSearch)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    // Space is left unhandled, so keyPressed returns false and the key stays with the host; no
    // search field opens.
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (editor->filter_label->getCurrentTextEditor(), nullptr);

    // Any other key opens the search field and types itself into it, leaving the caret after it at
    // position 1.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('v', {}, 'v')));
    auto* typing = editor->filter_label->getCurrentTextEditor();
    ASSERT_NE (typing, nullptr);
    EXPECT_EQ (typing->getText(), "v");
    EXPECT_EQ (typing->getCaretPosition(), 1);
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->scene_editor->filter == "v"; }, 2000));
}

TEST_F (EditorFixture, AColourChosenInTheSelectorBecomesTheSourcesColour)
{
    // The button's colour is set and the editor's change callback called directly with a null
    // broadcaster, so the editor reads the colour from the button.
    editor->colour_button->colour = juce::Colour (0xff336699);
    editor->changeListenerCallback (nullptr);
    const auto colour = processor.copy_plugin_state().source.colour;
    // Each byte of 0xff336699 comes back as a fraction of 255: 0x33, 0x66 and 0x99 for red, green
    // and blue.
    EXPECT_DOUBLE_EQ (colour.red, 0x33 / 255.0);
    EXPECT_DOUBLE_EQ (colour.green, 0x66 / 255.0);
    EXPECT_DOUBLE_EQ (colour.blue, 0x99 / 255.0);
}

TEST_F (EditorFixture, ClaimedStatusShowsTurquoiseAndFadesAfterASecond)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    auto& status = *editor->status_label;

    // set_status_text reaches the label through the message loop, hence the wait for the text.
    editor->set_status_text ("Connecting ...");
    ASSERT_TRUE (run_message_loop_until ([&] { return status.getText() == "Connecting ..."; }, 2000));
    // An ordinary status uses the same colour as the outline of a refused name.
    EXPECT_EQ (status.findColour (juce::Label::textColourId), juce::Colour (0xffd3204a));

    // Taken before the status is set, so the elapsed time measured below can only overstate the
    // delay.
    const auto claimed_at = juce::Time::getMillisecondCounterHiRes();
    editor->set_status_text ("Channel claimed");
    ASSERT_TRUE (run_message_loop_until ([&] { return status.getText() == "Channel claimed"; }, 2000));
    EXPECT_EQ (status.findColour (juce::Label::textColourId), juce::Colour (0xff00cfbe));
    // Fully faded means alpha under 0.01, reached within 3000 ms.
    ASSERT_TRUE (run_message_loop_until ([&] { return status.getAlpha() < 0.01f; }, 3000));
    // It waits for its second first; a loaded machine can only make that later, never sooner.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - claimed_at, 1000.0);

    // A new status after the fade brings the label back to full alpha and the ordinary colour.
    editor->set_status_text ("socket is closed");
    ASSERT_TRUE (run_message_loop_until ([&] { return status.getAlpha() > 0.99f; }, 3000));
    EXPECT_EQ (status.findColour (juce::Label::textColourId), juce::Colour (0xffd3204a));
}

TEST_F (EditorFixture, StatusFromAnotherThreadIsShownOnTheMessageThread)
{
    // on_status runs off the message thread and the thread is joined before the loop runs, so the
    // text can only reach the label through work posted to the message thread.
    std::thread connect_thread ([&] { processor.link.on_status ("Connected to 127.0.0.2"); });
    connect_thread.join();
    ASSERT_TRUE (
        run_message_loop_until ([&] { return editor->status_label->getText() == "Connected to 127.0.0.2"; }, 2000));
}

TEST_F (EditorFixture, ATrackRenameFromAHostThreadShowsInTheNameField)
{
    // updateTrackProperties runs off the message thread; the name field then shows the track name
    // with a trailing space, "Drums ".
    std::thread host ([&] { processor.updateTrackProperties ({ "Drums", {} }); });
    host.join();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->name_label->getText() == "Drums "; }, 2000));
}

TEST (PluginEditor, EditorsShareOneLookAndFeel)
{
    // Two processors, so that two editors can be open at once.
    TestableProcessor first_processor, second_processor;
    auto first = std::unique_ptr<juce::AudioProcessorEditor> (first_processor.createEditor());
    auto* shared = PluginEditor::current_shared_look_and_feel();
    ASSERT_NE (shared, nullptr);
    // While an editor is open, the shared look-and-feel is also JUCE's default one.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), shared);

    auto second = std::unique_ptr<juce::AudioProcessorEditor> (second_processor.createEditor());
    EXPECT_EQ (PluginEditor::current_shared_look_and_feel(), shared);
    first.reset();
    // Closing one of two editors keeps it; only closing the last one removes it and puts a
    // different default back.
    EXPECT_EQ (PluginEditor::current_shared_look_and_feel(), shared);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
    second.reset();
    EXPECT_EQ (PluginEditor::current_shared_look_and_feel(), nullptr);
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
}

TEST_F (EditorFixture, OpeningTheNetworkPanelClearsTheOverrideAndShowsThisHost)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    // The static override is set just before the click, so opening the panel is what clears it.
    ZorvanePlugAudioProcessor::set_shared_renderer_ip ("127.0.0.3");
    // Clicked at once: a processor tick already queued would adopt the address first.
    zorv::test::click_centre (*editor->network_button);
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_panel != nullptr; }, 2000));

    EXPECT_EQ (ZorvanePlugAudioProcessor::get_shared_renderer_ip(), "");
    EXPECT_EQ (editor->network_panel->get_address(), "127.0.0.1");
    // The address field opens already being edited.
    EXPECT_NE (editor->network_panel->get_ip_label().getCurrentTextEditor(), nullptr);
    // The call-out box, not the editor, is painted for the screenshot.
    zorv::test::write_screenshot (zorv::test::paint_into_image (*editor->network_call_out), "network_panel_open");
}

TEST_F (EditorFixture, ClosingWithTheNetworkPanelOpenTakesThePanelAlong)
{
    // SafePointers turn null when their component is deleted, so they tell whether the box and
    // panel outlive the editor.
    juce::Component::SafePointer<juce::Component> box, panel;
    {
        // The window closes at the end of this scope, before the editor is reset.
        zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
        editor->network_button->triggerClick();
        ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_panel != nullptr; }, 2000));
        box = editor->network_call_out.getComponent();
        panel = editor->network_panel.getComponent();
        ASSERT_NE (box, nullptr);
    }

    // A host may unload the library right after closing the editor, with no message handled
    // in between: nothing of the panel may be left for the message loop to delete.
    editor.reset();
    // Checked straight after reset with no message loop run, so the deletion has to happen inside
    // the editor's destruction.
    EXPECT_EQ (box, nullptr);
    EXPECT_EQ (panel, nullptr);
    // No modal component is left registered either.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (EditorFixture, ApplyMovesOnlyThisInstance)
{
    zorv::test::RendererPeer second_renderer (
        { "127.0.0.2", zorv::test::RendererPeer::Behaviour::silent, {}, renderer.peer.port() });
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    editor->network_button->triggerClick();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_panel != nullptr; }, 2000));
    // dontSendNotification just leaves the text in the field for the Apply button to read.
    editor->network_panel->get_ip_label().setText ("127.0.0.2", juce::dontSendNotification);
    editor->network_panel->get_apply_button().triggerClick();
    // The call-out closing marks the apply as handled.
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_call_out == nullptr; }, 2000));

    EXPECT_EQ (processor.copy_plugin_state().end_point.host, "127.0.0.2");
    // The second peer sees exactly one connection within 5000 ms.
    EXPECT_TRUE (run_message_loop_until ([&] { return second_renderer.connection_count() == 1; }, 5000));
    // Apply leaves the static override empty and does not save the typed address as the default.
    EXPECT_EQ (ZorvanePlugAudioProcessor::get_shared_renderer_ip(), "");
    EXPECT_NE (kx::AppProperties::getInstance()->getUserSettings()->getValue ("default_renderer_ip"), "127.0.0.2");
}

TEST_F (EditorFixture, ApplyToAllSetsTheOverrideAndSavesTheDefaultAtOnce)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    editor->network_button->triggerClick();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_panel != nullptr; }, 2000));
    editor->network_panel->get_ip_label().setText ("127.0.0.2", juce::dontSendNotification);
    editor->network_panel->get_apply_to_all_button().triggerClick();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_call_out == nullptr; }, 2000));

    EXPECT_EQ (ZorvanePlugAudioProcessor::get_shared_renderer_ip(), "127.0.0.2");
    // The settings file is read back into a fresh PropertiesFile, so the check sees what is on
    // disk rather than the settings held in memory.
    const auto file = kx::AppProperties::getInstance()->getUserSettings()->getFile();
    juce::PropertiesFile written (file, kx::AppProperties::make_options());
    EXPECT_EQ (written.getValue ("default_renderer_ip"), "127.0.0.2");

    // Every instance, this one included, takes it on its next tick.
    TestableProcessor other;
    // A tick on each processor, one of them made only after the override was set, takes the
    // override as its end point host.
    processor.network_tick();
    other.network_tick();
    EXPECT_EQ (processor.copy_plugin_state().end_point.host, "127.0.0.2");
    EXPECT_EQ (other.copy_plugin_state().end_point.host, "127.0.0.2");
}

TEST (PluginEditor, ClosingTheEditorDismissesItsOpenPanels)
{
    TestableProcessor processor;
    auto editor = std::unique_ptr<PluginEditor> (static_cast<PluginEditor*> (processor.createEditor()));
    // The editor's own window goes first, as a host closes it; the panels are windows of their own.
    auto window = std::make_unique<zorv::test::ScopedDesktopWindow> (*editor, juce::Point<int> (10, 10));
    editor->network_button->triggerClick();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->network_call_out != nullptr; }, 2000));
    juce::Component::SafePointer<juce::Component> network_box (editor->network_call_out.getComponent());

    // The colour button opens a call-out of its own, held by the button.
    editor->colour_button->triggerClick();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->colour_button->call_out != nullptr; }, 2000));
    juce::Component::SafePointer<juce::Component> colour_box (editor->colour_button->call_out.getComponent());

    window.reset();
    editor.reset();
    // Here the boxes may be deleted through the message loop; the wait allows up to 2000 ms for
    // both to go.
    ASSERT_TRUE (run_message_loop_until ([&] { return network_box == nullptr && colour_box == nullptr; }, 2000));
}

TEST (PluginEditor, TheInfoButtonFadesTheOverlayIn)
{
    TestableProcessor processor;
    auto editor = std::unique_ptr<PluginEditor> (static_cast<PluginEditor*> (processor.createEditor()));
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    editor->info_button->triggerClick();
    // The overlay is faded in, so full alpha is awaited for up to 3000 ms.
    ASSERT_TRUE (run_message_loop_until (
        [&] { return editor->info_component->isVisible() && editor->info_component->getAlpha() > 0.99f; }, 3000));
    zorv::test::write_screenshot (zorv::test::paint_into_image (*editor), "editor_info_overlay");
}

TEST (PluginEditor, AnOpenEditorGetsTheOwnSourceFromEachTickThatMovesIt)
{
    // A scene editor whose callbacks do nothing; only its queue is looked at.
    struct Receiver : Scene_editor
    {
        void sources_reset() override {}
        void source_updated (const kx::model::zorvane::Source&) override {}
    } receiver;

    TestableProcessor processor;
    // on_connected is called directly; no renderer is involved in this test.
    processor.link.on_connected();
    // The receiver is added to the scene's set of editors by hand and taken out again before the
    // test ends.
    processor.scene.scene_editors.insert (&receiver);
    processor.set_value ("x", 0.5f);
    processor.network_tick();
    // With no editor open, moving the own source to x 0.5 queues nothing.
    EXPECT_EQ (receiver.queue.size_approx(), 0u); // no editor open

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    processor.set_value ("x", -0.5f);
    processor.network_tick();
    // Moving x from 0.5 to -0.5 with an editor open queues two entries.
    EXPECT_EQ (receiver.queue.size_approx(), 2u); // before and after
    processor.network_tick();
    // A tick with no movement adds nothing, leaving the count at 2.
    EXPECT_EQ (receiver.queue.size_approx(), 2u); // nothing moved
    processor.scene.scene_editors.erase (&receiver);
}

TEST (PluginEditorScreenshots, AtTheSmallestAndLargestSizes)
{
    TestableProcessor processor;
    QuietRenderer renderer (processor);
    auto editor = std::unique_ptr<PluginEditor> (static_cast<PluginEditor*> (processor.createEditor()));
    zorv::test::ScopedDesktopWindow window (*editor, { 0, 0 });
    // The screenshots need the connected state, awaited for up to 5000 ms.
    ASSERT_TRUE (run_message_loop_until ([&] { return processor.is_connected(); }, 5000));

    // Builds a remote source at an x, z position, with the colour split into float channels.
    const auto source = [] (int channel, const char* name, double x, double z, juce::Colour colour)
    {
        kx::model::zorvane::Source s;
        s.channel = channel;
        s.name = name;
        s.position.x = x;
        s.position.z = z;
        s.colour.red = colour.getFloatRed();
        s.colour.green = colour.getFloatGreen();
        s.colour.blue = colour.getFloatBlue();
        return s;
    };
    processor.link.post_source_states ({ source (7, "Strings", 0.4, -0.3, juce::Colour (0xffe08030)),
                                         source (8, "Choir", -0.6, 0.2, juce::Colour (0xff60c0f0)),
                                         source (9, "Timpani", 0.1, 0.7, juce::Colour (0xffc060e0)) });
    // The answer to a set-channel request with result code 2 is shown as "unknown result".
    processor.link.post_set_source_channel_result (2);
    // The view shows the own source and the three others, the status line the answer.
    ASSERT_TRUE (run_message_loop_until (
        [&] {
            // Four entries are the own source and the three remote ones.
            return editor->scene_editor->source_snapshot.size() == 4 &&
                   editor->status_label->getText() == "unknown result";
        },
        5000));
    EXPECT_TRUE (
        zorv::test::write_screenshot (zorv::test::paint_into_image (*editor), "editor_1220x980").existsAsFile());
    editor->setSize (2000, 2000);
    EXPECT_TRUE (
        zorv::test::write_screenshot (zorv::test::paint_into_image (*editor, 0.5f), "editor_2000x2000").existsAsFile());
}

//==============================================================================
namespace
{
// The editor inside a window of the host's, which stays when the editor goes: the VST3
// wrapper on Linux deletes the editor with no focus change first.
struct HostedEditorFixture : EditorFixture
{
    // The host-side parent the editor is added into; it, not the editor, goes on the desktop.
    juce::Component host_window;
    // Optional so the window can be made in SetUp, after the base has made the editor, and
    // destroyed in TearDown at a chosen point.
    std::optional<zorv::test::ScopedDesktopWindow> window;

    void SetUp() override
    {
        EditorFixture::SetUp();
        // Sized to the editor so the whole editor lies inside it.
        host_window.setSize (editor->getWidth(), editor->getHeight());
        host_window.addAndMakeVisible (*editor);
        window.emplace (host_window, juce::Point<int> { 10, 10 });
    }

    void close_editor_as_the_wrapper_does()
    {
        // The processor is told first and the editor deleted straight after, with no message loop
        // run and no focus change in between.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    void TearDown() override
    {
        // The editor leaves before the window that holds its parent; the base then clears the
        // rest.
        editor.reset();
        window.reset();
        EditorFixture::TearDown();
    }
};

juce::Label& text_box_of (juce::Slider& slider)
{
    // The text box is taken as the slider's first Label child; the tests call showTextBox before
    // looking for it.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::logic_error ("slider without a text box");
}

// A field left open with the text typed into it.
void type_without_committing (juce::Label& field, const juce::String& text)
{
    // The editor is opened and never closed, so the text stays in the text editor and is not yet
    // committed to the label.
    field.showEditor();
    auto* typing = field.getCurrentTextEditor();
    // A fatal assertion here returns only from this helper; the calling test carries on, though it
    // is marked failed.
    ASSERT_NE (typing, nullptr);
    // true sends the text-change message, as typing would.
    typing->setText (text, true);
}

// The areas a component asks to have repainted, its children's requests included, in its
// own coordinates. Only what the component asks for passes through here: the window's
// exposures go to the window directly, whenever the X server and the event loop deliver them.
class RecordedRepaints
{
public:
    explicit RecordedRepaints (juce::Component& component_to_watch) : component (component_to_watch)
    {
        component.setCachedComponentImage (new Recorder (*this)); // the component owns it
        areas.clear(); // the component repaints itself once it has the recorder
    }

    // Clearing the cached image deletes the recorder, so the component goes back to painting
    // without one.
    ~RecordedRepaints() { component.setCachedComponentImage (nullptr); }

    // Each area passed to invalidate, in the order asked; invalidateAll is recorded as the whole
    // local bounds.
    std::vector<juce::Rectangle<int>> areas;

private:
    // Records and lets every request through; painting stays the component's own.
    struct Recorder : juce::CachedComponentImage
    {
        explicit Recorder (RecordedRepaints& owner_to_tell) : owner (owner_to_tell) {}

        // Painting goes straight to the component's normal paint, so nothing is cached and the
        // picture is unchanged.
        void paint (juce::Graphics& g) override { owner.component.paintEntireComponent (g, false); }
        bool invalidateAll() override { return invalidate (owner.component.getLocalBounds()); }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            owner.areas.push_back (area);
            return true;
        }
        void releaseResources() override {}

        RecordedRepaints& owner;
    };

    juce::Component& component;

    JUCE_DECLARE_NON_COPYABLE (RecordedRepaints)
};
} // namespace

TEST_F (HostedEditorFixture, FieldsBeingTypedIntoAreCommittedWhenTheHostDeletesTheEditor)
{
    // The name is typed but not committed when the editor is deleted.
    type_without_committing (*editor->name_label, "Lead Vox");
    close_editor_as_the_wrapper_does();
    // The typed text still reaches the stored name, so deleting the editor commits open fields.
    EXPECT_EQ (juce::String (processor.copy_plugin_state().source.name.c_str()), "Lead Vox");
}

TEST_F (HostedEditorFixture, SliderTextBeingTypedIsCommittedWhenTheHostDeletesTheEditor)
{
    editor->direct_output_slider->showTextBox();
    // "12" in the direct output box and "-12" in the gain box, both left uncommitted.
    type_without_committing (text_box_of (*editor->direct_output_slider), "12");
    editor->gain_slider->showTextBox();
    type_without_committing (text_box_of (*editor->gain_slider), "-12");
    close_editor_as_the_wrapper_does();
    // The typed "12" is stored as channel 11; the gain parameter reads -12 within 0.01.
    EXPECT_EQ (processor.copy_plugin_state().source.direct_output_channel, 11);
    EXPECT_NEAR (processor.value_of ("gain"), -12.0f, 0.01f);
}

TEST_F (HostedEditorFixture, AStateLoadedButNotYetShownWinsOverTextBeingTyped)
{
    juce::MemoryBlock block;
    {
        TestableProcessor saved;
        // The saved state carries this processor's own end point, so the loaded end point is the
        // one already in use.
        saved.scene.set_end_point (processor.copy_plugin_state().end_point);
        saved.type_name ("Loaded Name");
        saved.scene.set_filter ("vio");
        saved.scene.set_direct_output_channel (3);
        saved.set_value ("gain", -6.0f);
        // The saved processor is destroyed at the end of this scope, leaving only its state in
        // block.
        saved.getStateInformation (block);
    }

    // Each field the saved state sets is also being typed into, with different text.
    type_without_committing (*editor->name_label, "Typed Name");
    type_without_committing (*editor->filter_label, "typed");
    editor->direct_output_slider->showTextBox();
    type_without_committing (text_box_of (*editor->direct_output_slider), "12");
    editor->gain_slider->showTextBox();
    type_without_committing (text_box_of (*editor->gain_slider), "-12");

    // The host loads on a thread of its own and deletes the editor before the message loop
    // runs again, so the editor never showed the loaded state.
    std::thread host ([&] { processor.setStateInformation (block.getData(), static_cast<int> (block.getSize())); });
    host.join();
    close_editor_as_the_wrapper_does();

    const auto state = processor.copy_plugin_state();
    // Each loaded value wins over the text typed into its field.
    EXPECT_EQ (juce::String (state.source.name.c_str()), "Loaded Name");
    EXPECT_EQ (state.filter, "vio");
    EXPECT_EQ (state.source.direct_output_channel, 3);
    EXPECT_NEAR (processor.value_of ("gain"), -6.0f, 0.01f);
}

TEST_F (EditorFixture, ANameLongerThanTheFieldShowsWhatWasStored)
{
    // 80 two-byte characters: 63 of them fit into the 127 bytes of the stored name.
    const auto typed = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 80);
    // sendNotificationSync stores the name at once, before the checks below.
    editor->name_label->setText (typed, juce::sendNotificationSync);
    const auto stored = juce::String::fromUTF8 (processor.copy_plugin_state().source.name.c_str());
    // 63 characters take 126 bytes; a 64th would need 128, one more than fits.
    EXPECT_EQ (stored.length(), 63);
    // The field is rewritten with what was kept, so it shows the cut name.
    EXPECT_EQ (editor->name_label->getText(), stored);
}

TEST_F (EditorFixture, AStateLoadedOnAHostThreadShowsInTheOpenEditor)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 0, 0 });
    juce::MemoryBlock block;
    {
        TestableProcessor saved;
        // The saved processor gets a quiet peer of its own; its end point is then set to this
        // processor's.
        QuietRenderer same_renderer (saved);
        saved.scene.change_own_channel (6);
        saved.type_name ("Loaded Name");
        saved.scene.set_end_point (processor.copy_plugin_state().end_point);
        saved.scene.set_own_colour (zorv::test::make_colour (1.0, 0.5, 0.0));
        saved.scene.set_direct_output_channel (3);
        saved.scene.set_filter ("vio");
        saved.scene.set_hide_other_sources (true);
        saved.getStateInformation (block);
    }

    std::thread host ([&] { processor.setStateInformation (block.getData(), static_cast<int> (block.getSize())); });
    host.join();
    // Stored channel 6 shows as 7, and that is the one change awaited; the other fields are
    // checked once it has arrived.
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->channel_slider->getValue() == 7.0; }, 2000));

    EXPECT_EQ (editor->name_label->getText(), "Loaded Name");
    // The channels 1.0, 0.5 and 0.0 come back as the bytes ff, 80 and 00.
    EXPECT_EQ (editor->colour_button->colour, juce::Colour (0xffff8000));
    EXPECT_EQ (editor->direct_output_slider->getValue(), 3.0);
    EXPECT_EQ (editor->filter_label->getText(), "vio");
    EXPECT_TRUE (editor->hide_others_toggle->getToggleState());
    EXPECT_EQ (editor->scene_editor->own_channel, 6);
    EXPECT_EQ (editor->scene_editor->filter, "vio");
    EXPECT_TRUE (editor->scene_editor->hide_other_sources);
    // The view polls the scene on its own: the picture waits for the loaded own source.
    ASSERT_TRUE (run_message_loop_until (
        [&]
        {
            const auto& shown = editor->scene_editor->source_snapshot;
            // The first entry of the snapshot is taken as the own source; the wait ends when it
            // carries the loaded channel 6.
            return ! shown.empty() && shown.front().channel == 6;
        },
        2000));
    zorv::test::write_screenshot (zorv::test::paint_into_image (*editor), "editor_after_state_load");

    // The channel's "+" moves on from the loaded channel.
    editor->channel_slider->setValue (editor->channel_slider->getValue() + 1.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.copy_plugin_state().source.channel, 7);
}

TEST_F (EditorFixture, ASecondChannelClaimedShowsAndFadesAgain)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    auto& status = *editor->status_label;
    // A first claim is shown and faded out fully before the second one.
    editor->set_status_text ("Channel claimed");
    ASSERT_TRUE (run_message_loop_until ([&] { return status.getAlpha() < 0.01f; }, 3000));

    const auto claimed_again_at = juce::Time::getMillisecondCounterHiRes();
    editor->set_status_text ("Channel claimed");
    // The repeated text still restarts the fade: the label is back to full alpha within 500 ms.
    ASSERT_TRUE (run_message_loop_until ([&] { return status.getAlpha() > 0.99f; }, 500));
    EXPECT_EQ (status.findColour (juce::Label::textColourId), juce::Colour (0xff00cfbe));
    ASSERT_TRUE (run_message_loop_until ([&] { return status.getAlpha() < 0.01f; }, 3000));
    // The second claim again waits at least a second before fading.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - claimed_again_at, 1000.0);
}

TEST_F (EditorFixture, AStatusAlreadyShownRepaintsNothingAndANewOneOnlyTheStatusLine)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    auto& status = *editor->status_label;
    // The editor's animator, used to tell whether the status label is still fading.
    auto& animator = editor->get_animator();
    editor->set_status_text ("Connection refused");
    // Waits until the text is shown, fully opaque and no longer animating, so any later repaint
    // comes from the steps below.
    ASSERT_TRUE (run_message_loop_until (
        [&] {
            return status.getText() == "Connection refused" && status.getAlpha() >= 1.0f &&
                   ! animator.isAnimating (&status);
        },
        3000));

    // Each status is shown at once, with no other message in between: whatever is asked
    // to be repainted is the status's doing.
    const RecordedRepaints repaints (*editor);
    for (int retry = 0; retry < 5; ++retry)
    {
        editor->set_status_text ("Connection refused");
        // Runs the editor's pending asynchronous update now, if one is queued, so each
        // set_status_text has its full effect before the next.
        editor->handleUpdateNowIfNeeded();
    }
    // Repeating the status already shown asks for no repaint and starts no animation.
    EXPECT_TRUE (repaints.areas.empty());
    EXPECT_FALSE (animator.isAnimating (&status));

    editor->set_status_text ("Connecting ...");
    editor->handleUpdateNowIfNeeded();
    EXPECT_EQ (status.getText(), "Connecting ...");
    ASSERT_FALSE (repaints.areas.empty());
    // Each area asked for by the new text lies inside the status label's bounds, in editor
    // coordinates.
    for (const auto& area : repaints.areas)
        EXPECT_TRUE (status.getBounds().contains (area)) << area.toString();
}

TEST_F (EditorFixture, EscapeClosesTheShownOverlayAndItsKeysSearchNothing)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    editor->info_button->triggerClick();
    ASSERT_TRUE (run_message_loop_until ([&] { return editor->info_component->isVisible(); }, 2000));

    // Keys go through the window's peer, so they take the normal route through focus and key
    // listeners rather than calling the editor directly.
    auto* peer = window.peer();
    ASSERT_NE (peer, nullptr);
    // With the overlay shown, a letter is left unhandled and opens no search.
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress ('v', {}, 'v')));
    EXPECT_FALSE (editor->filter_label->isBeingEdited());

    // Escape is handled, and the overlay hides through the message loop.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (run_message_loop_until ([&] { return ! editor->info_component->isVisible(); }, 2000));
    EXPECT_FALSE (editor->filter_label->isBeingEdited());
    // No key reached the filter.
    EXPECT_TRUE (processor.copy_plugin_state().filter.empty());
}

TEST_F (EditorFixture, KeysWithCommandControlOrAltGoToTheHost)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    auto* peer = window.peer();
    ASSERT_NE (peer, nullptr);
    for (const auto modifier :
         { juce::ModifierKeys::commandModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        // Each of these modifiers leaves the key unhandled, so it goes back to the host, and the
        // search stays closed.
        EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress ('s', juce::ModifierKeys (modifier), 's'))) << modifier;
        EXPECT_FALSE (editor->filter_label->isBeingEdited()) << modifier;
    }

    // Shift does not count: a shifted letter opens the search like a plain one.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('V', juce::ModifierKeys::shiftModifier, 'V')));
    EXPECT_TRUE (editor->filter_label->isBeingEdited());
}

TEST_F (EditorFixture, TheFirstClickAfterTypingASearchReachesWhatWasClicked)
{
    zorv::test::ScopedDesktopWindow window (*editor, { 10, 10 });
    // The typed key leaves the search field being edited.
    ASSERT_TRUE (editor->keyPressed (juce::KeyPress ('v', {}, 'v')));
    ASSERT_TRUE (editor->filter_label->isBeingEdited());

    // Clicks the toggle at 10, 15 in its own coordinates.
    zorv::test::click (*editor->hide_others_toggle, { 10, 15 });
    EXPECT_TRUE (editor->hide_others_toggle->getToggleState());
    EXPECT_TRUE (processor.copy_plugin_state().hide_other_sources);
    // The same click ends the search editing but keeps the typed "v" as the filter.
    EXPECT_FALSE (editor->filter_label->isBeingEdited());
    EXPECT_EQ (processor.copy_plugin_state().filter, "v");
}

TEST (PluginEditor, TheSharedLookAndFeelsFacesReachWindowsLaidOutDuringTheChange)
{
    // A window that lays out its text whenever the look-and-feel changes, as an alert does.
    struct LayoutProbe : juce::Component
    {
        // Records the face name the default 22-point font resolves to each time the look-and-feel
        // changes.
        void lookAndFeelChanged() override { face = juce::Font (22.0f).getTypefacePtr()->getName(); }
        juce::String face;
    } probe;
    probe.setSize (10, 10);
    // On the desktop before the editor exists, so it is among the windows told of the change.
    zorv::test::ScopedDesktopWindow window (probe, { 0, 0 });

    const auto system_face = juce::Font (22.0f).getTypefacePtr()->getName();
    TestableProcessor first_processor;
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (first_processor.createEditor());
    const auto own_face = juce::Font (22.0f).getTypefacePtr()->getName();
    // Opening an editor changes the face of the default font.
    ASSERT_NE (own_face, system_face);
    // The probe saw the new face during its notification, so the faces were in place before
    // windows were told.
    EXPECT_EQ (probe.face, own_face);

    editor.reset();
    // Closing the last editor restores the system face, and the probe sees that too.
    EXPECT_EQ (probe.face, system_face);
}
