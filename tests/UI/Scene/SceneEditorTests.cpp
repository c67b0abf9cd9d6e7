/*
 * Tests the scene editor component against a test processor whose scene handler it polls. The
 * areas covered are layout, saving view settings to the user properties file, polling and repaint
 * suppression, camera animation, source visibility rules, running without a handler, and the cache
 * of drawn names. Each tick calls timerCallback directly, so a poll and an animation step happen
 * once per call and counts in the tests are exact. The tests read and set the editor's members
 * directly, and the stored view keys are cleared before each fixture test.
 */
#include "Model/AppProperties.h"
#include "Support/ModelValues.h"
#include "Support/SceneView.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using kx::model::zorvane::Source;
using zorv::test::scene_handler_of;
using zorv::test::TestableProcessor;

namespace
{
// Returns the user settings file of the AppProperties singleton; it outlives each test, so every
// value written here stays for later tests unless cleared.
juce::PropertiesFile& view_settings()
{
    return *kx::AppProperties::getInstance()->getUserSettings();
}

// Removes the five keys the view reads and writes, so restore_settings sees fresh settings; a key
// left out of this list would leak between tests.
void clear_view_settings()
{
    for (const auto* key :
         { "SceneEditor.zoom", "SceneEditor.rx", "SceneEditor.ry", "SceneEditor.autoZ", "SceneEditor.threeDee" })
        view_settings().removeValue (key);
}

// Keeps the snapshot's order, so ElementsAre checks order as well as content.
std::vector<int> channels_of (const std::vector<Source>& sources)
{
    std::vector<int> channels;
    for (const auto& source : sources)
        channels.push_back (source.channel);
    return channels;
}

// Runs the timer callback synchronously count times; with count 30 the camera completes one full
// view-button turn.
void tick (SceneEditor& view, int count = 1)
{
    for (int i = 0; i < count; ++i)
        view.timerCallback();
}

// The processor is declared before the view, so the handler pointer given to the view refers to a
// constructed object, and the view is destroyed first. SetUp runs after both members are built, so
// a test that needs the stored or default settings calls restore_settings itself.
class SceneView : public testing::Test
{
protected:
    void SetUp() override { clear_view_settings(); }

    TestableProcessor processor;
    SceneEditor view { &scene_handler_of (processor) };
};
} // namespace

// Without restore_settings the camera keeps its constructed values (ry -15, 3D fully on). Those
// differ from the fresh-settings values that restore_settings gives in the next tests.
TEST_F (SceneView, BuildsItsControlsButShowsOnlyTheViewPad)
{
    EXPECT_TRUE (view.isOpaque());
    EXPECT_EQ (view.getWidth(), 600);
    EXPECT_TRUE (view.legend_hidden);
    EXPECT_EQ (view.own_channel, -1);
    EXPECT_EQ (view.camera.ry.current, -15.0);
    EXPECT_EQ (view.camera.three_dee.current, 1.0);
    EXPECT_EQ (view.three_dee_button.getButtonText(), "3D");

    // The eight members of the view pad and the legend area are shown; the name is streamed so a
    // failure says which one.
    for (auto* shown : std::initializer_list<juce::Component*> { &view.right_button,
                                                                 &view.front_button,
                                                                 &view.three_dee_button,
                                                                 &view.back_button,
                                                                 &view.top_button,
                                                                 &view.left_button,
                                                                 &view.auto_z_button,
                                                                 &view.legend_area })
        EXPECT_TRUE (shown->isVisible()) << shown->getName();
    // These toggles exist but stay hidden until the legend is opened or a handler is present.
    for (auto* hidden : std::initializer_list<juce::Component*> { &view.speakers_toggle,
                                                                  &view.subwoofers_toggle,
                                                                  &view.speaker_safe_zone_toggle,
                                                                  &view.subwoofer_safe_zone_toggle,
                                                                  &view.legend_button,
                                                                  &view.sources_toggle })
        EXPECT_FALSE (hidden->isVisible());
    // The sources toggle is on by default even while hidden.
    EXPECT_EQ (view.sources_toggle.getName(), "new toggle button");
    EXPECT_EQ (view.top_button.getName(), "new button");
    EXPECT_TRUE (view.sources_toggle.getToggleState());
}

