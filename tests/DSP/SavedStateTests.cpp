#include "Support/ModelValues.h"
#include "Support/NotificationCounter.h"
#include "Support/ParameterIds.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"
#include "Support/ThriftBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace
{
using Processor = ZorvanePlugAudioProcessor;
using QuietProcessor = zorv::test::TestableProcessor;
using kx::model::zorvane::Source;
using kx::model::zorvaneplug::Plugin_state;
using zorv::test::NotificationCounter;

juce::MemoryBlock save (Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::MemoryBlock block_of (const Plugin_state& state)
{
    const auto bytes = zorv::test::to_bytes (state);
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

void load (Processor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace

TEST (SavedState, FreshInstanceSavesThe318ByteBlock)
{
    QuietProcessor processor;
    const auto block = save (processor);
    ASSERT_EQ (block.getSize(), 318u);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    const std::uint8_t head[] = { 0x0C, 0x00, 0x01, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09 };
    EXPECT_TRUE (std::equal (std::begin (head), std::end (head), bytes));
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes + 10), 9), "127.0.0.1");
    EXPECT_EQ (bytes[317], 0);
    EXPECT_TRUE (processor.warnings.empty());
}

TEST (SavedState, LoadIntoAnotherInstanceReproducesTheState)
{
    QuietProcessor first;
    first.set_value ("gain", -6.0f);
    auto state = first.copy_plugin_state();
    state.source.position.x = 0.25;
    state.source.position.y = 0.5;
    state.source.position.z = -0.75;
    state.source.gain = 0.5;
    state.source.lfe = 0.0;
    state.source.volume_attenuation = 2.5;
    state.source.presence_attenuation = 1.25;
    state.use_automatic_height = false;
    state.filter = "Drums";
    const auto block = block_of (state);

    QuietProcessor second; // channel 1
    second.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_TRUE (second.warnings.empty());
    EXPECT_EQ (second.copy_plugin_state(), state);
    EXPECT_EQ (Processor::channel_use_count (0), 2); // both count channel 0 now
    EXPECT_EQ (Processor::channel_use_count (1), 0);

    EXPECT_FLOAT_EQ (second.value_of ("x"), 0.25f);
    EXPECT_FLOAT_EQ (second.value_of ("y"), 0.75f);
    EXPECT_FLOAT_EQ (second.value_of ("z"), 0.5f);
    EXPECT_NEAR (second.value_of ("gain"), -6.0206f, 1.0e-3f);
    EXPECT_FLOAT_EQ (second.value_of ("LFE"), -100.0f);
    EXPECT_FLOAT_EQ (second.value_of ("volume_attenuation"), 2.5f);
    EXPECT_FLOAT_EQ (second.value_of ("presence_attenuation"), 1.25f);
    EXPECT_EQ (second.value_of ("use_automatic_height"), 0.0f);
}

TEST (SavedState, PolarParametersFollowTheStoredPosition)
{
    QuietProcessor processor;
    auto state = processor.copy_plugin_state();
    state.use_polar_coordinates = true;
    state.use_automatic_height = false;
    state.source.position.x = 0.5;  // x
    state.source.position.z = -0.5; // y = 0.5
    state.source.position.y = 0.25; // z
    const auto block = block_of (state);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_NEAR (processor.value_of ("radius"), 0.75f, 1.0e-5f);
    EXPECT_NEAR (processor.value_of ("azimuth"), 45.0f, 1.0e-4f);
    EXPECT_NEAR (processor.value_of ("elevation"), std::asin (1.0f / 3.0f) * 57.295776f, 1.0e-4f);
    EXPECT_EQ (processor.value_of ("use_polar_coordinates"), 1.0f);
}

struct GainCase
{
    double linear;
    float decibels;
};

class StoredGain : public testing::TestWithParam<GainCase>
{
};

TEST_P (StoredGain, BecomesDecibels)
{
    QuietProcessor processor;
    auto state = processor.copy_plugin_state();
    state.source.gain = GetParam().linear;
    const auto block = block_of (state);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NEAR (processor.value_of ("gain"), GetParam().decibels, 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (Levels,
                          StoredGain,
                          testing::Values (GainCase { 1.0, 0.0f },
                                           GainCase { 0.5, -6.0206f },
                                           GainCase { 0.0, -100.0f },
                                           GainCase { 1.0e-9, -100.0f }));

TEST (SavedState, NamesAreBroughtToTheFieldSize)
{
    for (const std::size_t length : { std::size_t (10), std::size_t (200) })
    {
        QuietProcessor processor;
        auto state = processor.copy_plugin_state();
        state.source.name = std::string (length, 'n');
        const auto block = block_of (state);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        const auto name = processor.copy_plugin_state().source.name;
        EXPECT_EQ (name.size(), 128u);
        EXPECT_EQ (name.substr (0, std::min<std::size_t> (length, 128)),
                   std::string (std::min<std::size_t> (length, 128), 'n'));
    }
}

TEST (SavedState, BlockWithoutAutoZTurnsItOn)
{
    QuietProcessor processor;
    processor.set_value ("use_automatic_height", 0.0f);

    // A block from before the switch existed: fields 5 and 6 cut off.
    auto bytes = zorv::test::to_bytes (processor.copy_plugin_state());
    bytes.resize (bytes.size() - 9);
    bytes.push_back (0);
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
    EXPECT_TRUE (processor.warnings.empty());
    EXPECT_EQ (processor.value_of ("use_automatic_height"), 1.0f);
}

// An instance with values of its own, to see that a refused block changes none of them.
struct InstanceBeforeARefusal
{
    InstanceBeforeARefusal()
    {
        processor.set_value ("use_automatic_height", 0.0f);
        processor.set_value ("x", 0.5f);
        processor.set_value ("volume_attenuation", 1.5f);
        before = processor.copy_plugin_state();
        values_before = parameter_values();
    }

    std::vector<float> parameter_values()
    {
        std::vector<float> values;
        for (auto* parameter : processor.getParameters())
            values.push_back (parameter->getValue());
        return values;
    }

    // Nothing changed, the channel's use included; one warning and one log line name the reason.
    void expect_refused (const std::string& reason, const zorv::test::LogCapture& log)
    {
        EXPECT_EQ (processor.copy_plugin_state(), before);
        EXPECT_EQ (parameter_values(), values_before);
        EXPECT_EQ (Processor::channel_use_count (0), 1);
        EXPECT_EQ (processor.scene.load_count(), 0u);
        ASSERT_EQ (processor.warnings.size(), 1u);
        EXPECT_EQ (processor.warnings[0].first, "Failed to load Plugin State");
        EXPECT_EQ (processor.warnings[0].second, "Failed to load Plugin State, reson:\n " + reason);
        EXPECT_EQ (log.messages(), std::vector<std::string> { "Failed to load Plugin State: " + reason });
    }

    QuietProcessor processor;
    Plugin_state before;
    std::vector<float> values_before;
};

struct BadBlock
{
    const char* name;
    std::function<void (Processor&)> load;
    std::string reason;
};

class UnreadableBlock : public testing::TestWithParam<BadBlock>
{
};

TEST_P (UnreadableBlock, ChangesNothingAndWarns)
{
    InstanceBeforeARefusal instance;
    const zorv::test::LogCapture log;
    GetParam().load (instance.processor);
    instance.expect_refused (GetParam().reason, log);
}

INSTANTIATE_TEST_SUITE_P (
    Blocks,
    UnreadableBlock,
    testing::Values (
        BadBlock { "empty", [] (Processor& p) { p.setStateInformation ("", 0); }, "No more data to read." },
        BadBlock { "null", [] (Processor& p) { p.setStateInformation (nullptr, 0); }, "No more data to read." },
        BadBlock { "nullWithSize",
                   [] (Processor& p) { p.setStateInformation (nullptr, 12); },
                   "TMemoryBuffer given null buffer with non-zero size." },
        BadBlock { "truncated",
                   [] (Processor& p)
                   {
                       const auto block = save (p);
                       p.setStateInformation (block.getData(), 100);
                   },
                   "No more data to read." },
        // A damaged length field must fail at once instead of allocating what it claims.
        BadBlock { "hugeNameLength",
                   [] (Processor& p)
                   {
                       auto bytes = zorv::test::to_bytes (p.copy_plugin_state().source);
                       const std::uint8_t header[] = { 0x0C, 0x00, 0x02, 0x0B, 0x00, 0x01, 0x7F, 0xFF, 0xFF, 0xFF };
                       std::vector<std::uint8_t> block (std::begin (header), std::end (header));
                       block.insert (block.end(), 64, 'a');
                       p.setStateInformation (block.data(), static_cast<int> (block.size()));
                   },
                   "TProtocolException: Exceeded size limit" },
        BadBlock { "allOnes",
                   [] (Processor& p)
                   {
                       const std::vector<std::uint8_t> block (64, 0xff);
                       p.setStateInformation (block.data(), static_cast<int> (block.size()));
                   },
                   "invalid TType" },
        BadBlock { "firstTenBytes",
                   [] (Processor& p)
                   {
                       const auto block = save (p);
                       p.setStateInformation (block.getData(), 10);
                   },
                   "No more data to read." },
        BadBlock { "structHeaderAlone",
                   [] (Processor& p)
                   {
                       const std::uint8_t block[] = { 0x0c, 0x00, 0x01 };
                       p.setStateInformation (block, 3);
                   },
                   "No more data to read." },
        // Reads as a record of defaults, whose source has no channel.
        BadBlock { "stopByteAlone",
                   [] (Processor& p)
                   {
                       const std::uint8_t block[] = { 0x00 };
                       p.setStateInformation (block, 1);
                   },
                   "source.channel is -1, outside 0 to 255" }),
    [] (const testing::TestParamInfo<BadBlock>& info) { return std::string (info.param.name); });

// Values that read well but that no build ever saved, and that the parameters, the scene
// view or the renderer link cannot take: refused like a block that fails to read.
struct HostileValue
{
    const char* name;
    std::function<void (Plugin_state&)> change;
    std::string reason;
};

class HostileValueInBlock : public testing::TestWithParam<HostileValue>
{
};

TEST_P (HostileValueInBlock, ChangesNothingAndWarns)
{
    InstanceBeforeARefusal instance;
    auto state = instance.before;
    GetParam().change (state);
    const auto block = block_of (state);
    const zorv::test::LogCapture log;
    instance.processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    instance.expect_refused (GetParam().reason, log);
}

constexpr auto not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P (
    Values,
    HostileValueInBlock,
    testing::Values (
        HostileValue {
            "channelNone", [] (Plugin_state& s) { s.source.channel = -1; }, "source.channel is -1, outside 0 to 255" },
        HostileValue {
            "channel256", [] (Plugin_state& s) { s.source.channel = 256; }, "source.channel is 256, outside 0 to 255" },
        HostileValue { "channelLowest",
                       [] (Plugin_state& s) { s.source.channel = std::numeric_limits<std::int32_t>::min(); },
                       "source.channel is -2147483648, outside 0 to 255" },
        HostileValue { "xNaN",
                       [] (Plugin_state& s) { s.source.position.x = not_a_number; },
                       "source.position.x is nan, not a finite number" },
        HostileValue { "yInfinite",
                       [] (Plugin_state& s) { s.source.position.y = infinity; },
                       "source.position.y is inf, not a finite number" },
        HostileValue { "zMinusInfinite",
                       [] (Plugin_state& s) { s.source.position.z = -infinity; },
                       "source.position.z is -inf, not a finite number" },
        HostileValue { "redAbove",
                       [] (Plugin_state& s) { s.source.colour.red = 1.5; },
                       "source.colour.red is 1.5, outside 0 to 1" },
        HostileValue { "greenBelow",
                       [] (Plugin_state& s) { s.source.colour.green = -0.25; },
                       "source.colour.green is -0.25, outside 0 to 1" },
        HostileValue { "blueNaN",
                       [] (Plugin_state& s) { s.source.colour.blue = not_a_number; },
                       "source.colour.blue is nan, not a finite number" },
        HostileValue {
            "gainNegative", [] (Plugin_state& s) { s.source.gain = -1.0; }, "source.gain is -1, outside 0 to 1" },
        HostileValue {
            "gainAbove", [] (Plugin_state& s) { s.source.gain = 1.5; }, "source.gain is 1.5, outside 0 to 1" },
        HostileValue {
            "gainHuge", [] (Plugin_state& s) { s.source.gain = 1.0e300; }, "source.gain is 1e+300, outside 0 to 1" },
        HostileValue { "gainInfinite",
                       [] (Plugin_state& s) { s.source.gain = infinity; },
                       "source.gain is inf, not a finite number" },
        HostileValue {
            "lfeNaN", [] (Plugin_state& s) { s.source.lfe = not_a_number; }, "source.lfe is nan, not a finite number" },
        HostileValue { "lfeAbove", [] (Plugin_state& s) { s.source.lfe = 4.5; }, "source.lfe is 4.5, outside 0 to 4" },
        HostileValue { "volumeNaN",
                       [] (Plugin_state& s) { s.source.volume_attenuation = not_a_number; },
                       "source.volume_attenuation is nan, not a finite number" },
        HostileValue { "volumeAbove",
                       [] (Plugin_state& s) { s.source.volume_attenuation = 5.5; },
                       "source.volume_attenuation is 5.5, outside 0 to 5" },
        HostileValue { "volumeBelow",
                       [] (Plugin_state& s) { s.source.volume_attenuation = -0.5; },
                       "source.volume_attenuation is -0.5, outside 0 to 5" },
        HostileValue { "presenceNaN",
                       [] (Plugin_state& s) { s.source.presence_attenuation = not_a_number; },
                       "source.presence_attenuation is nan, not a finite number" },
        HostileValue { "presenceAbove",
                       [] (Plugin_state& s) { s.source.presence_attenuation = 2.5; },
                       "source.presence_attenuation is 2.5, outside 0 to 2" },
        HostileValue { "directOutputBelow",
                       [] (Plugin_state& s) { s.source.direct_output_channel = -2; },
                       "source.direct_output_channel is -2, outside -1 to 128" },
        HostileValue { "directOutputAbove",
                       [] (Plugin_state& s) { s.source.direct_output_channel = 129; },
                       "source.direct_output_channel is 129, outside -1 to 128" },
        HostileValue {
            "portZero", [] (Plugin_state& s) { s.end_point.port = 0; }, "end_point.port is 0, outside 1 to 65535" },
        HostileValue { "portAbove",
                       [] (Plugin_state& s) { s.end_point.port = 65536; },
                       "end_point.port is 65536, outside 1 to 65535" },
        // The first value that fails is named.
        HostileValue { "severalValues",
                       [] (Plugin_state& s)
                       {
                           s.source.channel = 999;
                           s.source.gain = not_a_number;
                       },
                       "source.channel is 999, outside 0 to 255" }),
    [] (const testing::TestParamInfo<HostileValue>& info) { return std::string (info.param.name); });

// Every value that a build could have saved still loads: the edges of each range, and a
// position outside the room.
TEST (SavedState, ValuesAtTheEdgesOfTheirRangesLoad)
{
    const std::function<void (Plugin_state&)> edges[] = {
        [] (Plugin_state& s) { s.source.channel = 0; },
        [] (Plugin_state& s) { s.source.channel = 255; },
        [] (Plugin_state& s) { s.source.colour = zorv::test::make_colour (0.0, 1.0, 0.0); },
        [] (Plugin_state& s) { s.source.gain = 0.0; },
        [] (Plugin_state& s) { s.source.gain = 1.0; },
        [] (Plugin_state& s) { s.source.lfe = 4.0; },
        [] (Plugin_state& s) { s.source.lfe = std::pow (10.0f, 12.0f * 0.05f); }, // +12 dB as the tick stores it
        [] (Plugin_state& s) { s.source.volume_attenuation = 5.0; },
        [] (Plugin_state& s) { s.source.presence_attenuation = 2.0; },
        [] (Plugin_state& s) { s.source.direct_output_channel = -1; },
        [] (Plugin_state& s) { s.source.direct_output_channel = 128; },
        [] (Plugin_state& s) { s.end_point.port = 1; },
        [] (Plugin_state& s) { s.end_point.port = 65535; },
        [] (Plugin_state& s) { s.source.position = zorv::test::make_position (1.2, 1.0, -1.2); },
    };
    for (std::size_t i = 0; i < std::size (edges); ++i)
    {
        SCOPED_TRACE (i);
        QuietProcessor processor;
        auto state = processor.copy_plugin_state();
        edges[i](state);
        const auto block = block_of (state);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_TRUE (processor.warnings.empty());
        EXPECT_EQ (processor.copy_plugin_state(), state);
    }
}

// A position far outside the room loads as it stands; the parameters are limited to
// their ranges.
TEST (SavedState, PositionFarOutsideTheRoomLimitsTheParameters)
{
    QuietProcessor processor;
    auto state = processor.copy_plugin_state();
    state.use_automatic_height = false;
    state.source.position = zorv::test::make_position (1.0e300, -1.0e300, 37.5);
    const auto block = block_of (state);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_TRUE (processor.warnings.empty());
    EXPECT_EQ (processor.copy_plugin_state().source.position, state.source.position);
    EXPECT_EQ (processor.value_of ("x"), 1.0f);
    EXPECT_EQ (processor.value_of ("y"), -1.0f); // the scene's -z
    EXPECT_EQ (processor.value_of ("z"), 0.0f);
}

TEST (SavedState, MutatedBlocksNeverCrash)
{
    QuietProcessor source_of_blocks;
    const auto original = save (source_of_blocks);
    std::mt19937 random (1234);

    QuietProcessor processor;
    for (int round = 0; round < 2000; ++round)
    {
        juce::MemoryBlock block (original);
        auto* bytes = static_cast<std::uint8_t*> (block.getData());
        // The renderer address (the first 19 bytes) stays intact, so no load can point
        // the instance anywhere but loopback.
        constexpr std::size_t address_end = 19;
        const auto flips = 1 + random() % 8;
        for (unsigned i = 0; i < flips; ++i)
            bytes[address_end + random() % (block.getSize() - address_end)] = static_cast<std::uint8_t> (random());
        const auto size = static_cast<int> (random() % (block.getSize() + 1));
        processor.setStateInformation (block.getData(), size);
    }
    // Whatever loaded, the instance holds exactly one counted use of a valid channel;
    // nothing else leaked.
    const auto channel = processor.copy_plugin_state().source.channel;
    const auto blocks_channel = source_of_blocks.copy_plugin_state().source.channel;
    ASSERT_TRUE (channel >= 0 && channel < Processor::num_channels) << channel;
    int total = 0;
    for (int c = 0; c < Processor::num_channels; ++c)
        total += Processor::channel_use_count (c);
    EXPECT_EQ (total, 2);
    EXPECT_EQ (Processor::channel_use_count (channel), channel == blocks_channel ? 2 : 1);
}

TEST (SavedState, ALoadOnAnotherChannelClearsTheOldChannelsEntries)
{
    QuietProcessor processor;
    ASSERT_EQ (processor.copy_plugin_state().source.channel, 0);
    processor.link.post_source_states ({ zorv::test::make_source (5), zorv::test::make_source (7) });
    processor.scene.with_write_lock (
        [&]
        {
            processor.scene.add_hovered (processor.own_source_in_scene(), 0);
            processor.scene.add_selected (processor.own_source_in_scene(), 1);
            processor.scene.add_hovered (processor.source_in_scene (5), 2);
        });

    auto state = processor.copy_plugin_state();
    state.source.channel = 5;
    const auto block = block_of (state);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_FALSE (processor.scene.is_hovered (0));
    EXPECT_FALSE (processor.scene.is_selected (0));
    EXPECT_FALSE (processor.scene.is_hovered (5));
    EXPECT_EQ (processor.copy_remote_sources().count (5), 0u);
    EXPECT_EQ (processor.copy_remote_sources().count (7), 1u);
    EXPECT_EQ (Processor::channel_use_count (0), 0);
    EXPECT_EQ (Processor::channel_use_count (5), 1);
}

TEST (SavedState, ParameterChangesMadeOfflineAreSaved)
{
    QuietProcessor first;
    ASSERT_FALSE (first.is_connected());
    first.set_value ("use_automatic_height", 0.0f);
    first.set_value ("x", 0.5f);
    first.set_value ("y", -0.25f);
    first.set_value ("z", 0.75f);
    first.set_value ("gain", -6.0f);
    const auto block = save (first);

    QuietProcessor second;
    second.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_FLOAT_EQ (second.value_of ("x"), 0.5f);
    EXPECT_FLOAT_EQ (second.value_of ("y"), -0.25f);
    EXPECT_FLOAT_EQ (second.value_of ("z"), 0.75f);
    EXPECT_NEAR (second.value_of ("gain"), -6.0f, 1.0e-3f);
    EXPECT_EQ (second.value_of ("use_automatic_height"), 0.0f);
}

TEST (SavedState, PolarProjectReopensWhereItWasSaved)
{
    QuietProcessor first;
    first.set_value ("use_automatic_height", 0.0f);
    first.set_value ("use_polar_coordinates", 1.0f);
    first.set_value ("azimuth", 30.0f);
    first.set_value ("elevation", 20.0f);
    first.set_value ("radius", 0.9f);
    const auto block = save (first);

    QuietProcessor second;
    second.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NEAR (second.value_of ("azimuth"), 30.0f, 1.0e-3f);
    EXPECT_NEAR (second.value_of ("elevation"), 20.0f, 1.0e-3f);
    EXPECT_NEAR (second.value_of ("radius"), 0.9f, 1.0e-5f);

    // The first connected tick puts the source where the first instance had it.
    second.link.on_connected();
    second.network_tick();
    const auto saved = QuietProcessor::read_plugin_state (block.getData(), static_cast<int> (block.getSize()));
    const auto reopened = second.copy_plugin_state().source.position;
    EXPECT_NEAR (reopened.x, saved.source.position.x, 1.0e-5);
    EXPECT_NEAR (reopened.y, saved.source.position.y, 1.0e-5);
    EXPECT_NEAR (reopened.z, saved.source.position.z, 1.0e-5);
    second.link.on_disconnected();
}

namespace
{
// The ways the parameters place the source.
struct ModeCase
{
    const char* name;
    bool automatic_height, polar;
};

const ModeCase mode_cases[] = {
    { "Cartesian", false, false }, { "AutoZ", true, false }, { "Polar", false, true }, { "PolarWithAutoZ", true, true }
};

using zorv::test::all_parameter_ids;
using zorv::test::number_parameter_ids;

// Values off every grid, once through each parameter's 0..1 form, as a host sets them.
void set_numbers_at_random (QuietProcessor& processor, std::mt19937& random)
{
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    for (const auto* id : number_parameter_ids)
        processor.get_parameters().getParameter (id)->setValueNotifyingHost (normalised (random));
}

std::map<std::string, float> normalised_values (QuietProcessor& processor)
{
    std::map<std::string, float> values;
    for (const auto* id : all_parameter_ids)
        values[id] = processor.get_parameters().getParameter (id)->getValue();
    return values;
}

class SavedStateModes : public testing::TestWithParam<ModeCase>
{
protected:
    void set_mode (QuietProcessor& processor) const
    {
        processor.set_value ("use_automatic_height", GetParam().automatic_height ? 1.0f : 0.0f);
        processor.set_value ("use_polar_coordinates", GetParam().polar ? 1.0f : 0.0f);
    }
};
} // namespace

// A host that restores the block an instance saved after its parameters were changed (an
// undo, a compare, a validator) reads every parameter back as it was when the block was
// saved, also those the block does not carry in the mode: z under Auto Z, x, y and z in
// Polar mode, the polar ones outside it. Offline, so no tick brings them into line.
TEST_P (SavedStateModes, EveryParameterIsBackAfterTheHostChangedItAndRestoredTheBlock)
{
    QuietProcessor processor;
    std::mt19937 random (1107);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        set_mode (processor);
        set_numbers_at_random (processor, random);
        const auto saved_values = normalised_values (processor);
        const auto block = save (processor);

        set_numbers_at_random (processor, random);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        ASSERT_TRUE (processor.warnings.empty());

        const auto restored = normalised_values (processor);
        for (const auto* id : all_parameter_ids)
            EXPECT_NEAR (restored.at (id), saved_values.at (id), 1.0e-6f) << id; // the conversion's last bit
    }
}

// A block from elsewhere (another instance, a project reopened) sets every parameter from
// the stored source, whatever the mode: z from the stored height, the polar parameters from
// the stored position. A tick after the load leaves them where they are.
TEST_P (SavedStateModes, EveryParameterOfAnotherInstanceStandsForTheLoadedBlock)
{
    std::mt19937 random (1213);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        QuietProcessor first;
        set_mode (first);
        set_numbers_at_random (first, random);
        const auto block = save (first);
        const auto stored = QuietProcessor::read_plugin_state (block.getData(), static_cast<int> (block.getSize()));

        QuietProcessor second;
        set_numbers_at_random (second, random);
        second.set_value ("use_automatic_height", GetParam().automatic_height ? 0.0f : 1.0f);
        second.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        ASSERT_TRUE (second.warnings.empty());

        const auto& position = stored.source.position;
        EXPECT_NEAR (second.value_of ("x"), position.x, 1.0e-6);
        EXPECT_NEAR (second.value_of ("y"), -position.z, 1.0e-6);
        EXPECT_NEAR (second.value_of ("z"), position.y, 1.0e-6);
        EXPECT_NEAR (second.value_of ("gain"), SourceParameters::linear_to_decibels (stored.source.gain), 1.0e-4);
        EXPECT_NEAR (second.value_of ("LFE"), SourceParameters::linear_to_decibels (stored.source.lfe), 1.0e-4);
        EXPECT_NEAR (second.value_of ("volume_attenuation"), stored.source.volume_attenuation, 1.0e-6);
        EXPECT_NEAR (second.value_of ("presence_attenuation"), stored.source.presence_attenuation, 1.0e-6);
        EXPECT_EQ (second.value_of ("use_automatic_height") >= 0.5f, GetParam().automatic_height);
        EXPECT_EQ (second.value_of ("use_polar_coordinates") >= 0.5f, GetParam().polar);

        // The polar parameters place the source at the stored position (with automatic
        // height the height is the computed one, not theirs), where their radius reaches.
        const auto length =
            std::sqrt (second.value_of ("x") * second.value_of ("x") + second.value_of ("y") * second.value_of ("y") +
                       second.value_of ("z") * second.value_of ("z"));
        const auto reached_by_radius = length <= std::sqrt (2.0f) || GetParam().automatic_height;
        const auto el = second.value_of ("elevation") * 3.1415927f / 180.0f;
        const auto az = second.value_of ("azimuth") * 3.1415927f / 180.0f;
        const auto r = second.value_of ("radius");
        if (reached_by_radius)
        {
            EXPECT_NEAR (std::cos (el) * r * std::sin (az), second.value_of ("x"), 1.0e-5);
            EXPECT_NEAR (std::cos (el) * r * std::cos (az), second.value_of ("y"), 1.0e-5);
            if (! GetParam().automatic_height)
                EXPECT_NEAR (std::sin (el) * r, second.value_of ("z"), 1.0e-5);
        }

        // The renderer link converts the parameters back into the stored position.
        const auto loaded = normalised_values (second);
        second.link.on_connected();
        second.network_tick();
        const auto ticked = normalised_values (second);
        for (const auto* id : all_parameter_ids)
            EXPECT_NEAR (ticked.at (id), loaded.at (id), 1.0e-5f) << id;
        const auto reached = second.copy_plugin_state().source.position;
        EXPECT_NEAR (reached.x, position.x, 1.0e-5);
        EXPECT_NEAR (reached.y, position.y, 1.0e-5);
        EXPECT_NEAR (reached.z, position.z, 1.0e-5);
        second.link.on_disconnected();
    }
}

INSTANTIATE_TEST_SUITE_P (Modes,
                          SavedStateModes,
                          testing::ValuesIn (mode_cases),
                          [] (const testing::TestParamInfo<ModeCase>& info) { return std::string (info.param.name); });

namespace
{
// The 0..1 values, on a grid of 10,001 over the range, of the levels that do not come back from
// a trip through their parameter's 0..1 form as this build converts: about 2 in 1,000 gains and
// 8 in 1,000 LFE levels, all low ones (the linear ranges give every value back). Those whose
// stored form moves again on a second trip come first: they cost the most.
std::vector<float> inexact_levels (const juce::RangedAudioParameter& parameter)
{
    const auto trip = [&] (float level) { return parameter.convertFrom0to1 (parameter.convertTo0to1 (level)); };
    std::vector<float> moving_again, others;
    for (int step = 0; step <= 10000; ++step)
    {
        const auto normalised = static_cast<float> (step) / 10000.0f;
        const auto level = parameter.convertFrom0to1 (normalised);
        if (trip (level) != level)
            (trip (trip (level)) != trip (level) ? moving_again : others).push_back (normalised);
    }
    // A few of the others, from all over the list.
    for (std::size_t i = 0; i < others.size(); i += std::max<std::size_t> (1, others.size() / 4))
        moving_again.push_back (others[i]);
    return moving_again;
}

class QuietReload : public testing::TestWithParam<const char*>
{
};
} // namespace

// A host restores a block after it moved a level (an undo, a compare), and then restores the
// same block again (reopening the project): the first load brings the level back, the second
// has nothing left to change and tells the host of nothing, which it would record as an edit.
// With the levels that do not come back from their 0..1 form.
TEST_P (QuietReload, TheSameBlockAgainTellsTheHostOfNothing)
{
    const auto* id = GetParam();
    QuietProcessor processor;
    auto& parameter = *processor.get_parameters().getParameter (id);
    const auto levels = inexact_levels (parameter);
    ASSERT_GE (levels.size(), 4u);

    for (const auto normalised : levels)
    {
        SCOPED_TRACE (normalised);
        parameter.setValueNotifyingHost (normalised);
        const auto level = processor.value_of (id);
        const auto block = save (processor);

        parameter.setValueNotifyingHost (0.5f);
        load (processor, block);
        EXPECT_NEAR (processor.value_of (id), level, 1.0e-4f);

        for (int again = 0; again < 2; ++again)
        {
            NotificationCounter counter (processor);
            load (processor, block);
            EXPECT_EQ (counter.total(), 0) << again;
        }
    }
    EXPECT_TRUE (processor.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P (Levels,
                          QuietReload,
                          testing::Values ("gain", "LFE"),
                          [] (const testing::TestParamInfo<const char*>& info) { return std::string (info.param); });

namespace
{
// What a load has to tell the host of.
struct NotifyingLoad
{
    const char* name;
    // Prepares the processor and returns the block it then loads.
    std::function<juce::MemoryBlock (QuietProcessor&)> prepare;
};

const NotifyingLoad notifying_loads[] = {
    { "ownBlockAfterTheHostMovedEveryParameter",
      [] (QuietProcessor& processor)
      {
          std::mt19937 random (1102);
          set_numbers_at_random (processor, random);
          const auto block = save (processor);
          set_numbers_at_random (processor, random);
          return block;
      } },
    { "anotherInstancesBlockInPolarMode",
      [] (QuietProcessor&)
      {
          QuietProcessor other;
          std::mt19937 random (1104);
          other.set_value ("use_polar_coordinates", 1.0f);
          set_numbers_at_random (other, random);
          return save (other);
      } },
    { "blockTurningBothSwitches",
      [] (QuietProcessor& processor)
      {
          auto state = processor.copy_plugin_state();
          state.use_automatic_height = false;
          state.use_polar_coordinates = true;
          state.source.position = zorv::test::make_position (0.5, 0.25, -0.5);
          return block_of (state);
      } },
};

class LoadNotifications : public testing::TestWithParam<NotifyingLoad>
{
};
} // namespace

// A VST2 host is told of each parameter a load changes at once, on the loading thread, and may
// act on it there: with the state lock free, so that the message thread's tick and the host's
// other threads go on meanwhile.
TEST_P (LoadNotifications, ReachTheHostWithTheStateLockFree)
{
    QuietProcessor processor;
    const auto block = GetParam().prepare (processor);
    NotificationCounter counter (processor);
    load (processor, block);
    ASSERT_TRUE (processor.warnings.empty());
    EXPECT_GT (counter.total(), 0);
    EXPECT_EQ (counter.under_state_lock, 0);
}

INSTANTIATE_TEST_SUITE_P (Loads,
                          LoadNotifications,
                          testing::ValuesIn (notifying_loads),
                          [] (const testing::TestParamInfo<NotifyingLoad>& info)
                          { return std::string (info.param.name); });

namespace
{
// Stands for a host that, told of the first parameter a load changes, waits on the loading
// thread until the message thread has gone on.
struct HostHoldingTheLoad : juce::AudioProcessorListener
{
    explicit HostHoldingTheLoad (QuietProcessor& processor_to_watch) : processor (processor_to_watch)
    {
        processor.addListener (this);
    }
    ~HostHoldingTheLoad() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread() || std::exchange (held, true))
            return;
        in_host.set_value();
        // Work that waits for the load gives up here, and is seen to have waited.
        went_on_in_time = go_on.get_future().wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    QuietProcessor& processor;
    bool held = false;
    std::promise<void> in_host, go_on;
    bool went_on_in_time = false;
};

// Loads the block on a host thread and runs the work on this, the message, thread while the
// host holds the load in its first notification. Returns whether the work ran meanwhile.
::testing::AssertionResult while_a_load_tells_the_host (QuietProcessor& processor,
                                                        const juce::MemoryBlock& block,
                                                        const std::function<void()>& work)
{
    HostHoldingTheLoad host (processor);
    auto in_host = host.in_host.get_future();
    std::thread host_thread ([&] { load (processor, block); });
    const auto held = in_host.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    if (held)
    {
        work();
        host.go_on.set_value();
    }
    host_thread.join();
    if (! held)
        return ::testing::AssertionFailure() << "the load told the host of nothing";
    if (! host.went_on_in_time)
        return ::testing::AssertionFailure() << "the work waited for the load";
    return ::testing::AssertionSuccess();
}
} // namespace

// The host's thread loads a block and, while told of its first parameter, lets the message
// thread tick: the tick goes on without waiting for the load, and leaves the state as loaded,
// writing none of the parameters that still hold what they held before. The next tick converts
// the loaded ones.
TEST (SavedStateThreads, ATickWhileALoadTellsTheHostLeavesTheStateAsLoaded)
{
    QuietProcessor processor;
    processor.link.on_connected();
    processor.set_value ("use_automatic_height", 0.0f);
    processor.set_value ("x", 0.5f);
    processor.set_value ("y", 0.5f);
    processor.set_value ("z", 0.5f);
    processor.set_value ("gain", -3.0f);
    processor.network_tick();

    auto state = processor.copy_plugin_state();
    state.source.position = zorv::test::make_position (-0.25, 0.75, 0.25);
    state.source.gain = 0.25;
    state.source.volume_attenuation = 1.5;
    const auto block = block_of (state);

    EXPECT_TRUE (while_a_load_tells_the_host (processor,
                                              block,
                                              [&]
                                              {
                                                  processor.network_tick();
                                                  EXPECT_EQ (processor.copy_plugin_state(), state);
                                              }));

    processor.network_tick();
    const auto after = processor.copy_plugin_state().source;
    EXPECT_NEAR (after.position.x, -0.25, 1.0e-6);
    EXPECT_NEAR (after.position.y, 0.75, 1.0e-6);
    EXPECT_NEAR (after.position.z, 0.25, 1.0e-6);
    EXPECT_NEAR (after.gain, 0.25, 1.0e-6);
    EXPECT_NEAR (after.volume_attenuation, 1.5, 1.0e-6);
    processor.link.on_disconnected();
}

// A host that saves while a load tells it of a parameter (an undo step taken on the
// notification) gets the block being loaded, without waiting, rather than the loaded state
// with parameters that still hold what they held before. Restoring the block afterwards still
// finds the numbers it was saved with: nothing left to tell the host of.
TEST (SavedStateThreads, ASaveWhileALoadTellsTheHostGivesTheBlockBeingLoaded)
{
    QuietProcessor processor;
    std::mt19937 random (1107);
    set_numbers_at_random (processor, random);
    const auto block = save (processor);
    set_numbers_at_random (processor, random);

    EXPECT_TRUE (while_a_load_tells_the_host (processor, block, [&] { EXPECT_EQ (save (processor), block); }));

    NotificationCounter counter (processor);
    load (processor, block);
    EXPECT_EQ (counter.total(), 0);
}
