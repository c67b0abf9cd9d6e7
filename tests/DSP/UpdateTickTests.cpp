/*
 * Tests network_tick and the link callbacks. While the link is connected, network_tick converts
 * the processor's parameters into its source. The callbacks set the status text, the claimed
 * channel and the table of remote sources. ConnectedProcessor marks its link connected on
 * construction, and its tick runs one network tick and returns a copy of the own source. The cases
 * cover the axis mapping, automatic height from the distance to the centre, polar coordinates and
 * decibel-to-gain conversion. NotificationCounter checks that idle ticks, and reloading a
 * just-saved block, notify the host of no parameter change, and that parameters are assigned
 * outside the state lock.
 */
#include "Support/NotificationCounter.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <thread>

using zorv::test::NotificationCounter;
using zorv::test::TestableProcessor;

namespace
{
// A processor that counts as connected without a renderer: the tick converts its
// parameters; with no client nothing is sent.
struct ConnectedProcessor : TestableProcessor
{
    // Connecting before any tick makes each tick copy the parameters into the source, which a
    // processor that is not connected skips.
    ConnectedProcessor() { link.on_connected(); }

    // Each call runs exactly one tick, so the returned copy reflects the parameters as of that
    // tick.
    kx::model::zorvane::Source tick()
    {
        network_tick();
        return copy_plugin_state().source;
    }
};
} // namespace

TEST (UpdateTick, ParametersReachTheSourceOnlyWhileConnected)
{
    TestableProcessor processor;
    processor.set_value ("use_automatic_height", 0.0f);
    processor.set_value ("x", 0.5f);
    processor.network_tick();
    // Not connected, the tick leaves x at its default of 0 even though the parameter is 0.5.
    EXPECT_EQ (processor.copy_plugin_state().source.position.x, 0.0);

    processor.link.on_connected();
    processor.network_tick();
    EXPECT_EQ (processor.copy_plugin_state().source.position.x, 0.5);
}

TEST (UpdateTick, ParameterAxesMapOntoTheScene)
{
    ConnectedProcessor processor;
    processor.set_value ("use_automatic_height", 0.0f);
    processor.set_value ("x", 0.25f);
    processor.set_value ("y", 0.75f);
    processor.set_value ("z", 0.5f);
    const auto source = processor.tick();
    // Parameter x maps to scene x, y to scene z with its sign flipped (0.75 becomes -0.75), and z
    // to scene y, the height.
    EXPECT_FLOAT_EQ (static_cast<float> (source.position.x), 0.25f);
    EXPECT_FLOAT_EQ (static_cast<float> (source.position.z), -0.75f);
    EXPECT_FLOAT_EQ (static_cast<float> (source.position.y), 0.5f);
}

struct HeightCase
{
    float x, y;
    double height;
};

class AutomaticHeight : public testing::TestWithParam<HeightCase>
{
};

// The height is 1 minus the distance of (x, y) from the centre, floored at 0. (0, 0) gives 1,
// (0.5, 0) gives 0.5 and (0.6, 0.8) lies exactly at distance 1, giving 0. (1, 0.5) and (-1, -1)
// lie beyond 1 and also give 0. The height is written back to the z parameter too.
TEST_P (AutomaticHeight, LiftsTheSourceTheNearerItIsToTheCentre)
{
    ConnectedProcessor processor;
    processor.set_value ("x", GetParam().x);
    processor.set_value ("y", GetParam().y);
    const auto source = processor.tick();
    EXPECT_NEAR (source.position.y, GetParam().height, 1.0e-6);
    EXPECT_NEAR (processor.value_of ("z"), GetParam().height, 1.0e-6);
}

INSTANTIATE_TEST_SUITE_P (Distances,
                          AutomaticHeight,
                          testing::Values (HeightCase { 0.0f, 0.0f, 1.0 },
                                           HeightCase { 0.5f, 0.0f, 0.5 },
                                           HeightCase { 0.6f, 0.8f, 0.0 },
                                           HeightCase { 1.0f, 0.5f, 0.0 },
                                           HeightCase { -1.0f, -1.0f, 0.0 }));

