#pragma once

#include "DSP/ParameterGesture.h"
#include "Network/NetworkClientThread.h"
#include "UI/Scene/Scene_editor_handler.h"

#include "ZorvanePlugin.h"
#include "zorvaneplug_types.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// One sound source of the renderer's scene: passes the track's audio through, describes
// its source with twelve automatable parameters and keeps the renderer's copy of it up to
// date on the shared 20 ms tick.
class ZorvanePlugAudioProcessor : public juce::AudioProcessor,
                                  public kx::network::ZorvanePluginHandlerBase,
                                  public Scene_editor_handler,
                                  public kx::model::zorvane::ZorvanePluginIf
{
public:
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

    // Gives back one use of a channel taken by construction, a state load or the editor.
    void release_channel (int channel);
    // Counts one more use of a channel (state load, the editor's channel change).
    static void use_channel (int channel);
    // How many instances of this module use the channel; 0 outside 0 to 255.
    static int channel_use_count (int channel);

    // The renderer address that every instance of the process adopts on its next tick;
    // an empty text clears the override.
    static void set_shared_renderer_ip (const std::string& ip);
    static std::string get_shared_renderer_ip();

    // "01 " for channel 0: the channel counted from 1, at least two digits, a space,
    // then NUL bytes up to the 128-byte name field.
    static std::string make_default_name (int channel);

    // The renderer link: run every 20 ms on the message thread by the shared timer.
    void network_tick();
    void connect_to_renderer();

    // The renderer client's reports (message thread or its connect thread).
    void on_connected() override;
    void on_disconnected() override;
    void on_status (const std::string& text) override;

    // The renderer's calls, run by the tick when it drains the client's queue.
    void post_error (const std::string& message) override;
    void post_set_source_channel_result (int32_t result) override;
    void post_source_states (const std::vector<kx::model::zorvane::Source>& sources) override;
    void apply_source_diff (const kx::model::zorvane::SourceDiff& diff) override;
    void drag_begin (int32_t channel) override;
    void source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position) override;
    void drag_end (int32_t channel) override;

    // The scene view's access to the scene.
    void with_write_lock (const std::function<void()>& fn) override;
    void with_read_lock (const std::function<void()>& fn) override;
    void for_each_source (const std::function<bool (const kx::model::zorvane::Source&)>& fn) override;
    glm::mat4 get_transform() override;
    void begin_drag (kx::model::zorvane::Source* source, int pointer) override;
    void
    drag (kx::model::zorvane::Source* source, const kx::model::zorvane::Position& new_position, int pointer) override;
    int end_drag (int pointer) override;

    bool is_connected() const noexcept { return connected; }
    bool is_channel_claimed() const noexcept { return channel_claimed; }
    std::string get_status_text() const;
    std::map<int, kx::model::zorvane::Source> copy_remote_sources() const;

    // Reads one saved state block; the reader's exceptions pass through.
    static kx::model::zorvaneplug::Plugin_state read_plugin_state (const void* data, int size);

    // Where the save and load failures go; an alert window on the message thread unless set.
    std::function<void (const juce::String& title, const juce::String& message)> warning_handler;

    // A copy taken under the state lock, for readers outside the message thread.
    kx::model::zorvaneplug::Plugin_state copy_plugin_state() const;

    static juce::AudioProcessorValueTreeState::ParameterLayout create_parameter_layout();

    juce::AudioProcessorValueTreeState& get_parameters() noexcept { return parameters; }

protected:
    class NetworkUpdateThread : public juce::Timer
    {
    public:
        NetworkUpdateThread();
        ~NetworkUpdateThread() override;
        void timerCallback() override;

        juce::ListenerList<ZorvanePlugAudioProcessor> instances;
    };

    juce::ReadWriteLock state_lock;
    kx::model::zorvaneplug::Plugin_state plugin_state;
    kx::model::zorvane::Source last_sent_source;
    std::chrono::steady_clock::time_point last_network_tick {};
    std::map<int, kx::model::zorvane::Source> remote_sources;
    std::string status_text;
    std::shared_ptr<kx::network::NetworkClientThread> network_client;
    // Written by the connect thread's reports as well as on the message thread.
    std::atomic<bool> connected { false };
    std::atomic<bool> channel_claimed { false };

    juce::AudioProcessorValueTreeState parameters;

    juce::AudioParameterFloat* x_parameter = nullptr;
    juce::AudioParameterFloat* y_parameter = nullptr;
    juce::AudioParameterFloat* z_parameter = nullptr;
    juce::AudioParameterFloat* gain_parameter = nullptr;
    juce::AudioParameterFloat* lfe_parameter = nullptr;
    juce::AudioParameterFloat* volume_attenuation_parameter = nullptr;
    juce::AudioParameterFloat* presence_attenuation_parameter = nullptr;
    juce::AudioParameterBool* use_automatic_height_parameter = nullptr;
    juce::AudioParameterBool* use_polar_coordinates_parameter = nullptr;
    juce::AudioParameterFloat* azimuth_parameter = nullptr;
    juce::AudioParameterFloat* elevation_parameter = nullptr;
    juce::AudioParameterFloat* radius_parameter = nullptr;

    // The open change gesture of a drag of the own source, if any.
    std::optional<ParameterGesture> dragging;

    juce::SharedResourcePointer<NetworkUpdateThread> network_update_thread;

private:
    std::shared_ptr<kx::network::NetworkClientThread> copy_network_client() const;
    kx::model::zorvane::Source copy_own_source() const;
    int own_channel() const;
    void run_incoming_calls();
    void follow_shared_renderer_ip();
    struct ParameterPosition
    {
        float x, y, z;
    };

    void update_own_source_from_parameters();
    ParameterPosition polar_position() const;
    ParameterPosition position_parameters() const;
    void write_parameters_into (kx::model::zorvaneplug::Plugin_state& state, ParameterPosition position) const;
    static void apply_automatic_height (kx::model::zorvane::Position& position);
    void send_source_diff();
    void clear_pointer_tables();
    void set_parameters_from_source (const kx::model::zorvane::Source& source);
    void set_polar_parameters_from_cartesian();
    void show_warning (const juce::String& title, const juce::String& message);
    static double linear_to_decibels (double gain);
    static void set_switch (juce::AudioParameterBool& parameter, bool on);
    static bool name_was_given_automatically (const std::string& name);
    void claim_first_free_channel();
    void pick_random_colour();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorvanePlugAudioProcessor)
};
