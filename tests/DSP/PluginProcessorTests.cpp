/*
 * Tests the plugin processor. They cover its process-wide channel table, where each new instance
 * takes the lowest unused channel and shares channel 0 when none is free; the default name and
 * renderer end point an instance starts with; and the twelve parameters' order, defaults, texts
 * and ranges. Further tests cover audio pass-through, the answers to the framework's questions,
 * the source colour, AAX plugin ids per layout and the shared renderer address. The table outlives
 * each test, so every test must give back each channel use it takes, and the fixture checks this
 * before the next test starts.
 */
#include "DSP/PluginProcessor.h"
#include "Model/AppProperties.h"
#include "Support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace
{
using Processor = ZorvanePlugAudioProcessor;

// Source names are fixed-size fields padded with NUL characters. This keeps the text before the
// first NUL, e.g. "01 " followed by 125 NULs gives "01 ", or the whole field when there is no NUL.
std::string name_text (const std::string& field)
{
    return field.substr (0, field.find ('\0'));
}

// Throws instead of returning null, so a misspelt id fails the test with the id named rather than
// crashing.
juce::RangedAudioParameter& parameter (Processor& processor, const char* id)
{
    auto* p = processor.get_parameters().getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *p;
}

// Gives the text the host would show for a value in the parameter's own units. The value is
// converted to 0..1 first, since getText takes the normalised value, and up to 1024 characters are
// allowed.
std::string text_at (Processor& processor, const char* id, float value)
{
    auto& p = parameter (processor, id);
    return p.getText (p.convertTo0to1 (value), 1024).toStdString();
}
} // namespace

class ProcessorTest : public testing::Test
{
protected:
    // The channel table is process-wide and outlives each test, so a test that leaves a use behind
    // makes the next test fail here, naming the channel.
    void SetUp() override
    {
        for (int channel = 0; channel < Processor::num_channels; ++channel)
            ASSERT_EQ (Processor::channel_use_count (channel), 0) << "a test left channel " << channel << " in use";
    }
};

TEST_F (ProcessorTest, FirstInstanceTakesChannelZeroAndItsDefaultName)
{
    Processor processor;
    const auto state = processor.copy_plugin_state();
    EXPECT_EQ (state.source.channel, 0);
    // The name field is always 128 characters: the text "01 " followed only by NULs, as the next
    // two checks show.
    EXPECT_EQ (state.source.name.size(), 128u);
    EXPECT_EQ (name_text (state.source.name), "01 ");
    EXPECT_EQ (state.source.name.find_first_not_of ('\0', 3), std::string::npos);
    // The renderer end point a new instance gets when the user settings hold no address.
    EXPECT_EQ (state.end_point.host, "127.0.0.1");
    EXPECT_EQ (state.end_point.port, 1528);
    // The living instance holds one use of channel 0.
    EXPECT_EQ (Processor::channel_use_count (0), 1);
}

TEST_F (ProcessorTest, RendererHostComesFromTheUserSettings)
{
    auto* settings = kx::AppProperties::getInstance()->getUserSettings();
    // The setting is read when the processor is built, so it must be in place first. It is removed
    // afterwards so later tests see the default host again; EXPECT_EQ does not return early, so
    // the removal always runs.
    settings->setValue ("default_renderer_ip", "127.0.0.2");
    {
        Processor processor;
        EXPECT_EQ (processor.copy_plugin_state().end_point.host, "127.0.0.2");
    }
    settings->removeValue ("default_renderer_ip");
}

TEST_F (ProcessorTest, FreedChannelIsTakenAgainFirst)
{
    auto first = std::make_unique<Processor>();
    Processor second;
    EXPECT_EQ (second.copy_plugin_state().source.channel, 1);
    EXPECT_EQ (name_text (second.copy_plugin_state().source.name), "02 ");

    // Channel 0 is freed while channel 1 stays in use, so the third instance takes 0 again, not 2.
    first.reset();
    Processor third;
    EXPECT_EQ (third.copy_plugin_state().source.channel, 0);
    EXPECT_EQ (name_text (third.copy_plugin_state().source.name), "01 ");
}

