// What hosts hand the built plug-ins' parameters, through JUCE's own VST3 and VST2 hosting:
// a saved state restored after the parameters were changed, and values that are not numbers.

#include "AllocationCounter.h"
#include "ClassicVst2Host.h"
#include "HostEditorWindow.h"
#include "HostedPlugins.h"
#include "HostedRenderer.h"
#include "PluginComponentTree.h"
#include "PluginLogs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using zorv::test::HostedPluginFile;
using zorv::test::PositionMode;

constexpr int auto_z_index = 7, polar_index = 8;
constexpr int number_indices[] = { 0, 1, 2, 3, 4, 5, 6, 9, 10, 11 };

std::vector<float> values_of (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    for (int index = 0; index < 12; ++index)
        values.push_back (instance.getParameters()[index]->getValue());
    return values;
}

void set_mode (juce::AudioPluginInstance& instance, const PositionMode& mode)
{
    instance.getParameters()[auto_z_index]->setValueNotifyingHost (mode.automatic_height);
    instance.getParameters()[polar_index]->setValueNotifyingHost (mode.polar);
}

// The host's own round trip of its state, after which it reads every parameter from the
// plug-in (JUCE's VST3 host keeps values of its own until then).
void reload (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

class HostedStateRestoration : public testing::TestWithParam<std::tuple<const HostedPluginFile*, PositionMode>>
{
};

// A host saves the state, changes every parameter (automation, a validator's random values,
// the user) and restores the state: it reads every parameter back as it was, also those the
// state does not carry in the mode. No renderer: nothing brings the parameters into line.
TEST_P (HostedStateRestoration, EveryParameterIsBackAfterTheHostChangedItAndRestoredTheState)
{
    const auto& [plugin, mode] = GetParam();
    auto instance = zorv::test::load_hosted_plugin (*plugin);
    ASSERT_NE (instance, nullptr);
    auto& parameters = instance->getParameters();

    std::mt19937 random (27);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        set_mode (*instance, mode);
        for (const auto index : number_indices)
            parameters[index]->setValueNotifyingHost (normalised (random));
        const auto saved_values = values_of (*instance);
        juce::MemoryBlock state;
        instance->getStateInformation (state);

        for (const auto index : number_indices)
            parameters[index]->setValueNotifyingHost (normalised (random));
        instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        const auto restored = values_of (*instance);
        for (int index = 0; index < 12; ++index)
            EXPECT_NEAR (
                restored[static_cast<std::size_t> (index)], saved_values[static_cast<std::size_t> (index)], 1.0e-5f)
                << parameters[index]->getName (64); // the conversion's last bits
    }
}

INSTANTIATE_TEST_SUITE_P (FormatsAndModes,
                          HostedStateRestoration,
                          testing::Combine (testing::Values (&zorv::test::hosted_vst3, &zorv::test::hosted_vst2),
                                            testing::ValuesIn (zorv::test::position_modes)),
                          [] (const auto& info)
                          {
                              auto name =
                                  std::string (std::get<0> (info.param)->name) + "_" + std::get<1> (info.param).what;
                              for (auto& c : name)
                                  if (! std::isalnum (static_cast<unsigned char> (c)))
                                      c = '_';
                              return name;
                          });