TEST_F (SceneView, ViewPadSitsAtTheTopRight)
{
    // At width 920 the 60-px pad buttons sit 65 px apart: front at x 745, left at 745-65=680,
    // right at 745+65=810. That leaves 920-870=50 px at the right edge, and the rows fall at 50,
    // 115 and 180. The legend button sits at 700-50-50=600.
    view.setSize (920, 700);
    EXPECT_EQ (view.front_button.getBounds(), juce::Rectangle<int> (745, 50, 60, 60));
    EXPECT_EQ (view.left_button.getBounds(), juce::Rectangle<int> (680, 115, 60, 60));
    EXPECT_EQ (view.right_button.getBounds(), juce::Rectangle<int> (810, 115, 60, 60));
    EXPECT_EQ (view.auto_z_button.getBounds(), juce::Rectangle<int> (810, 180, 60, 60));
    EXPECT_EQ (view.legend_button.getBounds(), juce::Rectangle<int> (50, 600, 50, 50));
}

TEST_F (SceneView, FreshSettingsOpenTheTopViewAndTheDestructorSavesThem)
{
    // Fresh settings give zoom 1.5, the top view (ry -90) and 2D mode, with no blend animation
    // pending.
    view.restore_settings();
    EXPECT_EQ (view.camera.zoom, 1.5);
    EXPECT_EQ (view.camera.rx.current, 0.0);
    EXPECT_EQ (view.camera.ry.current, -90.0);
    EXPECT_EQ (view.camera.three_dee.current, 0.0);
    EXPECT_FALSE (view.camera.three_dee.is_moving());
    EXPECT_EQ (view.three_dee_button.getButtonText(), "2D");
    EXPECT_TRUE (view.auto_z_button.getToggleState());
    EXPECT_FALSE (view.speakers_toggle.getToggleState());

    {
        // Leaving this scope destroys other, which writes its state. Toggling 3D with a
        // synchronous notification runs the button's handler, while auto Z is changed without
        // notification and is still stored. So the saved value comes from the button state, not
        // from a handler.
        SceneEditor other (&scene_handler_of (processor));
        other.restore_settings();
        other.camera.zoom = 0.5;
        other.camera.rx.set_current_and_target (33.0);
        other.camera.ry.set_current_and_target (-20.0);
        other.three_dee_button.setToggleState (true, juce::sendNotificationSync);
        other.auto_z_button.setToggleState (false, juce::dontSendNotification);
    }
    EXPECT_EQ (view_settings().getDoubleValue ("SceneEditor.zoom"), 0.5);

    SceneEditor reopened (&scene_handler_of (processor));
    reopened.restore_settings();
    EXPECT_EQ (reopened.camera.zoom, 0.5);
    EXPECT_EQ (reopened.camera.rx.current, 33.0);
    EXPECT_EQ (reopened.camera.ry.current, -20.0);
    EXPECT_EQ (reopened.camera.three_dee.current, 1.0);
    EXPECT_FALSE (reopened.auto_z_button.getToggleState());
}

TEST_F (SceneView, StoredZoomOutsideTheGestureRangeOpensAtTheDefault)
{
    // 4.0 is above the largest zoom of 1.5, so the default is used; magnifying by 0.5 then scales
    // the current zoom, 1.5*0.5=0.75.
    view_settings().setValue ("SceneEditor.zoom", 4.0);
    view.restore_settings();
    EXPECT_EQ (view.camera.zoom, 1.5);
    view.mouseMagnify (zorv::test::pointer_event (view, { 10, 10 }), 0.5f);
    EXPECT_EQ (view.camera.zoom, 0.75);
}

