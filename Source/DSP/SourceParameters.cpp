#include "DSP/SourceParameters.h"

#include <cmath>
#include <utility>

namespace
{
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

std::unique_ptr<FiniteFloatParameter> make_float_parameter (const char* id,
                                                            const char* name,
                                                            juce::NormalisableRange<float> range,
                                                            float default_value,
                                                            FiniteFloatParameter::ToText to_text)
{
    return std::make_unique<FiniteFloatParameter> (id, name, range, default_value, to_text);
}

template <typename Parameter>
Parameter* find_parameter (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* parameter = dynamic_cast<Parameter*> (tree.getParameter (id));
    jassert (parameter != nullptr);
    return parameter;
}

// The value the parameter keeps when given this one: clamped and passed through its
// 0..1 form. Comparing anything else with its stored value never finds them equal.
float stored_form (const FiniteFloatParameter& parameter, float value)
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
}

// Holding the value itself, or the form it would be stored in, is no change: the trip through
// 0..1 need not give back the value it started from. NaN on either side counts as a change.
void assign_if_changed (FiniteFloatParameter& parameter, float value)
{
    const auto held = parameter.get();
    if (! (held == value || held == stored_form (parameter, value)))
        parameter = value;
}

// Limited in double precision: a value far outside the range fits no float.
double within_range (const FiniteFloatParameter& parameter, double value)
{
    return juce::jlimit<double> (parameter.range.start, parameter.range.end, value);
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

void apply_automatic_height (kx::model::zorvane::Position& position)
{
    const auto x = requantise (position.x);
    const auto z = requantise (position.z);
    const auto distance = std::sqrt (x * x + z * z);
    position.x = x;
    position.y = distance < 1.0 ? 1.0 - distance : 0.0;
    position.z = z;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout SourceParameters::create_layout()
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
        std::make_unique<FiniteSwitchParameter> ("use_automatic_height", "Auto Z", true),
        std::make_unique<FiniteSwitchParameter> ("use_polar_coordinates", "Polar", false),
        make_float_parameter ("azimuth", "Azimuth", { -180.0f, 180.0f }, 0.0f, two_decimals),
        make_float_parameter ("elevation", "Elevation", { 0.0f, 90.0f }, 90.0f, two_decimals),
        make_float_parameter ("radius", "Radius", { 0.0f, std::sqrt (2.0f) }, 1.0f, two_decimals));
    return layout;
}

SourceParameters::SourceParameters (juce::AudioProcessorValueTreeState& tree)
    : x (find_parameter<FiniteFloatParameter> (tree, "x")),
      y (find_parameter<FiniteFloatParameter> (tree, "y")),
      z (find_parameter<FiniteFloatParameter> (tree, "z")),
      gain (find_parameter<FiniteFloatParameter> (tree, "gain")),
      lfe (find_parameter<FiniteFloatParameter> (tree, "LFE")),
      volume_attenuation (find_parameter<FiniteFloatParameter> (tree, "volume_attenuation")),
      presence_attenuation (find_parameter<FiniteFloatParameter> (tree, "presence_attenuation")),
      use_automatic_height (find_parameter<FiniteSwitchParameter> (tree, "use_automatic_height")),
      use_polar_coordinates (find_parameter<FiniteSwitchParameter> (tree, "use_polar_coordinates")),
      azimuth (find_parameter<FiniteFloatParameter> (tree, "azimuth")),
      elevation (find_parameter<FiniteFloatParameter> (tree, "elevation")),
      radius (find_parameter<FiniteFloatParameter> (tree, "radius"))
{
}

//==============================================================================
SourceParameters::Position SourceParameters::polar_position() const
{
    const auto el = elevation->get() * 3.1415927f / 180.0f;
    const auto az = azimuth->get() * 3.1415927f / 180.0f;
    const auto r = radius->get();
    return { std::cos (el) * r * std::sin (az), std::cos (el) * r * std::cos (az), std::sin (el) * r };
}

SourceParameters::Position SourceParameters::position() const
{
    if (! uses_polar_coordinates())
        return { x->get(), y->get(), z->get() };

    const auto polar = polar_position();
    return { stored_form (*x, polar.x), stored_form (*y, polar.y), stored_form (*z, polar.z) };
}

void SourceParameters::write_into (kx::model::zorvaneplug::Plugin_state& state, Position parameter_position) const
{
    auto& source = state.source;
    source.position.x = parameter_position.x;
    source.position.z = -parameter_position.y;
    if (uses_automatic_height())
        apply_automatic_height (source.position);
    else
        source.position.y = parameter_position.z;

    source.gain = decibels_to_gain (gain->get());
    source.lfe = decibels_to_gain (lfe->get());
    source.volume_attenuation = volume_attenuation->get();
    source.presence_attenuation = presence_attenuation->get();

    state.use_automatic_height = uses_automatic_height();
    state.use_polar_coordinates = uses_polar_coordinates();
}

void SourceParameters::follow_position (Position parameter_position, const kx::model::zorvane::Position& written)
{
    const auto polar = uses_polar_coordinates();
    if (polar)
    {
        assign_if_changed (*x, parameter_position.x);
        assign_if_changed (*y, parameter_position.y);
    }
    if (uses_automatic_height())
        assign_if_changed (*z, static_cast<float> (written.y));
    else if (polar)
        assign_if_changed (*z, parameter_position.z);
}

