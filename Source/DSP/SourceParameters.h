#pragma once

#include "DSP/FiniteFloatParameter.h"
#include "DSP/FiniteSwitchParameter.h"
#include "zorvaneplug_types.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

// The twelve automatable parameters of the own source and their conversion to and from
// the model: Cartesian or polar position, automatic height and decibels. Holds no state
// of its own beyond the cached parameter pointers; the parameter tree owns them.
class SourceParameters
{
public:
    // The parameter form of a position: x across, y in depth, z the height.
    struct Position
    {
        float x, y, z;
    };

    static juce::AudioProcessorValueTreeState::ParameterLayout create_layout();

    explicit SourceParameters (juce::AudioProcessorValueTreeState& tree);

    // Where the parameters put the source: the polar parameters turned Cartesian in Polar
    // mode, each value as its parameter would store it.
    Position position() const;

    // Writes the position (with automatic height when it is on), the levels and the two
    // switches into the state, as the renderer link sends them.
    void write_into (kx::model::zorvaneplug::Plugin_state& state, Position parameter_position) const;

    // Hands the position that write_into used back to the x, y and z parameters: the polar
    // result in Polar mode, and the computed height with Auto Z. Each parameter is assigned
    // at most once and only when its stored value changes.
    void follow_position (Position parameter_position, const kx::model::zorvane::Position& written);

    // The values of the ten number parameters, in layout order.
    using Numbers = std::array<float, 10>;
    Numbers numbers() const;

    // A loaded state: its source's position and levels, then its two switches. The polar
    // parameters are derived from the position unless they already place the source there.
    // Only values that change reach the host.
    void set_from_state (const kx::model::zorvaneplug::Plugin_state& state);
    // A state that these parameters wrote, with the numbers they held then: the state does
    // not carry every number (the polar ones, z under Auto Z, x, y and z in Polar mode), and a
    // host that restores the state reads them all back. Only values that change reach the host.
    void set_from_own_state (const kx::model::zorvaneplug::Plugin_state& state, const Numbers& held);

    // A drag of the own source to a scene position.
    void set_from_drag (const kx::model::zorvane::Position& scene_position);

    // The scene position that the x, y and z parameters can hold: each coordinate clamped
    // to its parameter's range. Finite positions only.
    kx::model::zorvane::Position within_ranges (const kx::model::zorvane::Position& scene_position) const;

    // The parameters a drag of the own source moves, in gesture order.
    std::vector<juce::AudioProcessorParameter*> drag_parameters() const;

    bool uses_automatic_height() const { return use_automatic_height->get(); }
    bool uses_polar_coordinates() const { return use_polar_coordinates->get(); }

    static double linear_to_decibels (double gain);
    static double decibels_to_gain (float decibels);

    // Writes one line into the log the first time a host set a parameter to a value that is
    // not a number (each parameter refused it). Message thread.
    void report_refused_values();

    FiniteFloatParameter* const x;
    FiniteFloatParameter* const y;
    FiniteFloatParameter* const z;
    FiniteFloatParameter* const gain;
    FiniteFloatParameter* const lfe;
    FiniteFloatParameter* const volume_attenuation;
    FiniteFloatParameter* const presence_attenuation;
    FiniteSwitchParameter* const use_automatic_height;
    FiniteSwitchParameter* const use_polar_coordinates;
    FiniteFloatParameter* const azimuth;
    FiniteFloatParameter* const elevation;
    FiniteFloatParameter* const radius;

private:
    std::array<FiniteFloatParameter*, 10> number_parameters() const;
    Position polar_position() const;
    void set_polar_from_cartesian();
    void set_switches (bool use_automatic_height, bool use_polar_coordinates);
    bool polar_parameters_match_position() const;

    bool reported_refused_values = false;
};