namespace
{
// One stored view setting as text, as a damaged or hand-edited settings file may hold it.
struct StoredSetting
{
    // Label that names the generated test.
    const char* name;
    // Settings key the text is written under.
    const char* key;
    // Raw text stored for that key.
    const char* text;
};

// Lets gtest print a parameter by its label in failure output.
std::ostream& operator<< (std::ostream& stream, const StoredSetting& c)
{
    return stream << c.name;
}

// One fixture serves two suites through the aliases below, each with its own list of texts.
class StoredViewSetting : public SceneView, public testing::WithParamInterface<StoredSetting>
{
};

using UnusableViewSetting = StoredViewSetting;
using UsableViewSetting = StoredViewSetting;

// getDoubleValue reads a leading number and ignores what follows, so " 7.5e-1 " reads as 0.75.
double number_in (const char* text)
{
    return juce::String (text).getDoubleValue();
}
} // namespace

// A value that is no number, not finite or outside the view's own range opens the view as
// fresh settings do, and painting and polling that view logs nothing.
TEST_P (UnusableViewSetting, OpensTheDefaultViewAndPaintsWithoutAssertions)
{
    zorv::test::LogCapture log;
    // The text is written as a string, so the view must parse and check it on restore.
    view_settings().setValue (GetParam().key, GetParam().text);
    view.restore_settings();
    EXPECT_EQ (view.camera.zoom, 1.5);
    EXPECT_EQ (view.camera.rx.current, 0.0);
    EXPECT_EQ (view.camera.ry.current, -90.0);
    EXPECT_EQ (view.camera.three_dee.current, 0.0);
    EXPECT_TRUE (view.auto_z_button.getToggleState());

    // Three rounds of ten polls and a paint give any animation set off by a bad value time to run
    // and be drawn.
    for (int i = 0; i < 3; ++i)
    {
        tick (view, 10);
        EXPECT_TRUE (zorv::test::paint_view (view).isValid());
    }
    EXPECT_EQ (log.assertion_failures(), 0);
}

// Rejected texts include "1.2x" and "-", which getDoubleValue would read as 1.2 and 0, so the
// whole text must be a number. Zoom must lie in [0.25, 1.5], rx within ±720, and ry in [-90, 0].
// Non-finite and subnormal values are rejected too, as are boolean texts that are not numbers.
INSTANTIATE_TEST_SUITE_P (Texts,
                          UnusableViewSetting,
                          testing::Values (StoredSetting { "zoom_nan", "SceneEditor.zoom", "nan" },
                                           StoredSetting { "zoom_zero", "SceneEditor.zoom", "0" },
                                           StoredSetting { "zoom_letters", "SceneEditor.zoom", "abc" },
                                           StoredSetting { "zoom_subnormal", "SceneEditor.zoom", "1e-320" },
                                           StoredSetting { "zoom_infinite", "SceneEditor.zoom", "inf" },
                                           StoredSetting { "zoom_negative", "SceneEditor.zoom", "-1" },
                                           StoredSetting { "zoom_above_the_range", "SceneEditor.zoom", "1.51" },
                                           StoredSetting { "zoom_below_the_range", "SceneEditor.zoom", "0.2" },
                                           StoredSetting { "zoom_with_trailing_text", "SceneEditor.zoom", "1.2x" },
                                           StoredSetting { "zoom_sign_only", "SceneEditor.zoom", "-" },
                                           StoredSetting { "rx_nan", "SceneEditor.rx", "nan" },
                                           StoredSetting { "rx_infinite", "SceneEditor.rx", "-inf" },
                                           StoredSetting { "rx_beyond_two_turns", "SceneEditor.rx", "721" },
                                           StoredSetting { "rx_huge", "SceneEditor.rx", "1e308" },
                                           StoredSetting { "ry_nan", "SceneEditor.ry", "NaN" },
                                           StoredSetting { "ry_above_the_horizon", "SceneEditor.ry", "1" },
                                           StoredSetting { "ry_below_straight_down", "SceneEditor.ry", "-90.5" },
                                           StoredSetting { "ry_letters", "SceneEditor.ry", "abc" },
                                           StoredSetting { "auto_z_letters", "SceneEditor.autoZ", "abc" },
                                           StoredSetting { "three_dee_letters", "SceneEditor.threeDee", "yes" }),
                          [] (const testing::TestParamInfo<StoredSetting>& info)
                          { return std::string (info.param.name); });

