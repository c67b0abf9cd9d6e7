#include "DSP/PluginProcessor.h"

#include "Model/AppProperties.h"
#include "Model/SourceStateSynchroniser.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <glm/gtc/matrix_transform.hpp>

#include <sentry_juce/sentry_juce.h>

#include <algorithm>
#include <iostream>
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
    layout.add (
        make_float_parameter ("x", "X", { -1.0f, 1.0f }, 0.0f, two_decimals),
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

    // Closes the connection and stops the client's threads; nothing more is sent.
    std::shared_ptr<kx::network::NetworkClientThread> client;
    {
        const juce::ScopedWriteLock lock (state_lock);
        client = std::move (network_client);
    }
    client.reset();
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
    text.resize (kx::model::zorvane::name_field_size, '\0');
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

std::string ZorvanePlugAudioProcessor::get_status_text() const
{
    const juce::ScopedReadLock lock (state_lock);
    return status_text;
}

std::map<int, kx::model::zorvane::Source> ZorvanePlugAudioProcessor::copy_remote_sources() const
{
    const juce::ScopedReadLock lock (state_lock);
    return remote_sources;
}

//==============================================================================
void ZorvanePlugAudioProcessor::network_tick()
{
    const auto now = std::chrono::steady_clock::now();
    if (connected)
    {
        if (now > last_network_tick)
        {
            run_incoming_calls();
            last_network_tick = now;
        }
    }
    else if (now - last_network_tick > std::chrono::seconds (1))
    {
        connect_to_renderer();
        last_network_tick = now;
    }

    follow_shared_renderer_ip();

    // A call run above may have dropped the connection.
    if (! connected)
        return;

    update_own_source_from_parameters();
    send_source_diff();
}

std::shared_ptr<kx::network::NetworkClientThread> ZorvanePlugAudioProcessor::copy_network_client() const
{
    // A state load on a host thread may create the client while the tick reads it.
    const juce::ScopedReadLock lock (state_lock);
    return network_client;
}

void ZorvanePlugAudioProcessor::run_incoming_calls()
{
    const auto client = copy_network_client();
    if (client == nullptr)
        return;

    kx::network::IncomingCall call;
    while (client->incoming_calls.try_dequeue (call))
        call (this);
}

void ZorvanePlugAudioProcessor::follow_shared_renderer_ip()
{
    const auto shared_ip = get_shared_renderer_ip();
    if (shared_ip.empty())
        return;

    {
        const juce::ScopedWriteLock lock (state_lock);
        if (shared_ip == plugin_state.end_point.host)
            return;
        plugin_state.end_point.host = shared_ip;
    }
    connect_to_renderer();
}

namespace
{
bool differs (float a, float b)
{
    return ! (a == b); // NaN on either side counts as a change
}

void assign_if_changed (juce::AudioParameterFloat& parameter, float value)
{
    if (differs (parameter.get(), value))
        parameter = value;
}

// The renderer's grid for automatic height: snaps a coordinate exactly as it does,
// each step rounded to single precision.
double requantise (double coordinate)
{
    constexpr float k = 1073741824.0f; // 2^30
    volatile float t = static_cast<float> (coordinate) * k;
    t = t + k;
    t = t - k;
    t = t + t;
    return static_cast<double> (t) / 2147483597.0;
}

double decibels_to_gain (float decibels)
{
    return decibels > -100.0f ? static_cast<double> (std::pow (10.0f, decibels * 0.05f)) : 0.0;
}
} // namespace

void ZorvanePlugAudioProcessor::update_own_source_from_parameters()
{
    const juce::ScopedWriteLock lock (state_lock);

    if (use_polar_coordinates_parameter->get())
    {
        const auto polar = polar_position();
        assign_if_changed (*x_parameter, polar.x);
        assign_if_changed (*y_parameter, polar.y);
        assign_if_changed (*z_parameter, polar.z);
    }

    write_parameters_into (plugin_state, { x_parameter->get(), y_parameter->get(), z_parameter->get() });

    if (use_automatic_height_parameter->get())
        *z_parameter = static_cast<float> (plugin_state.source.position.y);
}

ZorvanePlugAudioProcessor::ParameterPosition ZorvanePlugAudioProcessor::polar_position() const
{
    const auto elevation = elevation_parameter->get() * 3.1415927f / 180.0f;
    const auto azimuth = azimuth_parameter->get() * 3.1415927f / 180.0f;
    const auto radius = radius_parameter->get();
    return { std::cos (elevation) * radius * std::sin (azimuth),
             std::cos (elevation) * radius * std::cos (azimuth),
             std::sin (elevation) * radius };
}

ZorvanePlugAudioProcessor::ParameterPosition ZorvanePlugAudioProcessor::position_parameters() const
{
    if (! use_polar_coordinates_parameter->get())
        return { x_parameter->get(), y_parameter->get(), z_parameter->get() };

    // What the next connected tick will give the x, y and z parameters.
    const auto polar = polar_position();
    const auto limit = [] (const juce::AudioParameterFloat& parameter, float value)
    { return parameter.getNormalisableRange().snapToLegalValue (value); };
    return { limit (*x_parameter, polar.x), limit (*y_parameter, polar.y), limit (*z_parameter, polar.z) };
}

void ZorvanePlugAudioProcessor::write_parameters_into (kx::model::zorvaneplug::Plugin_state& state,
                                                       ParameterPosition parameter_position) const
{
    auto& source = state.source;
    source.position.x = parameter_position.x;
    source.position.z = -parameter_position.y;
    if (use_automatic_height_parameter->get())
        apply_automatic_height (source.position);
    else
        source.position.y = parameter_position.z;

    source.gain = decibels_to_gain (gain_parameter->get());
    source.lfe = decibels_to_gain (lfe_parameter->get());
    source.volume_attenuation = volume_attenuation_parameter->get();
    source.presence_attenuation = presence_attenuation_parameter->get();

    state.use_automatic_height = use_automatic_height_parameter->get();
    state.use_polar_coordinates = use_polar_coordinates_parameter->get();
}

void ZorvanePlugAudioProcessor::apply_automatic_height (kx::model::zorvane::Position& position)
{
    const auto x = requantise (position.x);
    const auto z = requantise (position.z);
    const auto distance = std::sqrt (x * x + z * z);
    position.x = x;
    position.y = distance < 1.0 ? 1.0 - distance : 0.0;
    position.z = z;
}

void ZorvanePlugAudioProcessor::send_source_diff()
{
    const juce::ScopedWriteLock lock (state_lock);

    // Until the renderer answers the claim, only a change of channel (a new claim) goes out.
    if (! channel_claimed && plugin_state.source.channel == last_sent_source.channel)
        return;

    int size_estimate = 0;
    const auto diff = compute_diff (last_sent_source, plugin_state.source, plugin_state.source.channel, size_estimate);
    if (size_estimate == 0)
        return;

    // A client without a connection drops the call; the renderer gets the whole state
    // again after the next connection anyway.
    if (network_client != nullptr)
        network_client->apply_source_diff (diff);
    last_sent_source = plugin_state.source;
}

void ZorvanePlugAudioProcessor::connect_to_renderer()
{
    std::string host;
    int port = 0;
    std::shared_ptr<kx::network::NetworkClientThread> client;
    {
        const juce::ScopedWriteLock lock (state_lock);
        host = plugin_state.end_point.host;
        port = plugin_state.end_point.port;
        client = network_client;
        last_sent_source = kx::model::zorvane::Source();
    }
    std::clog << "trying to re-connect to " << host << ":" << port << std::endl;

    // The client is made and told outside the state lock: its constructor joins the shared
    // network timer, whose tick may be waiting inside a report that needs the state lock.
    if (client == nullptr)
    {
        auto created = std::make_shared<kx::network::NetworkClientThread> (this, host, port);
        {
            const juce::ScopedWriteLock lock (state_lock);
            if (network_client == nullptr)
                network_client = created;
            client = network_client;
        }
        // A state load on a host thread may have made one first; the spare goes here,
        // outside the lock, as its destructor waits for its connect thread.
        if (client == created)
            client = nullptr;
    }
    if (client != nullptr)
        client->reconnect (host, port);

    on_status (juce::translate ("Connecting ...").toStdString());
}

//==============================================================================
void ZorvanePlugAudioProcessor::on_status (const std::string& text)
{
    std::cerr << text << std::endl;

    const juce::ScopedWriteLock lock (state_lock);
    status_text = text;
    if (juce::String (text) == juce::translate ("Channel already taken"))
        connected = false;
}

void ZorvanePlugAudioProcessor::on_connected()
{
    const juce::ScopedWriteLock lock (state_lock);
    last_sent_source = kx::model::zorvane::Source();
    connected = true;
}

void ZorvanePlugAudioProcessor::on_disconnected()
{
    const juce::ScopedWriteLock lock (state_lock);
    connected = false;
    channel_claimed = false;
    if (! remote_sources.empty())
        post_source_states ({});
    last_sent_source = kx::model::zorvane::Source();
}

void ZorvanePlugAudioProcessor::post_error (const std::string& message)
{
    on_status (message);
}

void ZorvanePlugAudioProcessor::post_set_source_channel_result (int32_t result)
{
    using kx::model::zorvane::Channel_claim_result;
    if (result == Channel_claim_result::SUCCESS_CHANNEL_CLAIMED)
    {
        channel_claimed = true;
        on_status (juce::translate ("Channel claimed").toStdString());
    }
    else if (result == Channel_claim_result::ERROR_CHANNEL_ALREADY_TAKEN)
    {
        const juce::ScopedWriteLock lock (state_lock);
        channel_claimed = false;
        on_status (juce::translate ("Channel already taken").toStdString());
        last_sent_source = kx::model::zorvane::Source();
    }
    else
    {
        on_status (juce::translate ("unknown result").toStdString());
    }
}

void ZorvanePlugAudioProcessor::post_source_states (const std::vector<kx::model::zorvane::Source>& sources)
{
    {
        const juce::ScopedWriteLock lock (state_lock);
        clear_pointer_tables();

        remote_sources.clear();
        for (const auto& source : sources)
        {
            if (source.channel == plugin_state.source.channel)
                continue;
            auto& entry = remote_sources[source.channel];
            entry = source;
            entry.name.resize (kx::model::zorvane::name_field_size, '\0');
        }
    }
    post_sources_reset_to_editors();
}

void ZorvanePlugAudioProcessor::clear_pointer_tables()
{
    // The remote sources are about to be replaced: nothing may point into them. A drag in
    // progress, also of the own source, ends with its drag_end.
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (hovered_sources[static_cast<size_t> (pointer)] != nullptr)
            remove_hovered (pointer);
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (selected_sources[static_cast<size_t> (pointer)] != nullptr)
            remove_selected (pointer);
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (dragged_sources[static_cast<size_t> (pointer)] != nullptr)
            end_drag (pointer);
}

void ZorvanePlugAudioProcessor::apply_source_diff (const kx::model::zorvane::SourceDiff& diff)
{
    // Another instance's change: it never moves a source to another channel.
    jassert (! diff.__isset.channel);

    auto change = diff;
    const juce::ScopedWriteLock lock (state_lock);
    const auto found = remote_sources.find (diff.source_index);
    if (found == remote_sources.end())
        return;

    auto& source = found->second;
    if (is_valid_channel (source.channel) && is_dragged (source.channel))
    {
        // Our own drag of this source wins over the renderer's echo of it.
        change.__isset.position = false;
        change.__isset.full_position = false;
    }

    if (change.__isset.position)
        post_source_to_editors (source);

    kx::model::zorvane::apply_diff (source, change);

    const auto& set = change.__isset;
    if (set.position || set.full_position || set.name || set.colour || set.gain)
        post_source_to_editors (source);
}

//==============================================================================
void ZorvanePlugAudioProcessor::with_write_lock (const std::function<void()>& fn)
{
    const juce::ScopedWriteLock lock (state_lock);
    fn();
}

void ZorvanePlugAudioProcessor::with_read_lock (const std::function<void()>& fn)
{
    const juce::ScopedReadLock lock (state_lock);
    fn();
}

void ZorvanePlugAudioProcessor::for_each_source (const std::function<bool (const kx::model::zorvane::Source&)>& fn)
{
    if (plugin_state.source.channel != -1 && ! fn (plugin_state.source))
        return;

    for (const auto& [channel, source] : remote_sources)
        if (channel != -1 && ! fn (source))
            return;
}

glm::mat4 ZorvanePlugAudioProcessor::get_transform()
{
    return glm::scale (glm::mat4 (1.0f), glm::vec3 (10.0f));
}

void ZorvanePlugAudioProcessor::begin_drag (kx::model::zorvane::Source* source, int pointer)
{
    Scene_editor_handler::begin_drag (source, pointer);
    jassert (source->channel != -1);

    if (source->channel == plugin_state.source.channel)
        drag_begin (source->channel);
    else if (auto client = network_client)
        client->drag_begin (source->channel);
}

void ZorvanePlugAudioProcessor::drag (kx::model::zorvane::Source*,
                                      const kx::model::zorvane::Position& new_position,
                                      int pointer)
{
    auto* dragged = dragged_source (pointer);
    jassert (dragged != nullptr);
    if (dragged == nullptr)
        return;
    jassert (dragged->channel != -1);

    // Moves another instance's source here at once; the renderer passes it on.
    dragged->position = new_position;
    if (dragged->channel == plugin_state.source.channel)
        source_dragged (dragged->channel, new_position);
    else if (auto client = network_client)
        client->source_dragged (dragged->channel, new_position);
}

int ZorvanePlugAudioProcessor::end_drag (int pointer)
{
    auto* dragged = dragged_source (pointer);
    jassert (dragged != nullptr);
    if (dragged == nullptr)
        return -1;
    jassert (dragged->channel != -1);

    if (dragged->channel == plugin_state.source.channel)
        drag_end (dragged->channel);
    else if (auto client = network_client)
        client->drag_end (dragged->channel);

    return Scene_editor_handler::end_drag (pointer);
}

//==============================================================================
void ZorvanePlugAudioProcessor::drag_begin (int32_t channel)
{
    // A renderer relays drags of the own source only; act on it regardless.
    jassert (channel == own_channel());
    if (! dragging)
        dragging.emplace (std::initializer_list<juce::AudioProcessorParameter*> {
            x_parameter, y_parameter, z_parameter, azimuth_parameter, elevation_parameter, radius_parameter });
}

void ZorvanePlugAudioProcessor::source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position)
{
    const auto old_state = copy_own_source();
    jassert (channel == old_state.channel);

    *x_parameter = static_cast<float> (new_position.x);
    *y_parameter = static_cast<float> (-new_position.z);
    if (! use_automatic_height_parameter->get())
        *z_parameter = static_cast<float> (new_position.y);
    set_polar_parameters_from_cartesian();

    kx::model::zorvane::Source new_state;
    {
        const juce::ScopedWriteLock lock (state_lock);
        plugin_state.source.position = new_position;
        new_state = plugin_state.source;
    }
    post_source_to_editors (old_state);
    post_source_to_editors (new_state);
}

