#include "Support/ModelValues.h"
#include "Support/TestableProcessor.h"
#include "Support/ThriftBytes.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using Processor = ZorvanePlugAudioProcessor;
using QuietProcessor = zorv::test::TestableProcessor;
using kx::model::zorvane::Source;
using kx::model::zorvaneplug::Plugin_state;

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
                                           GainCase { -1.0, -100.0f },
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
    QuietProcessor processor;
    processor.set_value ("x", 0.5f);
    const auto before = processor.copy_plugin_state();

    GetParam().load (processor);

    EXPECT_EQ (processor.copy_plugin_state(), before);
    EXPECT_EQ (Processor::channel_use_count (0), 1);
    EXPECT_FLOAT_EQ (processor.value_of ("x"), 0.5f);
    ASSERT_EQ (processor.warnings.size(), 1u);
    EXPECT_EQ (processor.warnings[0].first, "Failed to load Plugin State");
    EXPECT_EQ (processor.warnings[0].second, "Failed to load Plugin State, reson:\n " + GetParam().reason);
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
                   "TProtocolException: Exceeded size limit" }),
    [] (const testing::TestParamInfo<BadBlock>& info) { return std::string (info.param.name); });

TEST (SavedState, LoadedChannelOutsideTheTableIsKeptButNotCounted)
{
    QuietProcessor processor;
    auto state = processor.copy_plugin_state();
    state.source.channel = 300;
    const auto block = block_of (state);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (processor.copy_plugin_state().source.channel, 300);
    EXPECT_EQ (Processor::channel_use_count (0), 0);
    // The destructor's release of channel 300 is logged and changes nothing.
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
    // Whatever loaded, the instance holds exactly one counted use of a valid channel, or
    // none for a channel outside the table; nothing else leaked.
    const auto channel = processor.copy_plugin_state().source.channel;
    const auto blocks_channel = source_of_blocks.copy_plugin_state().source.channel;
    const auto valid = channel >= 0 && channel < Processor::num_channels;
    int total = 0;
    for (int c = 0; c < Processor::num_channels; ++c)
        total += Processor::channel_use_count (c);
    EXPECT_EQ (total, valid ? 2 : 1);
    if (valid)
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
