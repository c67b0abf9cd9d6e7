#include "DSP/PluginProcessor.h"

#include "Model/AppProperties.h"

#include <sentry_juce/sentry_juce.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace
{
// One table per loaded module: every instance of the process shares it. Host threads
// load states while the message thread creates instances, so all access is locked.
std::mutex channel_use_mutex;
int channel_use_counts[ZorvanePlugAudioProcessor::num_channels] {};

std::mutex shared_renderer_ip_mutex;
std::string shared_renderer_ip;

bool is_valid_channel (int channel)
{
    return channel >= 0 && channel < ZorvanePlugAudioProcessor::num_channels;
}

juce::String two_decimals (float value, int)
{
    return juce::String (static_cast<double> (value), 2);
}

juce::String decibels (float value, int)
{
    return juce::Decibels::toString (value, 1);
}

juce::NormalisableRange<float> make_decibel_range (float end, float centre)
{
    juce::NormalisableRange<float> range (-100.0f, end);
    range.setSkewForCentre (centre);
    return range;
}

std::unique_ptr<juce::AudioParameterFloat> make_float_parameter (const char* id,
                                                                 const char* name,
                                                                 juce::NormalisableRange<float> range,
                                                                 float default_value,
                                                                 juce::String (*to_text) (float, int))
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 0 },
        name,
        range,
        default_value,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (to_text));
}

template <typename Parameter>
Parameter* find_parameter (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    auto* parameter = dynamic_cast<Parameter*> (parameters.getParameter (id));
    jassert (parameter != nullptr);
    return parameter;
}
} // namespace

//==============================================================================
ZorvanePlugAudioProcessor::NetworkUpdateThread::NetworkUpdateThread()
{
    startTimer (20);
}

ZorvanePlugAudioProcessor::NetworkUpdateThread::~NetworkUpdateThread()
{
    stopTimer();
}

void ZorvanePlugAudioProcessor::NetworkUpdateThread::timerCallback()
{
    instances.call ([] (ZorvanePlugAudioProcessor& processor) { processor.network_tick(); });
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout ZorvanePlugAudioProcessor::create_parameter_layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (make_float_parameter ("x", "X", { -1.0f, 1.0f }, 0.0f, two_decimals),
                make_float_parameter ("y", "Y", { -1.0f, 1.0f }, 0.0f, two_decimals),
                make_float_parameter ("z", "Z", { 0.0f, 1.0f }, 0.0f, two_decimals),
                make_float_parameter ("gain", "Gain", make_decibel_range (0.0f, -12.0f), 0.0f, decibels),
                make_float_parameter ("LFE", "LFE", make_decibel_range (12.0f, -12.0f), -100.0f, decibels),
                make_float_parameter ("volume_attenuation", "Volume Attenuation", { 0.0f, 5.0f }, 0.0f, two_decimals),
                make_float_parameter ("presence_attenuation", "Presence Attenuation", { 0.0f, 2.0f }, 0.0f, two_decimals),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "use_automatic_height", 0 }, "Auto Z", true),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "use_polar_coordinates", 0 }, "Polar", false),
                make_float_parameter ("azimuth", "Azimuth", { -180.0f, 180.0f }, 0.0f, two_decimals),
                make_float_parameter ("elevation", "Elevation", { 0.0f, 90.0f }, 90.0f, two_decimals),
                make_float_parameter ("radius", "Radius", { 0.0f, std::sqrt (2.0f) }, 1.0f, two_decimals));
    return layout;
}

ZorvanePlugAudioProcessor::ZorvanePlugAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "STATE", create_parameter_layout())
{
    x_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "x");
    y_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "y");
    z_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "z");
    gain_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "gain");
    lfe_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "LFE");
    volume_attenuation_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "volume_attenuation");
    presence_attenuation_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "presence_attenuation");
    use_automatic_height_parameter = find_parameter<juce::AudioParameterBool> (parameters, "use_automatic_height");
    use_polar_coordinates_parameter = find_parameter<juce::AudioParameterBool> (parameters, "use_polar_coordinates");
    azimuth_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "azimuth");
    elevation_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "elevation");
    radius_parameter = find_parameter<juce::AudioParameterFloat> (parameters, "radius");

    claim_first_free_channel();
    plugin_state.source.name = make_default_name (plugin_state.source.channel);
    pick_random_colour();

    plugin_state.end_point.host = kx::AppProperties::getInstance()
                                      ->getUserSettings()
                                      ->getValue ("default_renderer_ip", "127.0.0.1")
                                      .toStdString();
    plugin_state.end_point.port = 1528;

    network_update_thread->instances.add (this);
}

ZorvanePlugAudioProcessor::~ZorvanePlugAudioProcessor()
{
    release_channel (plugin_state.source.channel);
    network_update_thread->instances.remove (this);
}

void ZorvanePlugAudioProcessor::claim_first_free_channel()
{
    const std::lock_guard<std::mutex> lock (channel_use_mutex);
    int channel = 0;
    for (int candidate = 0; candidate < num_channels; ++candidate)
    {
        if (channel_use_counts[candidate] == 0)
        {
            channel = candidate;
            break;
        }
    }
    // With every channel taken the instance shares channel 0; the renderer decides.
    ++channel_use_counts[channel];
    plugin_state.source.channel = channel;
}

void ZorvanePlugAudioProcessor::pick_random_colour()
{
    const auto hue = juce::Random::getSystemRandom().nextFloat();
    const juce::Colour colour (hue, 0.25f, 1.0f, static_cast<juce::uint8> (255));
    plugin_state.source.colour.red = static_cast<double> (colour.getRed() / 255.0f);
    plugin_state.source.colour.green = static_cast<double> (colour.getGreen() / 255.0f);
    plugin_state.source.colour.blue = static_cast<double> (colour.getBlue() / 255.0f);
}