TEST (UpdateTick, AutomaticHeightSnapsToTheRenderersGrid)
{
    ConnectedProcessor processor;
    processor.set_value ("x", 0.3f);
    const auto source = processor.tick();
    // 0.3f * 2^30 snapped to single precision, doubled, over 2147483597.
    const float k = 1073741824.0f;
    // Adding and then subtracting 2^30 rounds t to the float spacing between 2^30 and 2^31, which
    // is 128, before doubling.
    float t = 0.3f * k;
    t = t + k;
    t = t - k;
    t = t + t;
    EXPECT_EQ (source.position.x, static_cast<double> (t) / 2147483597.0);
    // The snapping makes the result differ from plain 0.3f, so an unsnapped copy of x would fail
    // this check.
    EXPECT_NE (source.position.x, static_cast<double> (0.3f));
}

TEST (UpdateTick, PolarParametersDriveThePosition)
{
    ConnectedProcessor processor;
    processor.set_value ("use_automatic_height", 0.0f);
    // In polar mode the tick writes x, y and z back from azimuth, elevation and radius.
    processor.set_value ("use_polar_coordinates", 1.0f);
    processor.set_value ("elevation", 90.0f);
    processor.set_value ("radius", 0.8f);
    auto source = processor.tick();
    EXPECT_NEAR (processor.value_of ("x"), 0.0f, 1.0e-6f);
    EXPECT_NEAR (processor.value_of ("y"), 0.0f, 1.0e-6f);
    EXPECT_NEAR (processor.value_of ("z"), 0.8f, 1.0e-6f);
    // Elevation 90 puts the whole radius 0.8 on the height.
    EXPECT_NEAR (source.position.y, 0.8, 1.0e-6);

    processor.set_value ("elevation", 0.0f);
    processor.set_value ("azimuth", 90.0f);
    source = processor.tick();
    // At elevation 0, azimuth 90 puts the whole radius on x and none on y.
    EXPECT_NEAR (processor.value_of ("x"), 0.8f, 1.0e-6f);
    EXPECT_NEAR (processor.value_of ("y"), 0.0f, 1.0e-6f);
    EXPECT_NEAR (source.position.x, 0.8, 1.0e-6);
}

TEST (UpdateTick, AutomaticHeightOverridesThePolarHeight)
{
    ConnectedProcessor processor;
    processor.set_value ("use_polar_coordinates", 1.0f);
    processor.set_value ("elevation", 0.0f);
    processor.set_value ("azimuth", 90.0f);
    processor.set_value ("radius", 0.5f);
    processor.tick();
    // Automatic height is left at its default, which this result shows is on. Azimuth 90 at radius
    // 0.5 puts (x, y) at (0.5, 0), a distance of 0.5, so z becomes 1 - 0.5 instead of the polar
    // height 0.
    EXPECT_NEAR (processor.value_of ("z"), 0.5f, 1.0e-6f); // 1 - distance 0.5
}

struct LevelCase
{
    float decibels;
    double linear;
};

class Levels : public testing::TestWithParam<LevelCase>
{
};

// Both gain and LFE go through 10^(dB / 20). -6 dB gives 0.501187 and -99.9 dB gives 1.011579e-5.
// -100 dB is taken as silence and gives exactly 0.
TEST_P (Levels, DecibelsBecomeLinearGains)
{
    ConnectedProcessor processor;
    processor.set_value ("gain", GetParam().decibels);
    processor.set_value ("LFE", GetParam().decibels);
    const auto source = processor.tick();
    EXPECT_NEAR (source.gain, GetParam().linear, 1.0e-6);
    EXPECT_NEAR (source.lfe, GetParam().linear, 1.0e-6);
}

INSTANTIATE_TEST_SUITE_P (Decibels,
                          Levels,
                          testing::Values (LevelCase { 0.0f, 1.0 },
                                           LevelCase { -6.0f, 0.501187 },
                                           LevelCase { -99.9f, 1.011579e-5 },
                                           LevelCase { -100.0f, 0.0 }));

TEST (UpdateTick, SwitchesAndAttenuationsAreCopied)
{
    ConnectedProcessor processor;
    processor.set_value ("volume_attenuation", 2.5f);
    processor.set_value ("presence_attenuation", 1.5f);
    processor.set_value ("use_polar_coordinates", 1.0f);
    processor.set_value ("use_automatic_height", 0.0f);
    const auto source = processor.tick();
    EXPECT_EQ (source.volume_attenuation, 2.5);
    EXPECT_EQ (source.presence_attenuation, 1.5);
    // The attenuations are copied unchanged into the source, while the two switches land on the
    // plugin state rather than the source.
    const auto state = processor.copy_plugin_state();
    EXPECT_TRUE (state.use_polar_coordinates);
    EXPECT_FALSE (state.use_automatic_height);
}

