/*
 * Tests how the processor takes the host's track name and colour into its own source. One helper
 * reports track properties through updateTrackProperties; another copies the plugin state and
 * reads the name field up to its first NUL byte. The cases check several rules. The name field
 * stays 128 bytes. Each "ZORV/" is removed while a lower-case prefix is kept. A typed name stops
 * track renames but not colour updates. Long names are cut on a UTF-8 boundary. Renames from a
 * host thread can run while network ticks write the state.
 */
#include "Support/TestableProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Processor = zorv::test::TestableProcessor;

std::string name_text (Processor& processor)
{
    // The name field is fixed-size and padded with NUL bytes, so the text is everything before the
    // first NUL; with no NUL, find returns npos and substr keeps the whole field.
    const auto name = processor.copy_plugin_state().source.name;
    return name.substr (0, name.find ('\0'));
}

// The default colour is juce::Colour{}, which has zero alpha; the empty-name test shows such a
// report leaves the state unchanged.
void report_track (Processor& processor, const juce::String& name, juce::Colour colour = {})
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = name;
    properties.colour = colour;
    processor.updateTrackProperties (properties);
}

} // namespace

struct TrackNameCase
{
    const char* track;
    const char* name;
};

class TrackName : public testing::TestWithParam<TrackNameCase>
{
};

TEST_P (TrackName, NamesAnAutomaticallyNamedSource)
{
    Processor processor;
    report_track (processor, GetParam().track);
    EXPECT_EQ (name_text (processor), GetParam().name);
    // The field stays padded to 128 bytes whatever the length of the reported name.
    EXPECT_EQ (processor.copy_plugin_state().source.name.size(), 128u);
}

// Each automatic name gets a trailing space; every "ZORV/" is removed, even one between words,
// while "zorv/" in lower case stays as it is.
INSTANTIATE_TEST_SUITE_P (Names,
                          TrackName,
                          testing::Values (TrackNameCase { "Vocals", "Vocals " },
                                           TrackNameCase { "ZORV/Drums", "Drums " },
                                           TrackNameCase { "ZORV/A ZORV/B", "A B " },
                                           TrackNameCase { "zorv/Drums", "zorv/Drums " }));

TEST (TrackProperties, RenamesFollowTheTrackUntilTheUserTypesAName)
{
    Processor processor;
    report_track (processor, "Vocals");
    report_track (processor, "Lead");
    EXPECT_EQ (name_text (processor), "Lead ");

    // After type_name the name no longer follows the track, but the colour reported with the
    // rename is still taken, as the red check shows.
    processor.type_name ("My voice");
    report_track (processor, "Backing", juce::Colour (0xff336699));
    EXPECT_EQ (name_text (processor), "My voice");
    // 0x33 is 51; the exact match with 51 / 255 computed in float and widened to double shows the
    // channel is stored at float precision.
    EXPECT_EQ (processor.copy_plugin_state().source.colour.red, static_cast<double> (0x33 / 255.0f));
}

TEST (TrackProperties, LongTrackNameIsCutAtACharacterBoundary)
{
    Processor processor;
    // 100 two-byte characters: 200 bytes of UTF-8.
    juce::String track;
    for (int i = 0; i < 100; ++i)
        track += juce::String::charToString (static_cast<juce::juce_wchar> (0xe9));
    report_track (processor, track);

    const auto name = processor.copy_plugin_state().source.name;
    ASSERT_EQ (name.size(), 128u);
    const auto text = name.substr (0, name.find ('\0'));
    // At most 127 bytes of text, so the 128-byte field keeps at least one NUL.
    EXPECT_LE (text.size(), 127u);
    // Each character is two bytes, so an even length shows none was split; with the 127-byte limit
    // the longest text is 126 bytes, 63 characters.
    EXPECT_EQ (text.size() % 2, 0u);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size())));
}

TEST (TrackProperties, EmptyNameAndTransparentColourChangeNothing)
{
    Processor processor;
    const auto before = processor.copy_plugin_state();
    // An empty name and a colour with zero alpha are both ignored, so the whole state compares
    // equal to the copy taken before.
    report_track (processor, {}, juce::Colour (0x00000000));
    EXPECT_EQ (processor.copy_plugin_state(), before);
}

TEST (TrackProperties, TrackColourIsTakenWithoutItsAlpha)
{
    Processor processor;
    // Alpha 0x80 is not zero, so this colour is taken; only its red, green and blue reach the
    // source.
    report_track (processor, {}, juce::Colour (0x80336699));
    const auto colour = processor.copy_plugin_state().source.colour;
    EXPECT_EQ (colour.red, static_cast<double> (0x33 / 255.0f));
    EXPECT_EQ (colour.green, static_cast<double> (0x66 / 255.0f));
    EXPECT_EQ (colour.blue, static_cast<double> (0x99 / 255.0f));
    // 51 / 255 is 0.2, within float precision.
    EXPECT_NEAR (colour.red, 0.2, 1.0e-7);
}

TEST (TrackProperties, NameFieldOfOnlyNulBytesIsNotReplaced)
{
    Processor processor;
    // Typing an empty name leaves a field of NUL bytes only, and the test shows that field is not
    // replaced by a later track name.
    processor.type_name ("");
    ASSERT_EQ (processor.copy_plugin_state().source.name, std::string (128, '\0'));
    report_track (processor, "Vocals");
    EXPECT_EQ (processor.copy_plugin_state().source.name, std::string (128, '\0'));
}

TEST (TrackProperties, HostThreadDoesNotHoldTheStateLockAgainstTheMessageThread)
{
    // Connected, so every tick writes the own source under the state lock while the host
    // thread renames it.
    Processor processor;
    processor.link.on_connected();
    std::thread host (
        [&]
        {
            for (int i = 0; i < 200; ++i)
                report_track (
                    processor, "Track " + juce::String (i), juce::Colour (0xff000000u | static_cast<juce::uint32> (i)));
        });
    for (int i = 0; i < 200; ++i)
        processor.network_tick();
    host.join();
    // The host thread's last rename wins since no name was typed, and it carries the trailing
    // space of an automatic name.
    EXPECT_EQ (name_text (processor), "Track 199 ");
}