TEST_F (ProcessorTest, WithEveryChannelTakenANewInstanceSharesChannelZero)
{
    // Takes every channel by hand so that none is free.
    for (int channel = 0; channel < Processor::num_channels; ++channel)
        Processor::use_channel (channel);

    {
        Processor processor;
        // With no channel free, the instance shares channel 0, raising its count from 1 to 2, and
        // gives that use back when destroyed.
        EXPECT_EQ (processor.copy_plugin_state().source.channel, 0);
        EXPECT_EQ (Processor::channel_use_count (0), 2);
    }
    EXPECT_EQ (Processor::channel_use_count (0), 1);

    // The releaser shares channel 0 too; its destructor gives that use back.
    Processor releaser;
    // Gives back the uses taken by hand. Channel 0 drops from 2 to 1 and every other channel to 0,
    // then the releaser's destructor takes channel 0 to 0, so the next test's SetUp passes.
    for (int channel = 0; channel < Processor::num_channels; ++channel)
        releaser.release_channel (channel);
}

TEST_F (ProcessorTest, ReleasingAChannelOutsideTheTableLogsAndChangesNothing)
{
    Processor processor;
    const zorv::test::LogCapture log;
    // -1 and 256 each raise one assertion failure and leave channel 0, held by the instance, at 1.
    processor.release_channel (-1);
    processor.release_channel (256);
    EXPECT_EQ (log.assertion_failures(), 2);
    EXPECT_EQ (Processor::channel_use_count (0), 1);
}

TEST_F (ProcessorTest, ReleaseWithoutAUseIsLogged)
{
    Processor processor;
    const zorv::test::LogCapture log;
    // Channel 7 has no use, so the release is logged as one assertion failure.
    processor.release_channel (7);
    EXPECT_EQ (log.assertion_failures(), 1);
    Processor::use_channel (7);
}

TEST_F (ProcessorTest, ChannelTableSurvivesConcurrentUse)
{
    // A host thread loads states while the message thread creates instances.
    std::thread host (
        []
        {
            // 2000 rounds of two uses each give channel 200 4000 uses, while the main thread
            // builds 20 instances that take channels 0 to 19.
            for (int i = 0; i < 2000; ++i)
            {
                Processor::use_channel (200);
                Processor::use_channel (200);
                Processor::channel_use_count (200);
            }
        });
    std::vector<std::unique_ptr<Processor>> processors;
    for (int i = 0; i < 20; ++i)
        processors.push_back (std::make_unique<Processor>());
    host.join();

    // No use was lost to the concurrent updates.
    EXPECT_EQ (Processor::channel_use_count (200), 4000);
    // Gives back all 4000 uses so channel 200 is at 0 for the next test. The 20 instances give
    // back theirs when the vector is destroyed.
    for (int i = 0; i < 4000; ++i)
        processors.front()->release_channel (200);
    for (int channel = 0; channel < 20; ++channel)
        EXPECT_EQ (Processor::channel_use_count (channel), 1);
}

struct NameCase
{
    int channel;
    std::string text;
};

class DefaultName : public testing::TestWithParam<NameCase>
{
};

TEST_P (DefaultName, IsTheChannelCountedFromOneWithASpace)
{
    // make_default_name is called on the class, so no instance is built and no channel is taken.
    const auto name = Processor::make_default_name (GetParam().channel);
    EXPECT_EQ (name.size(), 128u);
    EXPECT_EQ (name_text (name), GetParam().text);
}

// The number is the channel plus one, padded to two digits with a leading zero, then a space. 8
// gives "09 ", 99 gives "100 " and 255 gives "256 ", so a third digit is not cut off.
INSTANTIATE_TEST_SUITE_P (Channels,
                          DefaultName,
                          testing::Values (NameCase { 0, "01 " },
                                           NameCase { 8, "09 " },
                                           NameCase { 9, "10 " },
                                           NameCase { 98, "99 " },
                                           NameCase { 99, "100 " },
                                           NameCase { 255, "256 " }));

TEST_F (ProcessorTest, HostSeesTheTwelveParametersInOrder)
{
    Processor processor;
    std::vector<std::string> ids, names;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        // Every parameter must be a ranged parameter; otherwise its id and name could not be read
        // below.
        ASSERT_NE (ranged, nullptr);
        ids.push_back (ranged->getParameterID().toStdString());
        names.push_back (ranged->getName (64).toStdString());
        EXPECT_TRUE (ranged->isAutomatable());
    }
    // ElementsAre checks order as well as content, so moving a parameter fails here.
    EXPECT_THAT (ids,
                 testing::ElementsAre ("x",
                                       "y",
                                       "z",
                                       "gain",
                                       "LFE",
                                       "volume_attenuation",
                                       "presence_attenuation",
                                       "use_automatic_height",
                                       "use_polar_coordinates",
                                       "azimuth",
                                       "elevation",
                                       "radius"));
    EXPECT_THAT (names,
                 testing::ElementsAre ("X",
                                       "Y",
                                       "Z",
                                       "Gain",
                                       "LFE",
                                       "Volume Attenuation",
                                       "Presence Attenuation",
                                       "Auto Z",
                                       "Polar",
                                       "Azimuth",
                                       "Elevation",
                                       "Radius"));
}

