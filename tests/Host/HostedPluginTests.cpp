#include "AllocationCounter.h"
#include "HostedPlugins.h"
#include "HostedRenderer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thrift/TOutput.h>

#include <dlfcn.h>

#include <limits>
#include <mutex>
#include <random>
#include <thread>

namespace
{
struct PluginFile
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make_format;
    const char* path;
};

std::ostream& operator<< (std::ostream& stream, const PluginFile& plugin)
{
    return stream << plugin.name;
}

std::unique_ptr<juce::AudioPluginInstance> load (const PluginFile& plugin)
{
    return zorv::test::load_plugin_file (*plugin.make_format(), plugin.path);
}

class HostedPlugin : public testing::TestWithParam<PluginFile>
{
protected:
    void SetUp() override
    {
        instance = load (GetParam());
        ASSERT_NE (instance, nullptr) << "cannot load " << GetParam().path;
    }

    juce::AudioProcessorParameter& parameter (int index) { return *instance->getParameters()[index]; }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_P (HostedPlugin, IdentifiesItself)
{
    EXPECT_EQ (instance->getName(), "ZORV");
    const auto description = instance->getPluginDescription();
    EXPECT_EQ (description.manufacturerName, "KESTREL.xenon");
    // VST2 carries the version as one integer of JUCE's byte layout, in which 2371
    // overflows the patch byte: 0x20000 + 0x100 + 2371 reads back as 2.10.67.
    EXPECT_EQ (description.version, GetParam().name == std::string ("VST2") ? "2.10.67.0" : "2.1.2371");
    EXPECT_FALSE (description.isInstrument);
}

TEST_P (HostedPlugin, ShowsTheTwelveParametersInOrder)
{
    const char* names[] = {
        "X",      "Y",     "Z",       "Gain",      "LFE",   "Volume Attenuation", "Presence Attenuation",
        "Auto Z", "Polar", "Azimuth", "Elevation", "Radius"
    };
    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (parameters[i]->getName (64), names[i]) << "parameter " << i;

    // VST3 hosts get the wrapper's own bypass switch after ours.
    EXPECT_LE (parameters.size(), 13);
}

TEST_P (HostedPlugin, ParameterTextsReachTheHost)
{
    struct Case
    {
        int index;
        float normalised;
        const char* text;
    };
    const Case cases[] = { { 0, 0.75f, "0.50" },    { 3, 1.0f, "+0.0 dB" }, { 3, 0.0f, "-INF dB" },
                           { 4, 1.0f, "+12.0 dB" }, { 9, 0.0f, "-180.00" }, { 10, 1.0f, "90.00" } };
    // VST2 can only name the current value, so every case sets it first.
    for (const auto& c : cases)
    {
        parameter (c.index).setValueNotifyingHost (c.normalised);
        EXPECT_EQ (parameter (c.index).getCurrentValueAsText(), c.text) << "parameter " << c.index;
    }
}

TEST_P (HostedPlugin, PassesAudioThrough)
{
    instance->setPlayConfigDetails (2, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (channel, i, std::sin (0.01f * static_cast<float> (i)) * (channel == 0 ? 0.5f : -0.25f));
    const juce::AudioBuffer<float> original (buffer);

    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        buffer.makeCopyOf (original);
        instance->processBlock (buffer, midi);
    }
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), original.getSample (channel, i)) << channel << ":" << i;

    instance->releaseResources();
}

// The renderer plays the source for as long as the track exists, so the host must never
// cut the plug-in off after the input falls silent.
TEST_P (HostedPlugin, ReportsAnEndlessTail)
{
    instance->setPlayConfigDetails (2, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    EXPECT_EQ (instance->getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    instance->releaseResources();
}

// Hosts call the plug-in on a real-time thread: from the second block on, neither the
// plug-in nor the format wrapper around it may allocate.
TEST_P (HostedPlugin, ProcessesBlocksWithoutAllocating)
{
    instance->setPlayConfigDetails (2, 2, 48000.0, 512);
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
            for (int block = 0; block < 100; ++block)
                instance->processBlock (buffer, midi);
            allocations = counter.count();
        });
    audio_thread.join();
    instance->releaseResources();
    EXPECT_EQ (allocations, 0u);
}

