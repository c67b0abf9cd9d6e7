#include "DSP/SavedState.h"

#include "DSP/ChannelTable.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace
{
// What the editor's direct output selector offers: none (-1), or outputs 1 to 129.
constexpr int direct_output_lo = -1, direct_output_hi = 128;
// The spans the diff encodes the levels (linear) and attenuations over; the parameters of
// the same names span no more.
constexpr double gain_hi = 1.0, lfe_hi = 4.0, volume_attenuation_hi = 5.0, presence_attenuation_hi = 2.0;

template <typename Number>
std::string number_text (Number value)
{
    std::ostringstream text;
    text.imbue (std::locale::classic());
    text << value;
    return text.str();
}

void check_finite (const char* field, double value)
{
    if (! std::isfinite (value))
        throw std::invalid_argument (std::string (field) + " is " + number_text (value) + ", not a finite number");
}

template <typename Number>
void check_range (const char* field, Number value, Number lo, Number hi)
{
    if constexpr (std::is_floating_point_v<Number>)
        check_finite (field, value);
    if (value < lo || value > hi)
        throw std::invalid_argument (std::string (field) + " is " + number_text (value) + ", outside " +
                                     number_text (lo) + " to " + number_text (hi));
}
} // namespace

SavedState::SavedState (SceneState& scene_to_use, SourceParameters& parameters_to_use)
    : scene (scene_to_use), parameters (parameters_to_use)
{
}

void SavedState::save (juce::MemoryBlock& block) const
{
    // The renderer link converts the parameters only while connected; a project saved
    // offline must still keep what the parameters say.
    const auto held = parameters.numbers();
    bool parameters_written = false;
    const auto state = scene.copy_plugin_state_for_saving (parameters, parameters_written);
    if (parameters_written)
    {
        // A host that moved a parameter meanwhile gets no numbers back with this state.
        const std::lock_guard<std::mutex> lock (last_save_mutex);
        if (parameters.numbers() == held)
            last_save.emplace (state, held);
        else
            last_save.reset();
    }
    // Else a load is assigning the parameters and the state is the one it loads: what was
    // saved before still goes with its own numbers.

    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol (buffer);
    state.write (&protocol);
    const auto bytes = buffer->getBufferAsString();
    block.replaceAll (bytes.data(), bytes.size());
}

kx::model::zorvaneplug::Plugin_state SavedState::read_plugin_state (const void* data, int size)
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

void SavedState::check_values (const kx::model::zorvaneplug::Plugin_state& state)
{
    // Any other port the link could only retry in vain, every second.
    check_range ("end_point.port", state.end_point.port, 1, 65535);

    const auto& source = state.source;
    // A position outside the room is a real one (a drag, a polar radius above 1); a NaN
    // or an infinity would reach the host's parameters and every diff.
    check_finite ("source.position.x", source.position.x);
    check_finite ("source.position.y", source.position.y);
    check_finite ("source.position.z", source.position.z);
    // Claimed from the renderer and counted in the channel table as it stands.
    check_range ("source.channel", source.channel, 0, ChannelTable::num_channels - 1);
    // Sent as stored, packed into bytes.
    check_range ("source.colour.red", source.colour.red, 0.0, 1.0);
    check_range ("source.colour.green", source.colour.green, 0.0, 1.0);
    check_range ("source.colour.blue", source.colour.blue, 0.0, 1.0);
    // No build saved levels or attenuations outside what their parameters and the diff
    // span; the scene view sizes the own marker by the stored gain until the next
    // connected tick replaces it.
    check_range ("source.gain", source.gain, 0.0, gain_hi);
    check_range ("source.lfe", source.lfe, 0.0, lfe_hi);
    check_range ("source.volume_attenuation", source.volume_attenuation, 0.0, volume_attenuation_hi);
    check_range ("source.presence_attenuation", source.presence_attenuation, 0.0, presence_attenuation_hi);
    // Sent as stored, in 16 bits; the editor offers no more.
    check_range ("source.direct_output_channel", source.direct_output_channel, direct_output_lo, direct_output_hi);
}

void SavedState::load (const void* data, int size)
{
    // Read and checked before anything changes: a block that fails either leaves the
    // instance, its channel claim included, exactly as it was.
    auto state = read_plugin_state (data, size);
    check_values (state);

    // Loads one at a time: the parameters of one must not end up beside the state of another.
    const std::lock_guard<std::recursive_mutex> loading (load_mutex);
    const auto held = numbers_saved_with (state);
    const auto loaded = scene.load (std::move (state));

    // Each assignment calls the host at once (a VST2 host records automation there): never
    // under the state lock, which the message thread's tick waits for.
    struct Done
    {
        SceneState& scene;
        ~Done() { scene.parameters_loaded(); }
    } const done { scene };
    if (held.has_value())
        parameters.set_from_own_state (loaded, *held);
    else
        parameters.set_from_state (loaded);
}

std::optional<SourceParameters::Numbers>
SavedState::numbers_saved_with (const kx::model::zorvaneplug::Plugin_state& state) const
{
    const std::lock_guard<std::mutex> lock (last_save_mutex);
    if (! last_save.has_value())
        return std::nullopt;
    // What the parameters write; the rest of a state (name, channel, filter, renderer) may
    // have changed since without touching them.
    const auto& saved = last_save->first;
    const auto& a = saved.source;
    const auto& b = state.source;
    if (a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z &&
        a.gain == b.gain && a.lfe == b.lfe && a.volume_attenuation == b.volume_attenuation &&
        a.presence_attenuation == b.presence_attenuation && saved.use_automatic_height == state.use_automatic_height &&
        saved.use_polar_coordinates == state.use_polar_coordinates)
        return last_save->second;
    return std::nullopt;
}