// Stands for a VST2 host that acts on each parameter a load changes on the loading thread, where
// it hears of it (audioMasterAutomate), and meanwhile asks for the state on another thread of its
// own: straight through the plug-in's dispatcher, since JUCE's host would wait for a lock of its
// own. An answer that does not come within the ceiling waited for the plug-in's state lock.
struct Vst2HostAskingMeanwhile : juce::AudioProcessorListener
{
    explicit Vst2HostAskingMeanwhile (juce::AudioPluginInstance& instance_to_watch)
        : instance (instance_to_watch),
          effect (static_cast<zorv::test::classic_vst2::Effect*> (instance.getPlatformSpecificData()))
    {
        instance.addListener (this);
    }
    // Waits for every answer: a late one comes once the load has let go of the lock.
    ~Vst2HostAskingMeanwhile() override { instance.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        ++notifications;
        if (answers_late > 0)
            return; // one late answer tells enough
        auto* const asked = effect;
        auto answer = std::async (std::launch::async,
                                  [asked]
                                  {
                                      void* data = nullptr;
                                      return asked->dispatcher (
                                          asked, zorv::test::classic_vst2::eff_get_chunk, 0, 0, &data, 0.0f);
                                  });
        if (answer.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
            ++answers_late;
        answers.push_back (std::move (answer));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioPluginInstance& instance;
    zorv::test::classic_vst2::Effect* const effect;
    int notifications = 0;
    int answers_late = 0;
    std::vector<std::future<std::intptr_t>> answers;
};

// A VST2 host restores a state after it changed every parameter (each mode, since the modes
// set different parameters), and restores it again: the first load tells it of every parameter
// with the state lock free, the second of none. A low LFE level (0.082) is one whose trip
// through its 0..1 form does not give it back.
TEST (HostedVst2StateLoad, TellsTheHostWithTheStateLockFreeAndOnlyOfChanges)
{
    const auto& plugin = zorv::test::hosted_vst2;
    auto instance = zorv::test::load_hosted_plugin (plugin);
    ASSERT_NE (instance, nullptr);
    ASSERT_NE (instance->getPlatformSpecificData(), nullptr);
    auto& parameters = instance->getParameters();

    std::mt19937 random (1104);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
    for (const auto& mode : zorv::test::position_modes)
    {
        SCOPED_TRACE (mode.what);
        set_mode (*instance, mode);
        for (const auto index : number_indices)
            parameters[index]->setValueNotifyingHost (normalised (random));
        parameters[4]->setValueNotifyingHost (0.082f);
        const auto block = plugin.save_block (*instance);
        ASSERT_FALSE (block.empty());

        for (const auto index : number_indices)
            parameters[index]->setValueNotifyingHost (normalised (random));
        {
            Vst2HostAskingMeanwhile host (*instance);
            plugin.load_block (*instance, block);
            EXPECT_GE (host.notifications, 10);
            EXPECT_EQ (host.answers_late, 0);
        }
        {
            Vst2HostAskingMeanwhile host (*instance);
            plugin.load_block (*instance, block);
            EXPECT_EQ (host.notifications, 0);
        }
    }
}

class HostedOutOfRange : public testing::TestWithParam<const HostedPluginFile*>
{
};

// A host hands each parameter values outside 0 to 1, on its own thread and in an audio block
// (VST3 hosts pass changes to process()): the plug-in limits them, as the host reads back after
// its own round trip of the state, and its log gets no assertion.
TEST_P (HostedOutOfRange, ValuesAreLimitedWithoutAnAssertionInTheLog)
{
    const auto& plugin = *GetParam();
    auto instance = zorv::test::load_hosted_plugin (plugin);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const zorv::test::PluginLogs logs;
    const auto assertions_before = logs.count ("JUCE Assertion failure");

    constexpr auto infinity = std::numeric_limits<float>::infinity();
    for (const auto value : { 2.0f, -1.0f, infinity, 5.0f, -3.0f, -infinity })
    {
        SCOPED_TRACE (value);
        for (int index = 0; index < 12; ++index)
            instance->getParameters()[index]->setValueNotifyingHost (value);
        buffer.clear();
        instance->processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        reload (*instance);
        for (int index = 0; index < 12; ++index)
            EXPECT_EQ (instance->getParameters()[index]->getValue(), value > 0.0f ? 1.0f : 0.0f)
                << instance->getParameters()[index]->getName (64);
    }
    instance->releaseResources();
    EXPECT_EQ (logs.count ("JUCE Assertion failure"), assertions_before);
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedOutOfRange,
                          testing::Values (&zorv::test::hosted_vst3, &zorv::test::hosted_vst2),
                          [] (const auto& info) { return std::string (info.param->name); });

constexpr auto not_a_number = std::numeric_limits<float>::quiet_NaN();

// What the renderer holds of the fields the parameters set, from the diffs it received.
struct RendererView
{
    std::optional<kx::model::zorvane::CompactPosition> position;
    std::optional<kx::model::zorvane::Position> full_position;
    std::optional<std::int16_t> gain, lfe, volume_attenuation, presence_attenuation;
};

// Whether the diff sets one of those fields to another value. A connection's first diffs may
// send the whole source twice (once more when the connection reports itself up).
bool changes_the_source (const RendererView& view, const kx::model::zorvane::SourceDiff& diff)
{
    const auto differs = [] (bool set, const auto& known, const auto& value) { return set && ! (known == value); };
    return differs (diff.__isset.position, view.position, std::optional { diff.position }) ||
           differs (diff.__isset.full_position, view.full_position, std::optional { diff.full_position }) ||
           differs (diff.__isset.gain, view.gain, std::optional { diff.gain }) ||
           differs (diff.__isset.lfe, view.lfe, std::optional { diff.lfe }) ||
           differs (
               diff.__isset.volume_attenuation, view.volume_attenuation, std::optional { diff.volume_attenuation }) ||
           differs (diff.__isset.presence_attenuation,
                    view.presence_attenuation,
                    std::optional { diff.presence_attenuation });
}

RendererView view_of (const std::vector<kx::model::zorvane::SourceDiff>& diffs)
{
    RendererView view;
    for (const auto& diff : diffs)
    {
        if (diff.__isset.position)
            view.position = diff.position;
        if (diff.__isset.full_position)
            view.full_position = diff.full_position;
        if (diff.__isset.gain)
            view.gain = diff.gain;
        if (diff.__isset.lfe)
            view.lfe = diff.lfe;
        if (diff.__isset.volume_attenuation)
            view.volume_attenuation = diff.volume_attenuation;
        if (diff.__isset.presence_attenuation)
            view.presence_attenuation = diff.presence_attenuation;
    }
    return view;
}

// The diffs on one connection, from the given one on. A connection the plug-in has left may
// still deliver its last diffs after the new one's first.
std::vector<kx::model::zorvane::SourceDiff>
diffs_since (const zorv::test::RendererPeer& peer, int connection, std::size_t first)
{
    std::vector<kx::model::zorvane::SourceDiff> diffs;
    for (const auto& call : peer.calls())
        if (call.connection == connection && call.method == "apply_source_diff")
            diffs.push_back (call.diff);
    return { diffs.begin() + static_cast<std::ptrdiff_t> (std::min (first, diffs.size())), diffs.end() };
}

class HostedNotANumber : public testing::TestWithParam<const HostedPluginFile*>
{
};

// A damaged automation lane or preset hands each parameter in turn a value that is not a
// number, with the editor open, on the host's thread and then in the audio blocks (VST3 hosts
// pass parameter changes to process()): the parameter keeps its value, the renderer gets no
// change, the state stays as it was, the log gets one line, and the editor goes on answering.
TEST_P (HostedNotANumber, NeverEntersAParameterWithTheEditorOpen)
{
    const auto& plugin = *GetParam();
    auto instance = zorv::test::load_hosted_plugin (plugin);
    ASSERT_NE (instance, nullptr);
    // Connected instances edit their own parameters, which JUCE's VST3 host cannot take while
    // it sets an instance up: the renderer starts once it is loaded.
    zorv::test::RendererPeer peer (zorv::test::hosted_renderer_options());
    const zorv::test::HostEditorWindow open (*instance);
    ASSERT_NE (open.editor, nullptr);
    const auto pump_until = [] (const std::function<bool()>& condition, int timeout_ms)
    { return zorv::test::pump_host_until (condition, timeout_ms); };
    ASSERT_TRUE (pump_until ([&] { return zorv::test::diff_arrived_on (peer, 0); }, 20000));

    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto run_audio_blocks = [&] (int count)
    {
        std::thread audio_thread (
            [&]
            {
                for (int block = 0; block < count; ++block)
                {
                    buffer.clear();
                    instance->processBlock (buffer, midi);
                }
            });
        audio_thread.join();
    };

    // A load reconnects: once the new connection's first diff is in, the renderer holds
    // everything the parameters say, and a tick sends only what changes after.
    int connection = 0;
    const auto reload_and_settle = [&]
    {
        reload (*instance);
        ++connection;
        return pump_until ([&] { return zorv::test::diff_arrived_on (peer, connection); }, 20000);
    };

    const zorv::test::PluginLogs logs;
    const auto lines_before = logs.count ("not a number");
    juce::int64 log_growth = 0;
    auto& parameters = instance->getParameters();
    for (int index = 0; index < 12; ++index)
    {
        SCOPED_TRACE (parameters[index]->getName (64).toStdString());
        // In the mode in which the parameter places the source, at a value off its default.
        parameters[auto_z_index]->setValueNotifyingHost (0.0f);
        parameters[polar_index]->setValueNotifyingHost (index >= 9 ? 1.0f : 0.0f);
        if (index != auto_z_index && index != polar_index)
            parameters[index]->setValueNotifyingHost (0.25f);
        run_audio_blocks (2);
        ASSERT_TRUE (reload_and_settle());

        const auto values = values_of (*instance);
        const auto block = plugin.save_block (*instance);
        const auto before_nan = diffs_since (peer, connection, 0);
        const auto log_size = logs.size();

        parameters[index]->setValueNotifyingHost (not_a_number);
        run_audio_blocks (4);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

        log_growth += logs.size() - log_size;
        const auto view = view_of (before_nan);
        for (const auto& diff : diffs_since (peer, connection, before_nan.size()))
        {
            EXPECT_FALSE (changes_the_source (view, diff));
            if (diff.__isset.full_position)
                EXPECT_TRUE (std::isfinite (diff.full_position.x) && std::isfinite (diff.full_position.y) &&
                             std::isfinite (diff.full_position.z));
        }
        EXPECT_EQ (plugin.save_block (*instance), block);
        ASSERT_TRUE (reload_and_settle());
        const auto read_back = values_of (*instance);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR (read_back[static_cast<std::size_t> (i)], values[static_cast<std::size_t> (i)], 1.0e-5f)
                << parameters[i]->getName (64);

        // The editor and the tick go on: a later value reaches the renderer.
        const auto settled = view_of (diffs_since (peer, connection, 0));
        parameters[index]->setValueNotifyingHost (0.75f);
        EXPECT_TRUE (pump_until (
            [&]
            {
                const auto diffs = diffs_since (peer, connection, 0);
                return std::any_of (
                    diffs.begin(), diffs.end(), [&] (const auto& diff) { return changes_the_source (settled, diff); });
            },
            10000));
    }
    instance->releaseResources();

    if (&plugin == &zorv::test::hosted_vst3)
    {
        // The plug-in's messages run on this thread: its editor's texts can be read here.
        const zorv::test::PluginComponentTree tree (zorv::test::hosted_vst3_library_path());
        ASSERT_TRUE (tree.found());
        for (const auto& text : tree.label_texts())
            EXPECT_FALSE (juce::String (text).containsIgnoreCase ("nan")) << text;
    }
    EXPECT_EQ (logs.count ("not a number") - lines_before, 1);
    EXPECT_LT (log_growth, 4096);
}

// The audio thread refuses the value without allocating (nor logging, which allocates).
TEST (HostedNotANumberVst3, ParameterChangesInAudioBlocksAllocateNothing)
{
    auto instance = zorv::test::load_hosted_plugin (zorv::test::hosted_vst3);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;

    std::size_t allocations = 0;
    std::thread audio_thread (
        [&]
        {
            instance->processBlock (buffer, midi);
            const zorv::test::ScopedAllocationCounter counter;
            for (int index = 0; index < 12; ++index)
            {
                auto* parameter = instance->getParameters()[index];
                // JUCE's VST3 host passes the values it was given in the next block.
                parameter->setValue (not_a_number);
                instance->processBlock (buffer, midi);
            }
            allocations = counter.count();
        });
    audio_thread.join();
    instance->releaseResources();
    EXPECT_EQ (allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedNotANumber,
                          testing::Values (&zorv::test::hosted_vst3, &zorv::test::hosted_vst2),
                          [] (const auto& info) { return std::string (info.param->name); });
} // namespace
