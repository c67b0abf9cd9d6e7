#include "DSP/SourceParameters.h"

#include <cmath>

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
Parameter* find_parameter (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* parameter = dynamic_cast<Parameter*> (tree.getParameter (id));
    jassert (parameter != nullptr);
    return parameter;
}

// The value the parameter keeps when given this one: clamped and passed through its
// 0..1 form. Comparing anything else with its stored value never finds them equal.
float stored_form (const juce::AudioParameterFloat& parameter, float value)
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
}

void assign_if_changed (juce::AudioParameterFloat& parameter, float value)
{
    const auto stored = stored_form (parameter, value);
    if (! (stored == parameter.get())) // NaN on either side counts as a change
        parameter = value;
}

// Limited in double precision: a value far outside the range fits no float.
double within_range (const juce::AudioParameterFloat& parameter, double value)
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
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "use_automatic_height", 0 }, "Auto Z", true),
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "use_polar_coordinates", 0 }, "Polar", false),
        make_float_parameter ("azimuth", "Azimuth", { -180.0f, 180.0f }, 0.0f, two_decimals),
        make_float_parameter ("elevation", "Elevation", { 0.0f, 90.0f }, 90.0f, two_decimals),
        make_float_parameter ("radius", "Radius", { 0.0f, std::sqrt (2.0f) }, 1.0f, two_decimals));
    return layout;
}

SourceParameters::SourceParameters (juce::AudioProcessorValueTreeState& tree)
    : x (find_parameter<juce::AudioParameterFloat> (tree, "x")),
      y (find_parameter<juce::AudioParameterFloat> (tree, "y")),
      z (find_parameter<juce::AudioParameterFloat> (tree, "z")),
      gain (find_parameter<juce::AudioParameterFloat> (tree, "gain")),
      lfe (find_parameter<juce::AudioParameterFloat> (tree, "LFE")),
      volume_attenuation (find_parameter<juce::AudioParameterFloat> (tree, "volume_attenuation")),
      presence_attenuation (find_parameter<juce::AudioParameterFloat> (tree, "presence_attenuation")),
      use_automatic_height (find_parameter<juce::AudioParameterBool> (tree, "use_automatic_height")),
      use_polar_coordinates (find_parameter<juce::AudioParameterBool> (tree, "use_polar_coordinates")),
      azimuth (find_parameter<juce::AudioParameterFloat> (tree, "azimuth")),
      elevation (find_parameter<juce::AudioParameterFloat> (tree, "elevation")),
      radius (find_parameter<juce::AudioParameterFloat> (tree, "radius"))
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
    // A host records every notification as an edit. A parameter that already stands for
    // the stored value keeps its own: converted back (decibels, the automatic height's
    // grid) it would differ in the last bits.
    auto current = state;
    write_into (current, { x->get(), y->get(), z->get() });
    const auto& now = current.source;
    const auto& loaded = state.source;
    const auto load = [] (juce::AudioParameterFloat& parameter, double stands_for, double stored, double value)
    {
        if (! (stands_for == stored))
            assign_if_changed (parameter, static_cast<float> (within_range (parameter, value)));
    };
    load (*x, now.position.x, loaded.position.x, loaded.position.x);
    load (*y, now.position.z, loaded.position.z, -loaded.position.z);
    load (*z, now.position.y, loaded.position.y, loaded.position.y);
    load (*gain, now.gain, loaded.gain, linear_to_decibels (loaded.gain));
    load (*lfe, now.lfe, loaded.lfe, linear_to_decibels (loaded.lfe));
    load (*volume_attenuation, now.volume_attenuation, loaded.volume_attenuation, loaded.volume_attenuation);
    load (*presence_attenuation, now.presence_attenuation, loaded.presence_attenuation, loaded.presence_attenuation);
    set_switches (state.use_automatic_height, state.use_polar_coordinates);

    // A saved state carries no polar parameters. In Polar mode they place the source, so
    // ones that do not place it where it was saved would move it on the first tick.
    if (uses_polar_coordinates() && ! polar_parameters_match_position())
        set_polar_from_cartesian();
}

bool SourceParameters::polar_parameters_match_position() const
{
    const auto polar = position();
    return polar.x == x->get() && polar.y == y->get() && (uses_automatic_height() || polar.z == z->get());
}

void SourceParameters::set_switches (bool automatic_height, bool polar_coordinates)
{
    const auto set = [] (juce::AudioParameterBool& parameter, bool on)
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
