#pragma once

#include "zorvane_types.h"

#include <cstdint>
#include <string>

// How one state of a Source travels as a SourceDiff and is applied on the other side.
// Positions inside the room, levels and attenuations travel as 16-bit integers, the
// colour as one packed 0x00RRGGBB integer. The renderer encodes and decodes by the
// same rules, so they must not change.
//
// The functions live beside the records they work on, so callers find them by
// argument-dependent lookup.
namespace kx::model::zorvane
{
// Every source's name is a fixed field of this many bytes: UTF-8 text padded with NULs.
constexpr std::size_t name_field_size = 128;

// The diff that turns old_state into new_state: only the fields that changed, with
// source_index set. size_estimate grows by a fixed amount per field included and is
// never reset here, so a diff without changes leaves it as it was.
SourceDiff compute_diff (const Source& old_state, const Source& new_state, int source_index, int& size_estimate);

// Writes every field whose flag is set in the diff into target; source_index is not read.
void apply_diff (Source& target, const SourceDiff& diff);

// Replaces the text of target's name field by text, cut to whole characters so that at
// least one NUL byte follows it.
void copy_name (Source& target, const std::string& text);

// Maps a 16-bit value back onto [lo, hi]; -32768 gives lo and 32767 gives hi exactly.
double dequantise (std::int16_t value, double lo, double hi);

// The 16-bit form of v over [lo, hi], truncated toward zero; values outside the range
// keep only the low 16 bits.
std::int16_t quantise (double value, double lo, double hi);

// 0x00RRGGBB, each component truncated from [0, 1] to 0..255.
std::int32_t pack_colour (const Colour& colour);
Colour unpack_colour (std::int32_t packed);
} // namespace kx::model::zorvane