void ZorvanePlugAudioProcessor::drag_end (int32_t channel)
{
    jassert (channel == own_channel());
    dragging.reset();
}

int ZorvanePlugAudioProcessor::own_channel() const
{
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state.source.channel;
}

kx::model::zorvane::Source ZorvanePlugAudioProcessor::copy_own_source() const
{
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state.source;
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

//==============================================================================
void ZorvanePlugAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        // The tick converts the parameters only while connected; a project saved offline
        // must still keep what the parameters say.
        auto state = copy_plugin_state();
        write_parameters_into (state, position_parameters());

        auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        apache::thrift::protocol::TBinaryProtocol protocol (buffer);
        state.write (&protocol);
        const auto block = buffer->getBufferAsString();
        destData.replaceAll (block.data(), block.size());
    }
    catch (const std::exception& e)
    {
        show_warning (TRANS ("Failed to save Plugin State"),
                      TRANS ("Failed to save Plugin State, reason:\n RSN").replace ("RSN", e.what()));
    }
}

kx::model::zorvaneplug::Plugin_state ZorvanePlugAudioProcessor::read_plugin_state (const void* data, int size)
{
    // Observes the host's bytes without copying them.
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer> (
        static_cast<std::uint8_t*> (const_cast<void*> (data)),
        static_cast<std::uint32_t> (juce::jmax (0, size)),
        apache::thrift::transport::TMemoryBuffer::OBSERVE);
    // Without a limit a damaged length field makes the reader allocate up to 2 GiB before
    // it notices that the block ended. No string or list of a state comes near 1 MiB, and
    // a block cut short still fails with the reader's own end-of-data text.
    const auto limit = juce::jmax (1 << 20, size);
    apache::thrift::protocol::TBinaryProtocol protocol (buffer, limit, limit, false, true);
    kx::model::zorvaneplug::Plugin_state state;
    state.read (&protocol);
    return state;
}

void ZorvanePlugAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        // Read before anything changes: a block that fails to read leaves the instance,
        // its channel claim included, exactly as it was.
        auto state = read_plugin_state (data, sizeInBytes);

        const juce::ScopedWriteLock lock (state_lock);
        release_channel (plugin_state.source.channel);
        plugin_state = std::move (state);
        use_channel (plugin_state.source.channel);
        plugin_state.source.name.resize (kx::model::zorvane::name_field_size, '\0');
        set_parameters_from_source (plugin_state.source);
        set_switch (*use_automatic_height_parameter, plugin_state.use_automatic_height);
        set_switch (*use_polar_coordinates_parameter, plugin_state.use_polar_coordinates);
        last_sent_source = kx::model::zorvane::Source();
    }
    catch (const std::exception& e)
    {
        show_warning (TRANS ("Failed to load Plugin State"),
                      TRANS ("Failed to load Plugin State, reson:\n RSN").replace ("RSN", e.what()));
        return;
    }

    connect_to_renderer();
}

void ZorvanePlugAudioProcessor::set_parameters_from_source (const kx::model::zorvane::Source& source)
{
    *x_parameter = static_cast<float> (source.position.x);
    *y_parameter = static_cast<float> (-source.position.z);
    *z_parameter = static_cast<float> (source.position.y);
    *gain_parameter = static_cast<float> (linear_to_decibels (source.gain));
    *lfe_parameter = static_cast<float> (linear_to_decibels (source.lfe));
    *volume_attenuation_parameter = static_cast<float> (source.volume_attenuation);
    *presence_attenuation_parameter = static_cast<float> (source.presence_attenuation);

    // The block carries no polar parameters: derive them from the stored position, or a
    // project saved in Polar mode would move its source on the first tick after loading.
    set_polar_parameters_from_cartesian();
}