// Every value the view itself can store opens as stored.
TEST_P (UsableViewSetting, OpensAsStored)
{
    // Each branch compares the restored value with the same parse the test applies; boolean keys
    // count any nonzero number as on.
    const auto& c = GetParam();
    view_settings().setValue (c.key, c.text);
    view.restore_settings();
    const auto key = std::string (c.key);
    if (key == "SceneEditor.zoom")
        EXPECT_EQ (view.camera.zoom, number_in (c.text));
    else if (key == "SceneEditor.rx")
        EXPECT_EQ (view.camera.rx.current, number_in (c.text));
    else if (key == "SceneEditor.ry")
        EXPECT_EQ (view.camera.ry.current, number_in (c.text));
    else if (key == "SceneEditor.autoZ")
        EXPECT_EQ (view.auto_z_button.getToggleState(), number_in (c.text) != 0.0);
    else
        EXPECT_EQ (view.camera.three_dee.current, number_in (c.text) != 0.0 ? 1.0 : 0.0);
}

// The bounds are inclusive: zoom 0.25 and 1.5, rx -720, and ry -90 and 0 all open as stored.
// Surrounding spaces and an exponent are accepted.
INSTANTIATE_TEST_SUITE_P (
    Texts,
    UsableViewSetting,
    testing::Values (StoredSetting { "zoom_least", "SceneEditor.zoom", "0.25" },
                     StoredSetting { "zoom_most", "SceneEditor.zoom", "1.5" },
                     StoredSetting { "zoom_with_spaces_and_exponent", "SceneEditor.zoom", " 7.5e-1 " },
                     StoredSetting { "rx_least_a_button_leaves", "SceneEditor.rx", "-540" },
                     StoredSetting { "rx_most_a_button_leaves", "SceneEditor.rx", "450" },
                     StoredSetting { "rx_two_turns", "SceneEditor.rx", "-720" },
                     StoredSetting { "rx_fraction", "SceneEditor.rx", "33.25" },
                     StoredSetting { "ry_straight_down", "SceneEditor.ry", "-90" },
                     StoredSetting { "ry_horizontal", "SceneEditor.ry", "0" },
                     StoredSetting { "auto_z_off", "SceneEditor.autoZ", "0" },
                     StoredSetting { "three_dee_on", "SceneEditor.threeDee", "1" }),
    [] (const testing::TestParamInfo<StoredSetting>& info) { return std::string (info.param.name); });

TEST_F (SceneView, PollCopiesTheWholeSceneInTheHandlersOrder)
{
    // Channels 9 and 4 are posted in that order; the snapshot must list channel 0 first and then 4
    // and 9.
    processor.link.post_source_states ({ zorv::test::make_source (9), zorv::test::make_source (4) });
    tick (view);
    EXPECT_THAT (channels_of (view.source_snapshot), testing::ElementsAre (0, 4, 9));
    // The poll also copies the handler's 4x4 scene transform along with the sources.
    EXPECT_EQ (view.scene_transform[0][0], 10.0);
    EXPECT_EQ (view.scene_transform[3][3], 1.0);
}

TEST_F (SceneView, IdleSceneIsNotRepainted)
{
    processor.link.post_source_states ({ zorv::test::make_source (3, "three") });
    // The second tick lets the view settle after the change has been drawn.
    tick (view, 2); // the first poll sees the scene change
    const auto before = view.repaint_requests();
    // Fifty polls of an unchanged scene must request no repaint at all.
    tick (view, 50);
    EXPECT_EQ (view.repaint_requests(), before);

    // Moving one source under the scene's write lock must produce exactly one repaint within three
    // polls.
    processor.scene.with_write_lock ([&] { processor.source_in_scene (3)->position.x = 0.25; });
    tick (view, 3);
    EXPECT_EQ (view.repaint_requests(), before + 1);
}

