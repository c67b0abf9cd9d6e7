#pragma once

#include "zorvaneplug_types.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <map>
#include <string>

// One sound source of the renderer's scene: passes the track's audio through and
// describes its source with twelve automatable parameters.
class ZorvanePlugAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int num_channels = 256;
    static constexpr std::size_t name_field_size = 128;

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

    void network_tick();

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
    bool connected = false;
    bool channel_claimed = false;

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

    bool dragging = false;

    juce::SharedResourcePointer<NetworkUpdateThread> network_update_thread;

private:
    void claim_first_free_channel();
    void pick_random_colour();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorvanePlugAudioProcessor)
};
