#include "HostedRenderer.h"
#include "PluginLogs.h"
#include "StateBlockCases.h"
#include "Support/ThriftBytes.h"
#include "Support/XTestSupport.h"

#include <gtest/gtest.h>

#include <random>

// These run in a process of their own without a display (see CMakeLists.txt), as headless
// session tools and render servers load plug-ins.
namespace
{
using zorv::test::HostedPluginFile;
using zorv::test::PluginLogs;

class HeadlessStateBlock : public testing::TestWithParam<HostedPluginFile>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE (zorv::test::display_opens()) << "run this without a display";
        instance = zorv::test::load_hosted_plugin (GetParam());
        ASSERT_NE (instance, nullptr) << "cannot load " << GetParam().path;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_P (HeadlessStateBlock, RefusesHostileBlocksWithoutOpeningAWindow)
{
    zorv::test::expect_each_hostile_block_refused (GetParam(), *instance, [] {});

    // Each refusal handed its alert to the plug-in's message thread. A block that points the
    // instance at a renderer it never knew makes it connect there from a later turn of that
    // thread: once the renderer sees the connection, every alert has been dealt with.
    auto options = zorv::test::hosted_renderer_options();
    options.port = 0;
    const zorv::test::RendererPeer peer (options);
    auto state = zorv::test::read_block (GetParam().save_block (*instance));
    ASSERT_TRUE (state.has_value());
    state->end_point.port = peer.port();
    GetParam().load_block (*instance, zorv::test::to_bytes (*state));
    EXPECT_TRUE (zorv::test::pump_host_until ([&] { return peer.connection_count() > 0; }, 10000));
}

// Valid blocks with a few bytes changed and cut short, a fixed number of rounds from a
// fixed seed: whatever an instance makes of each, it stays whole and usable. Where there is
// no display, so the refusals open no alert.
TEST_P (HeadlessStateBlock, MutatedBlocksLeaveTheInstanceWhole)
{
    constexpr int rounds = 300;
    // The plug-in's own block alone: the wrappers' data around it is the framework's.
    const auto original_state = zorv::test::read_block (GetParam().save_block (*instance));
    ASSERT_TRUE (original_state.has_value());
    const auto original = zorv::test::to_bytes (*original_state);
    // The renderer address comes first (a field header, then the record); mutations start
    // after it, and a block that still reads with another address is skipped, so no load
    // sends the instance anywhere but to loopback.
    const auto address_end = 3 + zorv::test::to_bytes (original_state->end_point).size();

    const PluginLogs logs;
    const auto log_size = logs.size();
    const auto assertions = logs.count ("JUCE Assertion failure");
    std::mt19937 random (20231213);
    int refused = 0, loaded = 0;
    for (int round = 0; round < rounds && ! HasFailure(); ++round)
    {
        SCOPED_TRACE (round);
        auto block = original;
        const auto changes = 1 + random() % 8;
        for (unsigned i = 0; i < changes; ++i)
            block[address_end + random() % (block.size() - address_end)] = static_cast<std::uint8_t> (random());
        // Cut short now and then: most cuts leave a block that cannot be read at all.
        if (random() % 4 == 0)
            block.resize (1 + random() % block.size());
        const auto read = zorv::test::read_block (block);
        if (read && read->end_point != original_state->end_point)
            continue;

        const auto before = GetParam().save_block (*instance);
        const auto values = zorv::test::parameter_values (*instance);
        const auto failures = logs.count ("Failed to load Plugin State");
        GetParam().load_block (*instance, block);

        const auto new_failures = logs.count ("Failed to load Plugin State") - failures;
        ASSERT_LE (new_failures, 1);
        if (new_failures == 1)
        {
            ++refused;
            EXPECT_EQ (GetParam().save_block (*instance), before);
            EXPECT_EQ (zorv::test::parameter_values (*instance), values);
        }
        else
        {
            ++loaded;
        }
        zorv::test::expect_parameters_finite_and_in_range (*instance);
    }
    // Both kinds came up, and the log holds no more than one short line per refusal.
    EXPECT_GT (refused, 0);
    EXPECT_GT (loaded, 0);
    EXPECT_LE (logs.size() - log_size, refused * 200);
    EXPECT_EQ (logs.count ("JUCE Assertion failure"), assertions);
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HeadlessStateBlock,
                          testing::Values (zorv::test::hosted_vst3, zorv::test::hosted_vst2),
                          [] (const testing::TestParamInfo<HostedPluginFile>& info)
                          { return std::string (info.param.name); });
} // namespace