TEST_F (SceneView, EveryFieldCountsAsAChangeAndAnUnchangedNaNSettles)
{
    auto source = zorv::test::make_source (3, "three");
    // The name is padded with NULs to 128 bytes, so byte 100 lies inside the stored name but after
    // its end as text.
    source.name.resize (128, '\0');
    processor.link.post_source_states ({ source });
    tick (view, 2);
    auto before = view.repaint_requests();

    // Bytes after the first NUL are drawn by nobody but still compare.
    processor.scene.with_write_lock ([&] { processor.source_in_scene (3)->name[100] = 'x'; });
    tick (view);
    EXPECT_EQ (view.repaint_requests(), before + 1);

    // Turning NaN is one change; staying NaN is none.
    processor.scene.with_write_lock (
        [&] { processor.source_in_scene (3)->gain = std::numeric_limits<double>::quiet_NaN(); });
    before = view.repaint_requests();
    // NaN compares unequal to itself with ==, yet five polls give only one repaint, so an
    // unchanged NaN must not count as a change.
    tick (view, 5);
    EXPECT_EQ (view.repaint_requests(), before + 1);
}

TEST_F (SceneView, ViewButtonsTurnTheShortWayOverThirtyTicks)
{
    // From -170 the left view (90) is reached the short way at -270, a turn of 100 degrees instead
    // of 260.
    view.camera.rx.set_current_and_target (-170.0);
    tick (view, 2);
    const auto before = view.repaint_requests();

    // A click sets targets and requests a repaint at once, before any tick.
    view.buttonClicked (&view.left_button);
    EXPECT_EQ (view.camera.rx.target, -270.0);
    EXPECT_EQ (view.camera.ry.target, 0.0);
    const auto after_click = view.repaint_requests();
    EXPECT_GT (after_click, before);

    // The turn is still running after 29 ticks and lands exactly on the target at tick 30. No
    // repaints follow once it has settled.
    tick (view, 29);
    EXPECT_TRUE (view.camera.rx.is_moving());
    tick (view);
    EXPECT_EQ (view.camera.rx.current, -270.0);
    EXPECT_EQ (view.camera.ry.current, 0.0);
    const auto settled = view.repaint_requests();
    tick (view, 10);
    EXPECT_EQ (view.repaint_requests(), settled);
}

TEST_F (SceneView, ThreeDeeButtonBlendsTheFieldOfView)
{
    // restore_settings with cleared keys starts in 2D, so the blend below starts from 0.
    view.restore_settings();
    ASSERT_EQ (view.camera.three_dee.current, 0.0);
    view.three_dee_button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (view.three_dee_button.getButtonText(), "3D");
    // The blend runs linearly over thirty ticks: halfway after 15, exactly 1 after 30.
    tick (view, 15);
    EXPECT_NEAR (view.camera.three_dee.current, 0.5, 1e-9);
    tick (view, 15);
    EXPECT_EQ (view.camera.three_dee.current, 1.0);
}

struct VisibilityCase
{
    // Label printed when the case fails.
    const char* name;
    // Value set on the view before the check.
    bool hide_other_sources;
    // Filter text set on the view.
    const char* filter;
    // Channel of the tested source; 2 matches the view's own channel.
    int channel;
    // Source name; padded with NULs to 128 bytes before use.
    std::string source_name;
    // Expected result of is_source_visible.
    bool visible;
};

class Visibility : public testing::TestWithParam<VisibilityCase>
{
};

TEST_P (Visibility, FollowsTheHideFlagThenTheFilter)
{
    const auto& c = GetParam();
    const zorv::test::LogCapture log; // the view asserts on the missing handler
    // With no handler, own_channel is set directly to 2 to stand for the view's own source.
    SceneEditor view (nullptr);
    view.own_channel = 2;
    view.hide_other_sources = c.hide_other_sources;
    view.filter = c.filter;
    auto source = zorv::test::make_source (c.channel, c.source_name);
    source.name.resize (128, '\0');
    EXPECT_EQ (view.is_source_visible (source), c.visible) << c.name;
}

