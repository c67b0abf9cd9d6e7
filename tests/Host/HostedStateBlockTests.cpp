#include "HostedRenderer.h"
#include "PluginComponentTree.h"
#include "PluginLogs.h"
#include "StateBlockCases.h"
#include "Support/ThriftBytes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace
{
using zorv::test::Bytes;
using zorv::test::HostedPluginFile;
using zorv::test::PluginLogs;

// A host window with the hosted editor in it: the plug-in attaches its own view to it.
struct OpenEditor
{
    explicit OpenEditor (juce::AudioPluginInstance& instance)
        : editor (instance.createEditorIfNeeded()),
          window ("host", juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
        if (editor == nullptr)
            return;
        window.setUsingNativeTitleBar (false);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (40, 40);
        window.setVisible (true);
    }

    ~OpenEditor()
    {
        window.clearContentComponent();
        editor.reset();
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::DocumentWindow window;
};

// Every hostile block, each followed by a few turns of the host's loop so that an open
// editor shows what loaded; the refused ones never reach it.
void refuse_hostile_blocks (const HostedPluginFile& plugin, juce::AudioPluginInstance& instance)
{
    const PluginLogs logs;
    const auto assertions_before = logs.count ("JUCE Assertion failure");
    zorv::test::expect_each_hostile_block_refused (
        plugin, instance, [] { zorv::test::pump_host_until ([] { return false; }, 20); });
    zorv::test::expect_each_odd_text_loaded (
        plugin, instance, [] { zorv::test::pump_host_until ([] { return false; }, 100); });
    EXPECT_EQ (logs.count ("JUCE Assertion failure"), assertions_before);
}

class HostedStateBlock : public testing::TestWithParam<HostedPluginFile>
{
};
} // namespace

// The VST3 with its editor open. Once the editor is attached, the plug-in's messages run on
// this thread, so its windows can be read between two turns of the loop.
class HostedVst3StateBlock : public testing::Test
{
protected:
    void SetUp() override
    {
        instance = zorv::test::load_hosted_plugin (zorv::test::hosted_vst3);
        ASSERT_NE (instance, nullptr);
        open = std::make_unique<OpenEditor> (*instance);
        ASSERT_NE (open->editor, nullptr);
        tree.emplace (zorv::test::hosted_vst3_library_path());
        ASSERT_TRUE (tree->found());
        ASSERT_TRUE (zorv::test::pump_host_until ([&] { return tree->contains_type ("12PluginEditor"); }, 5000));
    }

    void TearDown() override
    {
        open.reset();
        instance.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<OpenEditor> open;
    std::optional<zorv::test::PluginComponentTree> tree;
};

// As a user would have it while the host reloads a damaged project.
TEST_F (HostedVst3StateBlock, RefusesHostileBlocksWithTheEditorOpen)
{
    refuse_hostile_blocks (zorv::test::hosted_vst3, *instance);
}

// Where there is a display the user sees why the project did not load.
TEST_F (HostedVst3StateBlock, ARefusedBlockShowsTheAlert)
{
    ASSERT_FALSE (tree->contains_type ("N4juce11AlertWindowE"));
    zorv::test::hosted_vst3.load_block (*instance, { 0x0c, 0x00, 0x01 });
    EXPECT_TRUE (zorv::test::pump_host_until ([&] { return tree->contains_type ("N4juce11AlertWindowE"); }, 5000));
}

// JUCE's VST2 wrapper on Linux puts off deleting an editor that the host closes while a
// modal window (such as the alert) is open, and removing the instance afterwards then crashes
// the host in about every third run, whatever the blocks: the VST2 takes them where there is a
// display, but without its editor.
TEST (HostedVst2StateBlock, RefusesHostileBlocksWhereThereIsADisplay)
{
    auto instance = zorv::test::load_hosted_plugin (zorv::test::hosted_vst2);
    ASSERT_NE (instance, nullptr);
    refuse_hostile_blocks (zorv::test::hosted_vst2, *instance);
}

namespace
{
// Valid blocks with a few bytes changed and cut short, a fixed number of rounds from a
// fixed seed: whatever an instance makes of each, it stays whole and usable.
TEST_P (HostedStateBlock, MutatedBlocksLeaveTheInstanceWhole)
{
    constexpr int rounds = 300;
    auto instance = zorv::test::load_hosted_plugin (GetParam());
    ASSERT_NE (instance, nullptr) << "cannot load " << GetParam().path;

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
                          HostedStateBlock,
                          testing::Values (zorv::test::hosted_vst3, zorv::test::hosted_vst2),
                          [] (const testing::TestParamInfo<HostedPluginFile>& info)
                          { return std::string (info.param.name); });
} // namespace