std::string ZorvanePlugAudioProcessor::make_default_name (int channel)
{
    auto text = std::to_string (channel + 1);
    if (text.size() < 2)
        text.insert (0, "0");
    text += ' ';
    text.resize (name_field_size, '\0');
    return text;
}

//==============================================================================
void ZorvanePlugAudioProcessor::release_channel (int channel)
{
    if (! is_valid_channel (channel))
    {
        jassertfalse;
        return;
    }

    const std::lock_guard<std::mutex> lock (channel_use_mutex);
    jassert (channel_use_counts[channel] > 0);
    --channel_use_counts[channel];
}

void ZorvanePlugAudioProcessor::use_channel (int channel)
{
    if (! is_valid_channel (channel))
    {
        jassertfalse;
        return;
    }

    const std::lock_guard<std::mutex> lock (channel_use_mutex);
    ++channel_use_counts[channel];
}

int ZorvanePlugAudioProcessor::channel_use_count (int channel)
{
    if (! is_valid_channel (channel))
        return 0;

    const std::lock_guard<std::mutex> lock (channel_use_mutex);
    return channel_use_counts[channel];
}

void ZorvanePlugAudioProcessor::set_shared_renderer_ip (const std::string& ip)
{
    const std::lock_guard<std::mutex> lock (shared_renderer_ip_mutex);
    shared_renderer_ip = ip;
}

std::string ZorvanePlugAudioProcessor::get_shared_renderer_ip()
{
    const std::lock_guard<std::mutex> lock (shared_renderer_ip_mutex);
    return shared_renderer_ip;
}

kx::model::zorvaneplug::Plugin_state ZorvanePlugAudioProcessor::copy_plugin_state() const
{
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state;
}

void ZorvanePlugAudioProcessor::network_tick()
{
    // The renderer link is driven from here once the network client exists.
}

//==============================================================================
const juce::String ZorvanePlugAudioProcessor::getName() const
{
    return "ZORV";
}

void ZorvanePlugAudioProcessor::prepareToPlay (double, int) {}

void ZorvanePlugAudioProcessor::releaseResources() {}

void ZorvanePlugAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The renderer makes the sound; the track's audio passes through untouched.
    const auto num_samples = buffer.getNumSamples();
    const auto last_output = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (auto channel = getTotalNumInputChannels(); channel < last_output; ++channel)
        buffer.clear (channel, 0, num_samples);
}

double ZorvanePlugAudioProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::max();
}

bool ZorvanePlugAudioProcessor::acceptsMidi() const
{
    return false;
}

bool ZorvanePlugAudioProcessor::producesMidi() const
{
    return false;
}

bool ZorvanePlugAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* ZorvanePlugAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool ZorvanePlugAudioProcessor::hasEditor() const
{
    return true;
}

int ZorvanePlugAudioProcessor::getNumPrograms()
{
    return 1;
}

int ZorvanePlugAudioProcessor::getCurrentProgram()
{
    return 0;
}

void ZorvanePlugAudioProcessor::setCurrentProgram (int) {}

const juce::String ZorvanePlugAudioProcessor::getProgramName (int)
{
    return {};
}

void ZorvanePlugAudioProcessor::changeProgramName (int, const juce::String&) {}

void ZorvanePlugAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
    // The saved state is written once the state block format lands.
}

void ZorvanePlugAudioProcessor::setStateInformation (const void*, int)
{
    // The saved state is read once the state block format lands.
}

//==============================================================================
juce::int32 ZorvanePlugAudioProcessor::getAAXPluginIDForMainBusConfig (const juce::AudioChannelSet& mainInputLayout,
                                                                      const juce::AudioChannelSet& mainOutputLayout,
                                                                      bool idForAudioSuite) const
{
    jassert (mainInputLayout == mainOutputLayout);

    // The AAX stem-format numbering, mono and disabled sharing index 0.
    const juce::AudioChannelSet layouts[] = { juce::AudioChannelSet::disabled(),
                                              juce::AudioChannelSet::mono(),
                                              juce::AudioChannelSet::stereo(),
                                              juce::AudioChannelSet::createLCR(),
                                              juce::AudioChannelSet::createLCRS(),
                                              juce::AudioChannelSet::quadraphonic(),
                                              juce::AudioChannelSet::create5point0(),
                                              juce::AudioChannelSet::create5point1(),
                                              juce::AudioChannelSet::create6point0(),
                                              juce::AudioChannelSet::create6point1(),
                                              juce::AudioChannelSet::create7point0SDDS(),
                                              juce::AudioChannelSet::create7point1SDDS(),
                                              juce::AudioChannelSet::create7point0(),
                                              juce::AudioChannelSet::create7point1() };

    int index = 0;
    const auto* found = std::find (std::begin (layouts), std::end (layouts), mainInputLayout);
    if (found == std::end (layouts))
        jassertfalse;
    else
        index = juce::jmax (0, static_cast<int> (found - std::begin (layouts)) - 1);

    const juce::int32 base = idForAudioSuite ? 0x6A796161 /* 'jyaa' */ : 0x6A636161 /* 'jcaa' */;
    return base + index;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The crash reporter is ready before the first processor exists.
    if (auto* sentry = Sentry::getInstance())
        sentry->init (ZORV_CRASH_DSN, ZORV_CRASH_ORGANIZATION_SLUG, ZORV_CRASH_PROJECT_SLUG, false);

    return new ZorvanePlugAudioProcessor();
}