TEST_P (HostedPlugin, RestoresItsStateInANewInstance)
{
    parameter (7).setValueNotifyingHost (0.0f);  // Auto Z off: z is the parameter's own
    parameter (0).setValueNotifyingHost (0.75f); // x = 0.5
    parameter (2).setValueNotifyingHost (0.25f); // z = 0.25
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = load (GetParam());
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    const auto& parameters = restored->getParameters();
    EXPECT_NEAR (parameters[0]->getValue(), 0.75f, 1.0e-4f);
    EXPECT_NEAR (parameters[2]->getValue(), 0.25f, 1.0e-4f);
    EXPECT_EQ (parameters[7]->getValue(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Formats,
    HostedPlugin,
    testing::Values (PluginFile { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ZORV_VST3_PATH },
                     PluginFile { "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, ZORV_VST2_PATH }),
    [] (const testing::TestParamInfo<PluginFile>& info) { return std::string (info.param.name); });
// What the plug-in tells the host, by parameter index: each VST2 automation call.
struct OwnNotifications : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        indices.push_back (index);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<int> seen() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return indices;
    }

    mutable std::mutex mutex;
    std::vector<int> indices;
};

// A host that reloads a project restores the block its instance saved: with the values
// unchanged, the host must hear of no change, neither from the load nor from the ticks
// that follow it (a host records each as an edit of the project).
TEST (HostedVst2, LoadingTheBlockItJustSavedTellsTheHostOfNoChange)
{
    for (const auto& mode : zorv::test::position_modes)
    {
        SCOPED_TRACE (mode.what);
        auto fresh = load ({ "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, ZORV_VST2_PATH });
        ASSERT_NE (fresh, nullptr);
        zorv::test::RendererPeer peer (zorv::test::hosted_renderer_options());
        ASSERT_TRUE (zorv::test::wait_until ([&] { return zorv::test::diff_arrived_on (peer, 0); }));
        auto& parameters = fresh->getParameters();
        parameters[7]->setValueNotifyingHost (mode.automatic_height);
        parameters[8]->setValueNotifyingHost (mode.polar);

        std::mt19937 random (1213);
        std::uniform_real_distribution<float> normalised (0.0f, 1.0f);
        for (int round = 0; round < 4; ++round)
        {
            // Values off every grid, once through each parameter's 0..1 form.
            for (const int index : { 0, 1, 2, 3, 4, 5, 6, 9, 10, 11 })
                parameters[index]->setValueNotifyingHost (normalised (random));
            // A tick converts them (and the automatic height) and sends them.
            const auto diffs_before = peer.diffs().size();
            ASSERT_TRUE (zorv::test::wait_until ([&] { return peer.diffs().size() > diffs_before; }));

            juce::MemoryBlock block;
            fresh->getStateInformation (block);
            OwnNotifications notifications;
            fresh->addListener (&notifications);
            fresh->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            // The load reconnects: a diff on the new connection comes from a tick after it.
            ASSERT_TRUE (zorv::test::wait_until ([&] { return zorv::test::diff_arrived_on (peer, round + 1); }));
            fresh->removeListener (&notifications);

            EXPECT_THAT (notifications.seen(), testing::IsEmpty()) << "round " << round;
        }
    }
}

} // namespace

// JUCE's VST2 wrapper sizes its speaker-arrangement buffers for the classic struct with
// eight speakers inside; the host asks for them while loading and again here.
TEST (HostedVst2, SpeakerArrangementFitsTheWrappersBuffers)
{
    auto instance = load ({ "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, ZORV_VST2_PATH });
    ASSERT_NE (instance, nullptr);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->setBusesLayout (layout));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

// Thrift's output function is one for the whole process and any thread may be inside it,
// so once a copy of the plug-in has routed it into its own code, closing that copy's
// library must leave the code mapped. The VST3 library is loaded first and stays loaded
// (the host keeps it): a library whose shared template data another library defined
// before is one the loader can unmap.
TEST (HostedFormats, ALibraryThatRoutedThriftsOutputStaysMappedAfterClosing)
{
    ASSERT_NE (load ({ "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ZORV_VST3_PATH }), nullptr);

    // From here on only the VST2 instance connects.
    zorv::test::RendererPeer peer (zorv::test::hosted_renderer_options());
    {
        auto closed = load ({ "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, ZORV_VST2_PATH });
        ASSERT_NE (closed, nullptr);
        // Its renderer client, which routes Thrift's output, has been made.
        ASSERT_TRUE (zorv::test::wait_until ([&] { return peer.connection_count() > 0; }, 10000));
    }
    // The host has closed the library with its last instance.
    auto* library = ::dlopen (ZORV_VST2_PATH, RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE (library, nullptr) << "the library was unmapped";
    if (library != nullptr)
        ::dlclose (library);

    // Whatever the output function is now, a thread can go through it.
    std::thread ([] { apache::thrift::GlobalOutput ("after closing"); }).join();
}

// Hosts load the VST2 and the VST3 side by side (a plug-in scan does): two copies of the
// plug-in's code share one Thrift library in the process. Each copy reports the failed
// connection attempts of its instances through Thrift, so when one copy is unloaded the
// other must still find Thrift's reporting working.
TEST (HostedFormats, UnloadingOneFormatLeavesTheOtherReportingFailedConnections)
{
    const PluginFile vst3 { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ZORV_VST3_PATH };
    const PluginFile vst2 { "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, ZORV_VST2_PATH };

    // Each instance makes its renderer client, which routes Thrift's output, once it has
    // connected. The renderer starts once the VST3 instance is set up (JUCE's VST3 host
    // cannot take a connected instance's parameter changes before) and stops once the VST2
    // instance is closed, so no renderer listens afterwards.
    auto remaining = load (vst3);
    ASSERT_NE (remaining, nullptr);
    {
        zorv::test::RendererPeer peer (zorv::test::hosted_renderer_options());
        ASSERT_TRUE (zorv::test::wait_until ([&] { return peer.connection_count() >= 1; }));
        auto unloaded = load (vst2);
        ASSERT_NE (unloaded, nullptr);
        ASSERT_TRUE (zorv::test::wait_until ([&] { return peer.connection_count() >= 2; }));
    }

    // Loading a state reconnects at once; each refused attempt goes through Thrift.
    juce::MemoryBlock state;
    remaining->getStateInformation (state);
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        remaining->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }
    EXPECT_EQ (remaining->getName(), "ZORV");
}

// Every load of the plug-in's code starts a log of its own; the crash reporter asks for the display only where the
// framework allows it, so a load writes no framework assertion there.
TEST (HostedCrashReporter, LoadingTheVst3WritesNoAssertionIntoTheLog)
{
    auto instance = load ({ "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ZORV_VST3_PATH });
    ASSERT_NE (instance, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // the plug-in's own messages run meanwhile

    const auto logs = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile ("Logs")
                          .findChildFiles (juce::File::findFiles, false, "ZORV*.log");
    ASSERT_FALSE (logs.isEmpty()); // the scan's load may have written one too
    for (const auto& file : logs)
    {
        const auto log = file.loadFileAsString();
        EXPECT_TRUE (log.contains ("Starting Log for ZORV")) << log;
        EXPECT_FALSE (log.contains ("JUCE Assertion failure")) << log;
    }
}