TEST_F (ProcessorTest, ParametersStartAtTheDefaultSource)
{
    Processor processor;
    // Defaults in the parameters' own units: LFE starts at -100 and elevation at 90, with
    // automatic height on and polar coordinates off.
    const std::pair<const char*, float> defaults[] = { { "x", 0.0f },
                                                       { "y", 0.0f },
                                                       { "z", 0.0f },
                                                       { "gain", 0.0f },
                                                       { "LFE", -100.0f },
                                                       { "volume_attenuation", 0.0f },
                                                       { "presence_attenuation", 0.0f },
                                                       { "use_automatic_height", 1.0f },
                                                       { "use_polar_coordinates", 0.0f },
                                                       { "azimuth", 0.0f },
                                                       { "elevation", 90.0f },
                                                       { "radius", 1.0f } };
    for (const auto& [id, value] : defaults)
    {
        auto& p = parameter (processor, id);
        // Compared in real units through convertFrom0to1, with a tolerance of 1e-5 for the round
        // trip through 0..1.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValue()), value, 1.0e-5f) << id;
    }
}

struct TextCase
{
    const char* id;
    float value;
    std::string text;
};

class ParameterText : public testing::TestWithParam<TextCase>
{
};

TEST_P (ParameterText, ShowsTheValueAsTheHostWillSeeIt)
{
    Processor processor;
    EXPECT_EQ (text_at (processor, GetParam().id, GetParam().value), GetParam().text);
}

// gain and LFE show -100 as "-INF dB" and other decibel values with a sign and one decimal, so
// -12.34 gives "-12.3 dB" and 0 gives "+0.0 dB". The other parameters show two decimals, so the
// square root of 2 gives "1.41".
INSTANTIATE_TEST_SUITE_P (Texts,
                          ParameterText,
                          testing::Values (TextCase { "gain", -100.0f, "-INF dB" },
                                           TextCase { "gain", -12.34f, "-12.3 dB" },
                                           TextCase { "gain", 0.0f, "+0.0 dB" },
                                           TextCase { "LFE", 12.0f, "+12.0 dB" },
                                           TextCase { "LFE", -100.0f, "-INF dB" },
                                           TextCase { "x", 0.5f, "0.50" },
                                           TextCase { "azimuth", -180.0f, "-180.00" },
                                           TextCase { "radius", std::sqrt (2.0f), "1.41" },
                                           TextCase { "elevation", 90.0f, "90.00" }));

TEST_F (ProcessorTest, DecibelRangesPutMinusTwelveAtMidRange)
{
    Processor processor;
    for (const auto* id : { "gain", "LFE" })
    {
        auto& p = parameter (processor, id);
        // For both parameters, the middle of the 0..1 range must map to -12 dB.
        EXPECT_NEAR (p.convertFrom0to1 (0.5f), -12.0f, 1.0e-3f) << id;
    }
    // The skews pin the whole curve, so a range whose midpoint still matches but whose shape
    // changed fails here.
    EXPECT_NEAR (parameter (processor, "gain").getNormalisableRange().skew, 5.422271f, 1.0e-5f);
    EXPECT_NEAR (parameter (processor, "LFE").getNormalisableRange().skew, 2.874197f, 1.0e-5f);
}

TEST_F (ProcessorTest, ProcessBlockPassesInputsThroughAndClearsSurplusOutputs)
{
    Processor processor;
    // The default layout is stereo in and stereo out, as AnswersTheFrameworkQuestions checks.
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (channel, i, 0.01f * static_cast<float> (i + 100 * channel));
    const juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;

    // With stereo in and out, every sample passes through unchanged.
    processor.processBlock (buffer, midi);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (buffer.getSample (channel, i), original.getSample (channel, i));

    // One input channel feeding two output channels.
    juce::AudioProcessor::BusesLayout mono_in;
    mono_in.inputBuses.add (juce::AudioChannelSet::mono());
    mono_in.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (mono_in));
    // After the first pass the buffer still holds the original samples, so a 0 on channel 1 shows
    // the processor cleared it, while channel 0 still carries the input.
    processor.processBlock (buffer, midi);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), original.getSample (0, i));
        EXPECT_EQ (buffer.getSample (1, i), 0.0f);
    }
}