//==============================================================================
void SourceParameters::set_from_state (const kx::model::zorvaneplug::Plugin_state& state)
{
    // A host records every notification as an edit, and reads every parameter back after a
    // load. A parameter whose own value, written as saving writes it, gives the stored one
    // keeps that value: converted back (decibels, the automatic height's grid) it would
    // differ in the last bits. Any other takes the stored value, also where the current
    // mode ignores it, as a host reads it back.
    auto current = state;
    write_into (current, { x->get(), y->get(), z->get() });
    const auto& now = current.source;
    const auto& loaded = state.source;
    const auto load = [] (FiniteFloatParameter& parameter, double stands_for, double stored, double value)
    {
        if (! (stands_for == stored))
            assign_if_changed (parameter, static_cast<float> (within_range (parameter, value)));
    };
    load (*x, now.position.x, loaded.position.x, loaded.position.x);
    load (*y, now.position.z, loaded.position.z, -loaded.position.z);
    // With automatic height the written height comes from x and y, not from z: z is
    // compared as it stands.
    assign_if_changed (*z, static_cast<float> (within_range (*z, loaded.position.y)));
    load (*gain, now.gain, loaded.gain, linear_to_decibels (loaded.gain));
    load (*lfe, now.lfe, loaded.lfe, linear_to_decibels (loaded.lfe));
    load (*volume_attenuation, now.volume_attenuation, loaded.volume_attenuation, loaded.volume_attenuation);
    load (*presence_attenuation, now.presence_attenuation, loaded.presence_attenuation, loaded.presence_attenuation);
    set_switches (state.use_automatic_height, state.use_polar_coordinates);

    // A saved state carries no polar parameters. In Polar mode they place the source, so
    // ones that do not place it where it was saved would move it on the first tick; in the
    // other modes a host reads them back as the loaded position's.
    if (! polar_parameters_match_position())
        set_polar_from_cartesian();
}

void SourceParameters::set_from_own_state (const kx::model::zorvaneplug::Plugin_state& state, const Numbers& held)
{
    // After one restore a parameter may hold the stored form of its number rather than the
    // number: the same block again finds nothing to change.
    const auto parameters = number_parameters();
    for (std::size_t i = 0; i < parameters.size(); ++i)
        assign_if_changed (*parameters[i], held[i]);
    set_switches (state.use_automatic_height, state.use_polar_coordinates);
}

SourceParameters::Numbers SourceParameters::numbers() const
{
    Numbers values {};
    const auto parameters = number_parameters();
    for (std::size_t i = 0; i < parameters.size(); ++i)
        values[i] = parameters[i]->get();
    return values;
}

std::array<FiniteFloatParameter*, 10> SourceParameters::number_parameters() const
{
    return { x, y, z, gain, lfe, volume_attenuation, presence_attenuation, azimuth, elevation, radius };
}

bool SourceParameters::polar_parameters_match_position() const
{
    const auto polar = polar_position();
    return stored_form (*x, polar.x) == x->get() && stored_form (*y, polar.y) == y->get() &&
           (uses_automatic_height() || stored_form (*z, polar.z) == z->get());
}

void SourceParameters::set_switches (bool automatic_height, bool polar_coordinates)
{
    const auto set = [] (FiniteSwitchParameter& parameter, bool on)
    {
        if (parameter.get() != on)
            parameter = on;
    };
    set (*use_automatic_height, automatic_height);
    set (*use_polar_coordinates, polar_coordinates);
}

void SourceParameters::set_from_drag (const kx::model::zorvane::Position& scene_position)
{
    *x = static_cast<float> (scene_position.x);
    *y = static_cast<float> (-scene_position.z);
    if (! uses_automatic_height())
        *z = static_cast<float> (scene_position.y);
    set_polar_from_cartesian();
}

kx::model::zorvane::Position SourceParameters::within_ranges (const kx::model::zorvane::Position& scene_position) const
{
    // The parameter y is the scene's negative z.
    kx::model::zorvane::Position position;
    position.x = within_range (*x, scene_position.x);
    position.y = within_range (*z, scene_position.y);
    position.z = -within_range (*y, -scene_position.z);
    return position;
}

void SourceParameters::set_polar_from_cartesian()
{
    const auto px = x->get();
    const auto py = y->get();
    const auto pz = z->get();
    const auto length = std::sqrt (px * px + py * py + pz * pz);
    const auto r = length > 0.000001f ? length : 0.000001f;
    constexpr float degrees_per_radian = 57.295776f;
    assign_if_changed (*azimuth, std::atan2 (px, py) * degrees_per_radian);
    assign_if_changed (*elevation, std::asin (pz / r) * degrees_per_radian);
    assign_if_changed (*radius, r);
}

void SourceParameters::report_refused_values()
{
    juce::String refused;
    for (auto* parameter : number_parameters())
        if (parameter->take_refusal() && refused.isEmpty())
            refused = parameter->getName (64);
    for (auto* parameter : { use_automatic_height, use_polar_coordinates })
        if (parameter->take_refusal() && refused.isEmpty())
            refused = parameter->getName (64);

    // A damaged automation lane hands in the same value on every block: one line says it.
    if (refused.isEmpty() || std::exchange (reported_refused_values, true))
        return;
    juce::Logger::writeToLog ("The host set the parameter \"" + refused +
                              "\" to a value that is not a number; the parameter keeps its value.");
}

std::vector<juce::AudioProcessorParameter*> SourceParameters::drag_parameters() const
{
    return { x, y, z, azimuth, elevation, radius };
}

//==============================================================================
double SourceParameters::linear_to_decibels (double linear_gain)
{
    return linear_gain > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (linear_gain)) : -100.0;
}

double SourceParameters::decibels_to_gain (float level)
{
    return level > -100.0f ? static_cast<double> (std::pow (10.0f, level * 0.05f)) : 0.0;
}