// When others are hidden, only channel 2 is shown and the filter is ignored. Otherwise the filter
// is a case-insensitive match on the name up to its first NUL, and it applies to the own source
// too. Malformed UTF-8 around "rum" does not stop the match.
INSTANTIATE_TEST_SUITE_P (
    Rules,
    Visibility,
    testing::Values (
        VisibilityCase { "plain", false, "", 5, "Drums", true },
        VisibilityCase { "filter matches any case", false, "rUm", 5, "Drums", true },
        VisibilityCase { "filter misses", false, "bass", 5, "Drums", false },
        VisibilityCase { "filter applies to the own source", false, "bass", 2, "Drums", false },
        VisibilityCase { "hidden others", true, "", 5, "Drums", false },
        VisibilityCase { "hide keeps the own source and ignores the filter", true, "bass", 2, "Drums", true },
        VisibilityCase { "text after a NUL is not matched", false, "tail", 5, std::string ("A\0tail", 6), false },
        VisibilityCase { "malformed bytes around the match",
                         false,
                         "rum",
                         5,
                         "\xf4\x90\x80\x80"
                         "D\xedrum\xc0\xe2\x82",
                         true }));

TEST (SceneViewWithoutHandler, RotatesAndZoomsButShowsNoSources)
{
    zorv::test::LogCapture log;
    SceneEditor view (nullptr);
    // Constructing without a handler raises at least one assertion, and the sources toggle stays
    // hidden.
    EXPECT_GE (log.assertion_failures(), 1);
    EXPECT_FALSE (view.sources_toggle.isVisible());

    view.timerCallback();
    const auto image = zorv::test::paint_view (view);
    // A poll and a paint still work and fill the corner with the background colour 0xff252525.
    EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (0xff252525));

    zorv::test::PointerDriver mouse { view };
    mouse.down ({ 0, 300 });
    // Dragging across the full 600-px width turns rx by 180 degrees.
    mouse.drag ({ 600, 300 });
    EXPECT_DOUBLE_EQ (view.camera.rx.current, 180.0);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -5.0f;
    view.mouseWheelMove (zorv::test::pointer_event (view, { 1, 1 }), wheel);
    // A large downward wheel step stops at the smallest zoom, 0.25.
    EXPECT_EQ (view.camera.zoom, 0.25);
}

TEST_F (SceneView, InfoButtonShowsTheLegendAndTheSafeZoneToggles)
{
    // Turning the info toggle on with notification clears legend_hidden and shows the safe-zone
    // toggles.
    view.legend_button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FALSE (view.legend_hidden);
    EXPECT_TRUE (view.speaker_safe_zone_toggle.isVisible());
    const auto with_legend = zorv::test::paint_view (view);
    // The first entry's swatch: a white circle in the legend area's first row.
    EXPECT_EQ (with_legend.getPixelAt (59, 187), juce::Colours::white);

    view.legend_button.setToggleState (false, juce::sendNotificationSync);
    EXPECT_TRUE (view.legend_hidden);
    EXPECT_FALSE (view.subwoofer_safe_zone_toggle.isVisible());
    // Once the legend is hidden again, that pixel no longer holds the white swatch.
    EXPECT_NE (zorv::test::paint_view (view).getPixelAt (59, 187), juce::Colours::white);
}

TEST_F (SceneView, NameCacheIsClearedOnceItHoldsMoreThan1024Names)
{
    processor.link.post_source_states ({ zorv::test::make_source (3, "three") });
    tick (view);
    zorv::test::paint_view (view);
    // marker_images caches an image for each name drawn; a paint with one posted source caches two
    // names.
    auto& names = view.marker_images;
    EXPECT_EQ (names.name_count(), 2u); // the own source's name and "three"

    juce::Image scratch (juce::Image::ARGB, 8, 8, true);
    juce::Graphics g (scratch);
    // draw_name is called directly with new names until the cache holds exactly 1024.
    for (int i = 0; names.name_count() < 1024; ++i)
        names.draw_name (g, juce::String ("filler ") + juce::String (i), {}, juce::Colours::white);
    zorv::test::paint_view (view);
    // A paint at the limit reuses the cached names and adds none.
    EXPECT_EQ (names.name_count(), 1024u); // cached names are reused at the limit

    // A 1025th name clears the cache, so the next paint holds only the two names it draws.
    names.draw_name (g, "one more", {}, juce::Colours::white);
    zorv::test::paint_view (view);
    EXPECT_EQ (names.name_count(), 2u);
}
