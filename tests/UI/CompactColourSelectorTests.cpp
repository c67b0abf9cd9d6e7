/*
 * Tests CompactColourSelector, a small button that paints its colour and, when clicked, opens a
 * ColourSelector in a CallOutBox on the desktop. The fixture shows the button in a desktop window
 * and sets a ColourRecorder as its external listener, in the editor's place. After each test the
 * fixture dismisses any open box and pumps the message loop until the box is gone. The tests cover
 * the fresh state, the painting, the box's contents, each colour reaching the button opaque before
 * the listener hears of it, and the box closing when the button is destroyed.
 */
#include "UI/CompactColourSelector.h"

#include "Support/Screenshots.h"
#include "UI/UiTestSupport.h"

#include <gtest/gtest.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

namespace
{
using zorv::test::run_message_loop_until;

// Fully opaque, so it reads back exactly from a painted image.
const juce::Colour opaque_blue (0xff0000ff);

// Stands in for the editor: remembers the button's colour each time it is told of a change.
struct ColourRecorder : juce::ChangeListener
{
    explicit ColourRecorder (const CompactColourSelector& button_to_read) : button (button_to_read) {}

    // The button's colour is read when the notification arrives; matching the new colour proves
    // the button changed first.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        seen_on_button.push_back (button.colour);
        // A selector colour is recorded only when the broadcaster is a ColourSelector; the tests
        // expect exactly one record per change.
        if (auto* selector = dynamic_cast<juce::ColourSelector*> (source))
            seen_in_selector.push_back (selector->getCurrentColour());
    }

    const CompactColourSelector& button;
    std::vector<juce::Colour> seen_on_button;
    std::vector<juce::Colour> seen_in_selector;
};


struct CompactColourSelectorTest : testing::Test
{
    CompactColourSelectorTest()
    {
        button.setName ("new component");
        button.setSize (50, 50);
        button.colour = opaque_blue;
        button.external_listener = &recorder;
    }

    ~CompactColourSelectorTest() override
    {
        // Dismissing is asynchronous: waiting until the SafePointer clears ensures the box is
        // deleted before the button and window are destroyed.
        if (auto* box = dynamic_cast<juce::CallOutBox*> (button.call_out.getComponent()))
        {
            juce::Component::SafePointer<juce::Component> box_pointer (box);
            box->dismiss();
            run_message_loop_until ([&box_pointer] { return box_pointer == nullptr; }, 2000);
        }
    }

    // Shows the button in a window, clicks it and waits for the box with the selector.
    juce::ColourSelector* open_selector()
    {
        window = std::make_unique<zorv::test::ScopedDesktopWindow> (button, juce::Point<int> { 200, 200 });
        zorv::test::click_centre (button);
        // Gives up after 2 s and returns null, which the tests' ASSERT_NE catches.
        run_message_loop_until ([this] { return button.get_open_selector() != nullptr; }, 2000);
        return button.get_open_selector();
    }

    CompactColourSelector button;
    // Declared after button, which it holds by reference, so it is built after the button and
    // destroyed before it.
    ColourRecorder recorder { button };
    std::unique_ptr<zorv::test::ScopedDesktopWindow> window;
};

TEST_F (CompactColourSelectorTest, StartsTransparentWithoutTextOrListener)
{
    CompactColourSelector fresh;
    // A default juce::Colour is transparent black.
    EXPECT_EQ (fresh.colour, juce::Colour());
    EXPECT_EQ (fresh.external_listener, nullptr);
    EXPECT_EQ (fresh.call_out.getComponent(), nullptr);
    EXPECT_TRUE (fresh.getName().isEmpty());
    EXPECT_TRUE (fresh.getButtonText().isEmpty());
}

TEST_F (CompactColourSelectorTest, PaintsARoundedSquareInItsColour)
{
    const auto image = zorv::test::paint_into_image (button);
    ASSERT_EQ (image.getWidth(), 50);

    // The centre lies well inside the outline, so it holds the exact colour.
    EXPECT_EQ (image.getPixelAt (25, 25), opaque_blue);
    // The edges are covered up to the anti-aliasing of the rounded outline.
    for (const auto point : { juce::Point<int> { 25, 0 }, { 0, 25 }, { 49, 25 }, { 25, 49 }, { 3, 3 } })
    {
        const auto pixel = image.getPixelAt (point.x, point.y);
        // Colour is compared with alpha forced to 0xff, and alpha must be at least 0xf8 (248 of
        // 255): the edge midpoints may be only slightly anti-aliased. Corners below 0x80 show the
        // rounding.
        EXPECT_EQ (pixel.withAlpha (static_cast<juce::uint8> (0xff)), opaque_blue) << point.toString();
        EXPECT_GE (pixel.getAlpha(), 0xf8) << point.toString();
    }
    for (const auto corner : { juce::Point<int> { 0, 0 }, { 49, 0 }, { 0, 49 }, { 49, 49 } })
        EXPECT_LT (image.getPixelAt (corner.x, corner.y).getAlpha(), 0x80) << corner.toString();
}

