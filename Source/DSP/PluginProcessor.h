#pragma once

#include "DSP/ChannelTable.h"
#include "DSP/EditorDisplay.h"
#include "DSP/OwnSourceDrag.h"
#include "DSP/RendererLink.h"
#include "DSP/SavedState.h"
#include "DSP/SceneState.h"
#include "DSP/SourceParameters.h"
#include "UI/WarningAlerts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <string>

// One sound source of the renderer's scene: passes the track's audio through, describes
// its source with twelve automatable parameters and keeps the renderer's copy of it up to
// date on the shared 20 ms tick. The work is done by the pieces it owns: the scene state,
// the parameters, the renderer link and the saved state.
class ZorvanePlugAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int num_channels = ChannelTable::num_channels;

    ZorvanePlugAudioProcessor();
    ~ZorvanePlugAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    juce::int32 getAAXPluginIDForMainBusConfig (const juce::AudioChannelSet& mainInputLayout,
                                                const juce::AudioChannelSet& mainOutputLayout,
                                                bool idForAudioSuite) const override;

    // The pieces, for the editor, the scene view and tests.
    SceneState& scene_state() noexcept { return scene; }
    RendererLink& renderer_link() noexcept { return link; }
    SourceParameters& source_parameters() noexcept { return parameters; }
    // The open editor registers here for what changes outside the message thread.
    EditorDisplaySlot& editor_display() noexcept { return editor; }
    juce::AudioProcessorValueTreeState& get_parameters() noexcept { return parameter_tree; }

    // Thin forwards of the operations other code names on the processor.
    void network_tick() { link.network_tick(); }
    void connect_to_renderer() { link.connect_to_renderer(); }
    bool is_connected() const noexcept { return link.is_connected(); }
    bool is_channel_claimed() const noexcept { return link.is_channel_claimed(); }
    std::string get_status_text() const { return link.get_status_text(); }
    kx::model::zorvaneplug::Plugin_state copy_plugin_state() const { return scene.copy_plugin_state(); }
    std::map<int, kx::model::zorvane::Source> copy_remote_sources() const { return scene.copy_remote_sources(); }

    static void release_channel (int channel) { ChannelTable::release (channel); }
    static void use_channel (int channel) { ChannelTable::use (channel); }
    static int channel_use_count (int channel) { return ChannelTable::use_count (channel); }
    static std::string make_default_name (int channel) { return ChannelTable::make_default_name (channel); }
    // Every instance of the process adopts a non-empty address on its next tick; an empty
    // text clears the override.
    static void set_shared_renderer_ip (const std::string& ip);
    static std::string get_shared_renderer_ip();

    static kx::model::zorvaneplug::Plugin_state read_plugin_state (const void* data, int size)
    {
        return SavedState::read_plugin_state (data, size);
    }
    static juce::AudioProcessorValueTreeState::ParameterLayout create_parameter_layout()
    {
        return SourceParameters::create_layout();
    }

    // Where the save and load failures are shown, besides the line each writes into the log;
    // an alert window on the message thread, where there is a display, unless set.
    std::function<void (const juce::String& title, const juce::String& message)> warning_handler;
    // The alert windows of the instance; the editor closes them when it goes.
    WarningAlerts& warning_alerts() noexcept { return alerts; }

private:
    // Ticks every instance's renderer link every 20 ms. The renderer client has a 20 ms
    // timer of its own that polls the sockets: the network layer runs (and is tested)
    // without any processor, and its tick holds the client list's lock, under which a
    // processor's tick could not create or drop a client. Calls read on one poll run on
    // the next processor tick whichever timer fires first.
    class NetworkUpdateThread : public juce::Timer
    {
    public:
        NetworkUpdateThread();
        ~NetworkUpdateThread() override;
        void timerCallback() override;

        juce::ListenerList<ZorvanePlugAudioProcessor> instances;
    };

    void start_new_source();
    // `message` holds "RSN" where the reason goes.
    void report_failure (const juce::String& title, const juce::String& message, const std::exception& failure);
    void show_warning (const juce::String& title, const juce::String& message);

    EditorDisplaySlot editor;
    SceneState scene;
    juce::AudioProcessorValueTreeState parameter_tree;
    SourceParameters parameters { parameter_tree };
    OwnSourceDrag own_source_drag { scene, parameters };
    RendererLink link { scene, parameters, own_source_drag, editor };
    SavedState saved_state { scene, parameters };
    juce::SharedResourcePointer<NetworkUpdateThread> network_update_thread;
    // Last, so its windows go first: they must not outlive the instance.
    WarningAlerts alerts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorvanePlugAudioProcessor)
};
