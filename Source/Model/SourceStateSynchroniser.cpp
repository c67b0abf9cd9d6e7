/*
 * Turns two snapshots of a Source into a SourceDiff, and applies a diff back onto a Source.
 * compute_diff compares field by field, sets each changed field through its __set_ call and adds a
 * fixed byte count to the caller's estimate. apply_diff writes back just the fields whose __isset
 * flag is on. Levels and in-room positions pass through quantise and dequantise over the ranges
 * below, and the colour through pack_colour and unpack_colour, so encoder and decoder must share
 * these constants.
 */
#include "Model/SourceStateSynchroniser.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx::model::zorvane
{
namespace
{
// Encoding and decoding must use the same pair for a field, or the values come back shifted.
constexpr double position_lo = -1.0, position_hi = 1.0;
constexpr double gain_lo = 0.0, gain_hi = 1.0;
constexpr double lfe_lo = 0.0, lfe_hi = 4.0;
constexpr double volume_attenuation_lo = 0.0, volume_attenuation_hi = 5.0;
constexpr double presence_attenuation_lo = 0.0, presence_attenuation_hi = 2.0;

// The amounts added to the caller's size estimate per field included.
constexpr int size_of_short_field = 3;
constexpr int size_of_colour = 5;
constexpr int size_of_compact_position = 3;
// A full position costs far more than the compact form, which is used whenever all three axes lie
// within [-1, 1].
constexpr int size_of_full_position = 28;

// A NaN never equals anything, itself included, so it always counts as a change.
bool changed (double a, double b)
{
    return ! (a == b);
}

bool changed (const Position& a, const Position& b)
{
    return changed (a.x, b.x) || changed (a.y, b.y) || changed (a.z, b.z);
}

bool changed (const Colour& a, const Colour& b)
{
    return changed (a.red, b.red) || changed (a.green, b.green) || changed (a.blue, b.blue);
}

bool fits_compact_form (const Position& p)
{
    const auto inside = [] (double v) { return v >= position_lo && v <= position_hi; };
    return inside (p.x) && inside (p.y) && inside (p.z);
}

// Truncation toward zero; NaN and values beyond 32 bits give the hardware's
// "integer indefinite" (INT32_MIN) instead of undefined behaviour.
std::int32_t truncate_to_int32 (double v)
{
    constexpr double limit = 2147483648.0;
    // The -1.0 admits values just above -2147483649, which truncate toward zero into range:
    // -2147483648.5 becomes INT32_MIN through the ordinary cast.
    if (! (v > -limit - 1.0 && v < limit))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t> (v);
}

std::int16_t low_16_bits (std::int32_t v)
{
    // Going through unsigned keeps the wrap well defined: 70000 is 0x11170 and becomes 0x1170,
    // that is 4464.
    return static_cast<std::int16_t> (static_cast<std::uint16_t> (static_cast<std::uint32_t> (v) & 0xffffu));
}

// Sets the level through set() when it changed, quantised over [lo, hi].
template <typename Setter>
void add_level (double old_value, double new_value, double lo, double hi, int& size, Setter set)
{
    if (! changed (old_value, new_value))
        return;
    set (quantise (new_value, lo, hi));
    size += size_of_short_field;
}

void add_position (SourceDiff& diff, const Position& old_position, const Position& new_position, int& size)
{
    if (! changed (old_position, new_position))
        return;

    // The compact form cannot hold such an axis, so all three travel as doubles, unchanged ones
    // included.
    if (! fits_compact_form (new_position))
    {
        diff.__set_full_position (new_position);
        size += size_of_full_position;
        return;
    }

    // Only changed axes are set; apply_position leaves the unset ones as the receiver has them.
    CompactPosition compact;
    if (changed (old_position.x, new_position.x))
    {
        compact.__set_x (quantise (new_position.x, position_lo, position_hi));
        size += size_of_short_field;
    }
    if (changed (old_position.y, new_position.y))
    {
        compact.__set_y (quantise (new_position.y, position_lo, position_hi));
        size += size_of_short_field;
    }
    if (changed (old_position.z, new_position.z))
    {
        compact.__set_z (quantise (new_position.z, position_lo, position_hi));
        size += size_of_short_field;
    }
    diff.__set_position (compact);
    size += size_of_compact_position;
}

std::string text_before_first_nul (const std::string& field)
{
    // The field is padded with NULs and only the text before the first one travels, so a field
    // holding "Lead" sends 4 bytes.
    return field.substr (0, field.find ('\0'));
}

int encoded_length (juce::juce_wchar c)
{
    const auto code = static_cast<std::uint32_t> (c);
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}
// A full position wins over a compact one in the same diff.
void apply_position (Position& position, const SourceDiff& diff)
{
    if (diff.__isset.position)
    {
        const auto& compact = diff.position;
        if (compact.__isset.x)
            position.x = dequantise (compact.x, position_lo, position_hi);
        if (compact.__isset.y)
            position.y = dequantise (compact.y, position_lo, position_hi);
        if (compact.__isset.z)
            position.z = dequantise (compact.z, position_lo, position_hi);
    }
    if (diff.__isset.full_position)
    {
        position.x = diff.full_position.x;
        position.y = diff.full_position.y;
        position.z = diff.full_position.z;
    }
}
} // namespace

//==============================================================================
void copy_name (Source& target, const std::string& text)
{
    // The field's real length bounds every write, whatever size it arrived with.
    auto& field = target.name;
    jassert (field.size() == name_field_size);
    // Clearing first leaves every byte after the written text as NUL padding.
    std::fill (field.begin(), field.end(), '\0');
    // One byte is held back for the NUL, so at most 127 text bytes are written.
    auto budget = static_cast<int> (field.size()) - 1;
    juce::CharPointer_UTF8 source (text.c_str());
    juce::CharPointer_UTF8 output (&field[0]);
    for (auto c = source.getAndAdvance(); c != 0; c = source.getAndAdvance())
    {
        // The budget is charged before writing, so a character that does not fit is never written:
        // with 2 bytes left, a 3-byte character takes the budget to -1 and the loop stops.
        budget -= encoded_length (c);
        if (budget < 0)
            break;
        output.write (c);
    }
    output.writeNull();
}

void apply_diff (Source& target, const SourceDiff& diff)
{
    if (diff.__isset.name)
        copy_name (target, diff.name);
    apply_position (target.position, diff);
    if (diff.__isset.channel)
    {
        // A negative channel trips these assertions in debug builds, whether or not the diff
        // carries a channel.
        jassert (diff.channel >= 0);
        target.channel = diff.channel;
    }
    else
    {
        jassert (target.channel >= 0);
    }

    if (diff.__isset.colour)
    {
        const auto colour = unpack_colour (diff.colour);
        target.colour.red = colour.red;
        target.colour.green = colour.green;
        target.colour.blue = colour.blue;
    }

    if (diff.__isset.gain)
        target.gain = dequantise (diff.gain, gain_lo, gain_hi);
    if (diff.__isset.lfe)
        target.lfe = dequantise (diff.lfe, lfe_lo, lfe_hi);
    if (diff.__isset.volume_attenuation)
        target.volume_attenuation = dequantise (diff.volume_attenuation, volume_attenuation_lo, volume_attenuation_hi);
    if (diff.__isset.presence_attenuation)
        target.presence_attenuation =
            dequantise (diff.presence_attenuation, presence_attenuation_lo, presence_attenuation_hi);

    if (diff.__isset.direct_output_channel)
        target.direct_output_channel = diff.direct_output_channel;
}

//==============================================================================
namespace
{
std::int32_t component_byte (double c)
{
    // 0.5 maps to 127.5 and truncates to 127, and 1.0 gives 255; only the low byte is kept.
    return truncate_to_int32 (juce::jmap (c, 0.0, 1.0, 0.0, 255.0)) & 0xff;
}

double component_value (std::int32_t byte)
{
    // 127 comes back as about 0.498, so a colour does not survive the trip exactly.
    return juce::jmap (static_cast<double> (byte), 0.0, 255.0, 0.0, 1.0);
}
} // namespace

std::int16_t quantise (double value, double lo, double hi)
{
    // Over [-1, 1], -1 gives -32768 and 1 gives 32767, while 0 lands on -0.5, which truncates to
    // 0.
    return low_16_bits (truncate_to_int32 (juce::jmap (value, lo, hi, -32768.0, 32767.0)));
}

double dequantise (std::int16_t value, double lo, double hi)
{
    // 0 over [-1, 1] comes back as about 0.0000153, not 0, since the 16-bit range has no middle
    // value.
    return juce::jmap (static_cast<double> (value), -32768.0, 32767.0, lo, hi);
}

std::int32_t pack_colour (const Colour& colour)
{
    return (component_byte (colour.red) << 16) | (component_byte (colour.green) << 8) | component_byte (colour.blue);
}

Colour unpack_colour (std::int32_t packed)
{
    Colour colour;
    colour.red = component_value ((packed >> 16) & 0xff);
    colour.green = component_value ((packed >> 8) & 0xff);
    colour.blue = component_value (packed & 0xff);
    return colour;
}

//==============================================================================
SourceDiff compute_diff (const Source& old_state, const Source& new_state, int source_index, int& size_estimate)
{
    SourceDiff diff;
    // The index is cut to its low 16 bits, not range-checked.
    diff.source_index = low_16_bits (source_index);

    if (old_state.channel != new_state.channel)
    {
        diff.__set_channel (low_16_bits (new_state.channel));
        size_estimate += size_of_short_field;
    }

    // The whole fixed field is compared, padding included, so bytes after the first NUL count as a
    // change even when the text sent is the same.
    if (old_state.name != new_state.name)
    {
        diff.__set_name (text_before_first_nul (new_state.name));
        size_estimate += static_cast<int> (diff.name.size()) + 1;
    }

    add_position (diff, old_state.position, new_state.position, size_estimate);

    // The doubles are compared, so components that differ by less than one step of 255 can still
    // send the same packed value.
    if (changed (old_state.colour, new_state.colour))
    {
        diff.__set_colour (pack_colour (new_state.colour));
        size_estimate += size_of_colour;
    }

    add_level (
        old_state.gain, new_state.gain, gain_lo, gain_hi, size_estimate, [&] (std::int16_t v) { diff.__set_gain (v); });
    add_level (
        old_state.lfe, new_state.lfe, lfe_lo, lfe_hi, size_estimate, [&] (std::int16_t v) { diff.__set_lfe (v); });
    add_level (old_state.volume_attenuation,
               new_state.volume_attenuation,
               volume_attenuation_lo,
               volume_attenuation_hi,
               size_estimate,
               [&] (std::int16_t v) { diff.__set_volume_attenuation (v); });
    add_level (old_state.presence_attenuation,
               new_state.presence_attenuation,
               presence_attenuation_lo,
               presence_attenuation_hi,
               size_estimate,
               [&] (std::int16_t v) { diff.__set_presence_attenuation (v); });

    if (old_state.direct_output_channel != new_state.direct_output_channel)
    {
        diff.__set_direct_output_channel (low_16_bits (new_state.direct_output_channel));
        size_estimate += size_of_short_field;
    }

    return diff;
}
} // namespace kx::model::zorvane