TEST (UpdateTick, AddressOverrideReplacesTheHost)
{
    TestableProcessor processor;
    // The override is static and shared by every processor, so it is cleared right after the tick
    // that copies it into the end point, before it could reach other tests.
    ZorvanePlugAudioProcessor::set_shared_renderer_ip ("127.0.0.2");
    processor.network_tick();
    ZorvanePlugAudioProcessor::set_shared_renderer_ip ("");
    EXPECT_EQ (processor.copy_plugin_state().end_point.host, "127.0.0.2");
    EXPECT_EQ (processor.get_status_text(), "Connecting ...");
}

TEST (UpdateTick, ClaimAnswersSetTheLinkState)
{
    ConnectedProcessor processor;
    // The claim result decides the link state. 1 claims the channel. 0 means the channel is taken
    // and drops the connection. Any other value only sets "unknown result" and keeps the link
    // connected.
    processor.link.post_set_source_channel_result (2);
    EXPECT_EQ (processor.get_status_text(), "unknown result");
    EXPECT_TRUE (processor.is_connected());

    processor.link.post_set_source_channel_result (1);
    EXPECT_EQ (processor.get_status_text(), "Channel claimed");
    EXPECT_TRUE (processor.is_channel_claimed());

    processor.link.post_set_source_channel_result (0);
    EXPECT_EQ (processor.get_status_text(), "Channel already taken");
    EXPECT_FALSE (processor.is_channel_claimed());
    EXPECT_FALSE (processor.is_connected());
}

TEST (UpdateTick, RendererErrorTextOfATakenChannelDropsTheLink)
{
    ConnectedProcessor processor;
    // The renderer's error text is matched, and "Channel already taken" drops the link the same
    // way a claim result of 0 does.
    processor.link.post_error ("Channel already taken");
    EXPECT_FALSE (processor.is_connected());
    EXPECT_EQ (processor.get_status_text(), "Channel already taken");
}

TEST (UpdateTick, RemoteSourcesSkipTheOwnChannelAndKeepTheNameField)
{
    ConnectedProcessor processor;
    kx::model::zorvane::Source own, other, replaced;
    // Channel 0 is the processor's own and is left out of the remote table. Remote entries are
    // keyed by channel, so the later of two sources on channel 5 in one post wins. Each name is
    // cut or padded to the 128-byte field, as 200 'n' bytes become 128.
    own.channel = 0;
    other.channel = 5;
    other.name = std::string (200, 'n');
    replaced.channel = 5;
    replaced.name = "second";
    processor.link.post_source_states ({ own, other });
    auto remote = processor.copy_remote_sources();
    ASSERT_EQ (remote.size(), 1u);
    EXPECT_EQ (remote.at (5).name, std::string (128, 'n'));

    processor.link.post_source_states ({ other, replaced });
    remote = processor.copy_remote_sources();
    ASSERT_EQ (remote.size(), 1u);
    EXPECT_EQ (remote.at (5).name.substr (0, 6), "second");
    EXPECT_EQ (remote.at (5).name.size(), 128u);
}

TEST (UpdateTick, RemoteDiffsChangeKnownSourcesOnly)
{
    ConnectedProcessor processor;
    kx::model::zorvane::Source other;
    other.channel = 7;
    processor.link.post_source_states ({ other });

    kx::model::zorvane::SourceDiff diff;
    // The diff's source_index is matched against a remote source's channel. Index 9 matches
    // nothing and adds no entry, while index 7 sets that source's gain to the dequantised value.
    diff.source_index = 9;
    diff.__set_gain (0);
    processor.link.apply_source_diff (diff);
    EXPECT_EQ (processor.copy_remote_sources().size(), 1u);

    diff.source_index = 7;
    processor.link.apply_source_diff (diff);
    EXPECT_EQ (processor.copy_remote_sources().at (7).gain, kx::model::zorvane::dequantise (0, 0.0, 1.0));
}

TEST (UpdateTick, LostConnectionForgetsTheRemoteSources)
{
    ConnectedProcessor processor;
    kx::model::zorvane::Source other;
    other.channel = 3;
    processor.link.post_source_states ({ other });
    processor.link.post_set_source_channel_result (1);

    // Disconnecting clears the remote sources, the connection and the claim together.
    processor.link.on_disconnected();
    EXPECT_TRUE (processor.copy_remote_sources().empty());
    EXPECT_FALSE (processor.is_connected());
    EXPECT_FALSE (processor.is_channel_claimed());
}

