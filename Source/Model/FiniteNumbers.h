#pragma once

#include "zorvane_types.h"

// Whether a record from outside carries only finite numbers. Nothing that feeds the
// parameters, the scene view or the next diff may be NaN or infinite.
namespace kx::model::zorvane
{
bool is_finite (const Position& position);

// Position, colour, levels and attenuations.
bool has_only_finite_numbers (const Source& source);
} // namespace kx::model::zorvane