void ZorvanePlugAudioProcessor::set_polar_parameters_from_cartesian()
{
    const auto x = x_parameter->get();
    const auto y = y_parameter->get();
    const auto z = z_parameter->get();
    const auto length = std::sqrt (x * x + y * y + z * z);
    const auto radius = length > 0.000001f ? length : 0.000001f;
    constexpr float degrees_per_radian = 57.295776f;
    *azimuth_parameter = std::atan2 (x, y) * degrees_per_radian;
    *elevation_parameter = std::asin (z / radius) * degrees_per_radian;
    *radius_parameter = radius;
}

double ZorvanePlugAudioProcessor::linear_to_decibels (double gain)
{
    return gain > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (gain)) : -100.0;
}

void ZorvanePlugAudioProcessor::set_switch (juce::AudioParameterBool& parameter, bool on)
{
    if (parameter.get() != on)
        parameter = on;
}

void ZorvanePlugAudioProcessor::show_warning (const juce::String& title, const juce::String& message)
{
    if (warning_handler)
    {
        warning_handler (title, message);
        return;
    }

    // Hosts save and load on threads of their own; the alert belongs on the message thread.
    juce::MessageManager::callAsync (
        [title, message]
        { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message); });
}

//==============================================================================
bool ZorvanePlugAudioProcessor::name_was_given_automatically (const std::string& name)
{
    // Default names and names taken from a track end in a space; typed names do not.
    if (name.empty())
        return true;
    const auto text_end = name.find ('\0');
    const auto text = name.substr (0, text_end);
    return ! text.empty() && text.back() == ' ';
}

void ZorvanePlugAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedWriteLock lock (state_lock);

    if (properties.name.isNotEmpty() && name_was_given_automatically (plugin_state.source.name))
    {
        kx::model::zorvane::SourceDiff diff;
        diff.__set_name ((properties.name.replace ("ZORV/", "") + " ").toStdString());
        apply_diff (plugin_state.source, diff);
    }

    if (properties.colour.getARGB() != 0)
    {
        plugin_state.source.colour.red = static_cast<double> (properties.colour.getRed() / 255.0f);
        plugin_state.source.colour.green = static_cast<double> (properties.colour.getGreen() / 255.0f);
        plugin_state.source.colour.blue = static_cast<double> (properties.colour.getBlue() / 255.0f);
    }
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
        sentry->init (ZORV_CRASH_DSN,
                      ZORV_CRASH_ORGANIZATION_SLUG,
                      ZORV_CRASH_PROJECT_SLUG,
                      false,
                      kx::AppProperties::make_options());

    return new ZorvanePlugAudioProcessor();
}
