#include "HostEditorWindow.h"
#include "HostedRenderer.h"
#include "PluginComponentTree.h"
#include "PluginLogs.h"
#include "StateBlockCases.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace
{
using zorv::test::HostedPluginFile;
using zorv::test::PluginLogs;
using zorv::test::pump_host_until;

const char* const alert_type = "N4juce11AlertWindowE";

// Every hostile block, each followed by a few turns of the host's loop so that an open
// editor shows what loaded; the refused ones never reach it.
void refuse_hostile_blocks (const HostedPluginFile& plugin, juce::AudioPluginInstance& instance)
{
    const PluginLogs logs;
    const auto assertions_before = logs.count ("JUCE Assertion failure");
    zorv::test::expect_each_hostile_block_refused (
        plugin, instance, [] { pump_host_until ([] { return false; }, 20); });
    zorv::test::expect_each_odd_text_loaded (plugin, instance, [] { pump_host_until ([] { return false; }, 100); });
    EXPECT_EQ (logs.count ("JUCE Assertion failure"), assertions_before);
}

// An instance with its editor open in a host window. While the editor is open the plug-in's
// messages run on this thread (the VST3's once its view is attached to the host's run loop,
// the VST2's in the host's idle calls), so its windows can be read between two turns of the
// loop.
struct InstanceWithEditor
{
    explicit InstanceWithEditor (const HostedPluginFile& plugin)
        : instance (zorv::test::load_hosted_plugin (plugin)), tree (plugin.library_path())
    {
        if (instance != nullptr)
            open = std::make_unique<zorv::test::HostEditorWindow> (*instance);
    }

    ~InstanceWithEditor()
    {
        close_editor();
        instance.reset();
    }

    ::testing::AssertionResult editor_shown()
    {
        if (instance == nullptr || open == nullptr || open->editor == nullptr || ! tree.found())
            return ::testing::AssertionFailure() << "no instance or no editor";
        if (! pump_host_until ([&] { return tree.contains_type ("12PluginEditor"); }, 5000))
            return ::testing::AssertionFailure() << "the editor never showed";
        return ::testing::AssertionSuccess();
    }

    bool shows_alert() const { return tree.contains_type (alert_type); }

    void close_editor() { open.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<zorv::test::HostEditorWindow> open;
    const zorv::test::PluginComponentTree tree;
};

std::string format_name (const testing::TestParamInfo<HostedPluginFile>& info)
{
    return info.param.name;
}
} // namespace

// Either format with its editor open, as a user would have it while the host reloads a
// damaged project.
class HostedStateBlock : public testing::TestWithParam<HostedPluginFile>
{
protected:
    void SetUp() override
    {
        hosted.emplace (GetParam());
        ASSERT_TRUE (hosted->editor_shown());
    }

    void TearDown() override { hosted.reset(); }

    std::optional<InstanceWithEditor> hosted;
};

TEST_P (HostedStateBlock, RefusesHostileBlocksWithTheEditorOpen)
{
    refuse_hostile_blocks (GetParam(), *hosted->instance);
}

// Where there is a display the user sees why the project did not load.
TEST_P (HostedStateBlock, ARefusedBlockShowsTheAlert)
{
    ASSERT_FALSE (hosted->shows_alert());
    GetParam().load_block (*hosted->instance, { 0x0c, 0x00, 0x01 });
    EXPECT_TRUE (pump_host_until ([&] { return hosted->shows_alert(); }, 5000));
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedStateBlock,
                          testing::Values (zorv::test::hosted_vst3, zorv::test::hosted_vst2),
                          format_name);

namespace
{
struct AlertCase
{
    const char* what;
    bool beside_another_instance;
};

const AlertCase alert_cases[] = { { "alone", false }, { "besideAnotherInstance", true } };

void PrintTo (const AlertCase& alert_case, std::ostream* stream)
{
    *stream << alert_case.what;
}

// How many claims the renderer has answered.
std::size_t claims (const zorv::test::RendererPeer& peer)
{
    const auto diffs = peer.diffs();
    return static_cast<std::size_t> (
        std::count_if (diffs.begin(), diffs.end(), [] (const auto& diff) { return diff.__isset.channel; }));
}

// Whether a position came after the first `from` diffs.
bool position_after (const zorv::test::RendererPeer& peer, std::size_t from)
{
    const auto diffs = peer.diffs();
    return std::any_of (diffs.begin() + static_cast<std::ptrdiff_t> (std::min (from, diffs.size())),
                        diffs.end(),
                        [] (const auto& diff) { return diff.__isset.position; });
}
} // namespace

// A host closes the editor while the alert of a refused block is up, then removes the
// instance. The plug-in's windows are repainted and deleted on one thread at a time: the
// host's while the editor is open, the plug-in's own afterwards. A window deleted on the one
// while the other paints it reads freed memory, which the sanitizer stage reports. The
// instance goes on streaming once its editor is gone, and an alert left behind by a removed
// instance calls nothing of it.
class HostedStateBlockAlert : public testing::TestWithParam<std::tuple<HostedPluginFile, AlertCase>>
{
};

TEST_P (HostedStateBlockAlert, TheEditorAndTheInstanceGoWhileItIsUp)
{
    const auto& plugin = std::get<0> (GetParam());
    const auto& alert_case = std::get<1> (GetParam());

    std::unique_ptr<juce::AudioPluginInstance> other;
    if (alert_case.beside_another_instance)
    {
        other = zorv::test::load_hosted_plugin (plugin);
        ASSERT_NE (other, nullptr);
    }
    auto hosted = std::make_unique<InstanceWithEditor> (plugin);
    ASSERT_TRUE (hosted->editor_shown());
    // Connected instances edit their own parameters, which JUCE's VST3 host cannot take while
    // it is still setting an instance up: the renderer starts once they are loaded.
    zorv::test::RendererPeer peer (zorv::test::hosted_renderer_options());
    const auto instances = alert_case.beside_another_instance ? 2u : 1u;
    ASSERT_TRUE (pump_host_until ([&] { return claims (peer) >= instances; }, 20000));

    // The instance's own block with a position that is not a number.
    const auto block = zorv::test::hostile_block ("xNaN").make (plugin.save_block (*hosted->instance));
    ASSERT_FALSE (block.empty());
    plugin.load_block (*hosted->instance, block);
    ASSERT_TRUE (pump_host_until ([&] { return hosted->shows_alert(); }, 5000));

    hosted->close_editor();

    const auto before = peer.diffs().size();
    auto* x = hosted->instance->getParameters()[0];
    ASSERT_EQ (x->getName (64), "X");
    x->setValueNotifyingHost (0.9f);
    EXPECT_TRUE (pump_host_until ([&] { return position_after (peer, before); }, 10000));

    hosted.reset();
    if (other != nullptr)
    {
        // The remaining instance's thread runs the library's windows meanwhile.
        pump_host_until ([] { return false; }, 300);
        other.reset();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedStateBlockAlert,
                          testing::Combine (testing::Values (zorv::test::hosted_vst3, zorv::test::hosted_vst2),
                                            testing::ValuesIn (alert_cases)),
                          [] (const testing::TestParamInfo<std::tuple<HostedPluginFile, AlertCase>>& info) {
                              return std::string (std::get<0> (info.param).name) + "_" + std::get<1> (info.param).what;
                          });
