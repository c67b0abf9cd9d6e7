#include "HostEditorWindow.h"
#include "PluginComponentTree.h"
#include "PluginLogs.h"
#include "StateBlockCases.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <optional>

namespace
{
using zorv::test::HostedPluginFile;
using zorv::test::PluginLogs;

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
        open = std::make_unique<zorv::test::HostEditorWindow> (*instance);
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
    std::unique_ptr<zorv::test::HostEditorWindow> open;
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