TEST_F (ProcessorTest, AnswersTheFrameworkQuestions)
{
    Processor processor;
    EXPECT_EQ (processor.getName(), "ZORV");
    EXPECT_EQ (processor.getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    // One bus each way, each stereo by default, as the channel totals below confirm.
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST_F (ProcessorTest, EveryInstanceDrawsAPaleOpaqueColour)
{
    std::set<std::tuple<double, double, double>> colours;
    // Each of eight instances must get a colour whose strongest component is 1 and whose weakest
    // is about 0.75.
    for (int i = 0; i < 8; ++i)
    {
        Processor processor;
        const auto colour = processor.copy_plugin_state().source.colour;
        const auto largest = std::max ({ colour.red, colour.green, colour.blue });
        const auto smallest = std::min ({ colour.red, colour.green, colour.blue });
        EXPECT_EQ (largest, 1.0);
        EXPECT_GE (smallest, 0.749);
        EXPECT_LE (smallest, 0.75);
        colours.insert ({ colour.red, colour.green, colour.blue });
    }
    // At least two of the eight colours differ, so the colour is not fixed.
    EXPECT_GT (colours.size(), 1u);
}

struct AaxCase
{
    const char* name;
    juce::AudioChannelSet layout;
    bool audio_suite;
    juce::int32 expected;
};

class AaxPluginId : public testing::TestWithParam<AaxCase>
{
};

TEST_P (AaxPluginId, FollowsTheStemFormatNumbering)
{
    Processor processor;
    const zorv::test::LogCapture log;
    const auto& c = GetParam();
    // Input and output get the same layout here, and no known layout may raise an assertion.
    EXPECT_EQ (processor.getAAXPluginIDForMainBusConfig (c.layout, c.layout, c.audio_suite), c.expected);
    EXPECT_EQ (log.assertion_failures(), 0);
}

// Two base ids: the second is used only for AudioSuite, and each layout adds its own offset to the
// base.
constexpr juce::int32 jcaa = 0x6A636161, jyaa = 0x6A796161;

// Offsets by layout: disabled and mono 0, stereo 1, LCR 2, 5.1 6, 7.1 SDDS 10 and 7.1 12.
// AudioSuite stereo uses the second base with the same offset, 1.
INSTANTIATE_TEST_SUITE_P (
    Layouts,
    AaxPluginId,
    testing::Values (AaxCase { "disabled", juce::AudioChannelSet::disabled(), false, jcaa },
                     AaxCase { "mono", juce::AudioChannelSet::mono(), false, jcaa },
                     AaxCase { "stereo", juce::AudioChannelSet::stereo(), false, jcaa + 1 },
                     AaxCase { "stereoAudioSuite", juce::AudioChannelSet::stereo(), true, jyaa + 1 },
                     AaxCase { "lcr", juce::AudioChannelSet::createLCR(), false, jcaa + 2 },
                     AaxCase { "surround51", juce::AudioChannelSet::create5point1(), false, jcaa + 6 },
                     AaxCase { "sdds71", juce::AudioChannelSet::create7point1SDDS(), false, jcaa + 10 },
                     AaxCase { "surround71", juce::AudioChannelSet::create7point1(), false, jcaa + 12 }),
    [] (const testing::TestParamInfo<AaxCase>& info) { return std::string (info.param.name); });

TEST_F (ProcessorTest, AaxIdOfAnUnknownOrMismatchedLayoutIsLogged)
{
    Processor processor;
    {
        // Each block has its own capture, so each count covers only its own call.
        const zorv::test::LogCapture log;
        // First-order ambisonics is not in the numbering, so the base id comes back with one
        // assertion failure.
        EXPECT_EQ (processor.getAAXPluginIDForMainBusConfig (
                       juce::AudioChannelSet::ambisonic (1), juce::AudioChannelSet::ambisonic (1), false),
                   jcaa);
        EXPECT_EQ (log.assertion_failures(), 1);
    }
    {
        const zorv::test::LogCapture log;
        // The input layout decides.
        EXPECT_EQ (processor.getAAXPluginIDForMainBusConfig (
                       juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create7point1(), false),
                   jcaa + 1);
        // A stereo input with a 7.1 output gives stereo's id, and the mismatch is logged once.
        EXPECT_EQ (log.assertion_failures(), 1);
    }
}

TEST_F (ProcessorTest, SharedRendererAddressIsOneForTheProcess)
{
    // Called on the class, so one address is shared by every instance. The test sets it back to
    // empty at the end so no later test sees the address it set.
    Processor::set_shared_renderer_ip ("127.0.0.2");
    EXPECT_EQ (Processor::get_shared_renderer_ip(), "127.0.0.2");
    Processor::set_shared_renderer_ip ("");
    EXPECT_EQ (Processor::get_shared_renderer_ip(), "");
}