struct IdleTickCase
{
    const char* name;
    bool polar;
    bool automatic_height;
};

class IdleTicks : public testing::TestWithParam<IdleTickCase>
{
};

TEST_P (IdleTicks, NotifyTheHostOfNothing)
{
    ConnectedProcessor processor;
    processor.set_value ("use_polar_coordinates", GetParam().polar ? 1.0f : 0.0f);
    processor.set_value ("use_automatic_height", GetParam().automatic_height ? 1.0f : 0.0f);
    processor.set_value ("azimuth", 33.3f);
    processor.set_value ("elevation", 21.7f);
    processor.set_value ("radius", 0.77f);
    // This first tick settles the derived x, y and z from the off-grid polar values; the counter
    // is made only afterwards, so only the 100 idle ticks are counted.
    processor.tick();

    NotificationCounter counter (processor);
    for (int i = 0; i < 100; ++i)
        processor.tick();
    EXPECT_EQ (counter.count ("x"), 0);
    EXPECT_EQ (counter.count ("y"), 0);
    EXPECT_EQ (counter.count ("z"), 0);
}

INSTANTIATE_TEST_SUITE_P (Modes,
                          IdleTicks,
                          testing::Values (IdleTickCase { "Cartesian", false, false },
                                           IdleTickCase { "AutoZ", false, true },
                                           IdleTickCase { "Polar", true, false },
                                           IdleTickCase { "PolarWithAutoZ", true, true }),
                          [] (const auto& test) { return std::string (test.param.name); });

// A host reopening a project gives each instance the block it saved: nothing changes, so the
// load and the ticks after it tell the host of nothing (a host records each notification
// as an edit). Values off every grid, once through each parameter's 0..1 form.
TEST_P (IdleTicks, AfterLoadingTheBlockJustSavedNotifyTheHostOfNothing)
{
    ConnectedProcessor processor;
    // The fixed seed makes the 50 rounds draw the same values on every run.
    std::mt19937 random (20261213);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    const char* const levels[] = {
        "x", "y", "z", "gain", "LFE", "volume_attenuation", "presence_attenuation", "azimuth", "elevation", "radius"
    };
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE (round);
        processor.set_value ("use_polar_coordinates", GetParam().polar ? 1.0f : 0.0f);
        processor.set_value ("use_automatic_height", GetParam().automatic_height ? 1.0f : 0.0f);
        for (const auto* id : levels)
            processor.get_parameters().getParameter (id)->setValueNotifyingHost (normalised (random));
        processor.tick();

        juce::MemoryBlock block;
        processor.getStateInformation (block);
        // The counter starts after the save, so only the load and the three ticks after it are
        // counted.
        NotificationCounter counter (processor);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        for (int i = 0; i < 3; ++i)
            processor.tick();
        for (const auto* id : levels)
            EXPECT_EQ (counter.count (id), 0) << id;
        EXPECT_EQ (counter.count ("use_polar_coordinates"), 0);
        EXPECT_EQ (counter.count ("use_automatic_height"), 0);
    }
}

TEST (UpdateTick, PolarWithAutomaticHeightAssignsTheHeightOncePerTick)
{
    ConnectedProcessor processor;
    processor.set_value ("use_polar_coordinates", 1.0f);
    processor.set_value ("elevation", 60.0f);
    processor.set_value ("radius", 0.5f);
    processor.tick();

    NotificationCounter counter (processor);
    processor.set_value ("radius", 0.25f);
    // Changing the radius notifies once from set_value; the tick then writes z exactly once, with
    // the same value as the source's height.
    const auto source = processor.tick();
    EXPECT_EQ (counter.count ("z"), 1);
    EXPECT_EQ (counter.count ("radius"), 1);
    EXPECT_NEAR (processor.value_of ("z"), source.position.y, 1.0e-6);
}

TEST (UpdateTick, ParametersAreAssignedOutsideTheStateLock)
{
    ConnectedProcessor processor;
    processor.set_value ("use_polar_coordinates", 1.0f);
    NotificationCounter counter (processor);
    // In polar mode a new azimuth makes the tick write x, so notifications arrive;
    // under_state_lock must stay 0, showing none came while the state lock was held.
    processor.set_value ("azimuth", 45.0f);
    processor.tick();
    EXPECT_GT (counter.count ("x"), 0);
    EXPECT_EQ (counter.under_state_lock, 0);
}