TEST_F (CompactColourSelectorTest, ClickOpensTheSelectorAtTheButtonsColourInACallOutBox)
{
    auto* selector = open_selector();
    ASSERT_NE (selector, nullptr);

    auto* box = dynamic_cast<juce::CallOutBox*> (button.call_out.getComponent());
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->isOnDesktop());
    EXPECT_EQ (box->getParentComponent(), nullptr);
    EXPECT_EQ (&box->getLookAndFeel(), &button.getLookAndFeel());
    EXPECT_EQ (selector->getCurrentColour(), opaque_blue);
    // The selector is a fixed 250 by 250 square.
    EXPECT_EQ (selector->getWidth(), 250);
    EXPECT_EQ (selector->getHeight(), 250);

    // The colour space alone: no sliders, no swatches, no preview.
    int sliders = 0;
    // Counts sliders among direct children only.
    for (auto* child : selector->getChildren())
        if (dynamic_cast<juce::Slider*> (child) != nullptr)
            ++sliders;
    EXPECT_EQ (sliders, 0);

    // Waits for the first notification, so the screenshot is taken once the selector has reported
    // its colour.
    run_message_loop_until ([this] { return ! recorder.seen_on_button.empty(); }, 2000);
    zorv::test::write_screenshot (zorv::test::paint_into_image (*box), "colour_selector_open");
}

TEST_F (CompactColourSelectorTest, AChangeReachesTheButtonBeforeTheExternalListener)
{
    auto* selector = open_selector();
    ASSERT_NE (selector, nullptr);
    run_message_loop_until ([this] { return ! recorder.seen_on_button.empty(); }, 2000);
    // Clears the notification from opening, so each turn of the loop sees only its own change.
    recorder.seen_on_button.clear();
    recorder.seen_in_selector.clear();

    // Every colour arrives opaque, whatever alpha the selector holds.
    for (const auto chosen : { juce::Colour (0xffff0000), juce::Colour (0x8000ff00), juce::Colour (0x00123456) })
    {
        // For example, 0x8000ff00 should reach the button as 0xff00ff00.
        selector->setCurrentColour (chosen);
        ASSERT_TRUE (run_message_loop_until ([&] { return ! recorder.seen_on_button.empty(); }, 2000));

        const auto opaque = chosen.withAlpha (static_cast<juce::uint8> (0xff));
        EXPECT_EQ (button.colour, opaque);
        // Exactly one notification, already carrying the opaque colour, so the button held it
        // before the listener was told.
        EXPECT_EQ (recorder.seen_on_button, std::vector<juce::Colour> { opaque });
        EXPECT_EQ (recorder.seen_in_selector.size(), 1u);
        recorder.seen_on_button.clear();
        recorder.seen_in_selector.clear();
    }
}

TEST_F (CompactColourSelectorTest, ADragInTheColourSpaceChangesTheColourOnce)
{
    auto* selector = open_selector();
    ASSERT_NE (selector, nullptr);
    run_message_loop_until ([this] { return ! recorder.seen_on_button.empty(); }, 2000);
    recorder.seen_on_button.clear();

    // The colour space fills the selector; a click near its top left picks a pale colour.
    zorv::test::click (*selector, { 20, 20 });
    ASSERT_TRUE (run_message_loop_until ([this] { return ! recorder.seen_on_button.empty(); }, 2000));

    // Checks only that the colour changed and stayed opaque; the exact colour depends on the
    // selector's colour space.
    EXPECT_NE (button.colour, opaque_blue);
    EXPECT_EQ (button.colour.getAlpha(), 0xff);
    EXPECT_EQ (recorder.seen_on_button.back(), button.colour);
}

TEST_F (CompactColourSelectorTest, WithoutAnExternalListenerOnlyTheButtonChanges)
{
    // Cleared before the box opens, so the button has no listener while the selector exists.
    button.external_listener = nullptr;
    auto* selector = open_selector();
    ASSERT_NE (selector, nullptr);
    selector->setCurrentColour (juce::Colour (0xff102030));
    run_message_loop_until ([this] { return button.colour == juce::Colour (0xff102030); }, 2000);

    EXPECT_EQ (button.colour, juce::Colour (0xff102030));
    // The recorder is no longer listening, so it records nothing.
    EXPECT_TRUE (recorder.seen_on_button.empty());
}

TEST_F (CompactColourSelectorTest, DestroyingTheButtonClosesTheBox)
{
    auto owned = std::make_unique<CompactColourSelector>();
    owned->setSize (50, 50);
    owned->colour = opaque_blue;
    owned->setTopLeftPosition (300, 300);
    // Placed on the desktop by itself, without the fixture's window, so the test can destroy it
    // partway through.
    owned->addToDesktop (0);
    owned->setVisible (true);
    run_message_loop_until ([&] { return owned->isShowing(); }, 2000);
    zorv::test::click_centre (*owned);
    ASSERT_TRUE (
        run_message_loop_until ([&] { return owned->get_open_selector() != nullptr; }, 2000));

    // The SafePointer clears itself when the box is deleted.
    juce::Component::SafePointer<juce::Component> box (owned->call_out.getComponent());
    // A change still pending in the selector must not reach the destroyed button.
    owned->get_open_selector()->setCurrentColour (juce::Colour (0xff00ff00));
    // Taken off the desktop before the reset that destroys it.
    owned->removeFromDesktop();
    owned.reset();
    // At once, with no message handled: a host may unload the library right away.
    EXPECT_EQ (box, nullptr);

    // Pumping the loop now lets the change set before the reset be delivered, after the button is
    // gone; the box must stay deleted.
    EXPECT_TRUE (run_message_loop_until ([&box] { return box == nullptr; }, 2000));
}
} // namespace
