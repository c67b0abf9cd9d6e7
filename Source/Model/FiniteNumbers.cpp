/*
 * Checks that a position, or every number of a source, is finite, so that NaN or infinity from
 * outside is refused before it is used.
 */
#include "Model/FiniteNumbers.h"

#include <cmath>

namespace kx::model::zorvane
{
bool is_finite (const Position& position)
{
    // std::isfinite is false for NaN as well as for either infinity.
    return std::isfinite (position.x) && std::isfinite (position.y) && std::isfinite (position.z);
}

bool has_only_finite_numbers (const Source& source)
{
    const auto& colour = source.colour;
    return is_finite (source.position) && std::isfinite (colour.red) && std::isfinite (colour.green) &&
           std::isfinite (colour.blue) && std::isfinite (source.gain) && std::isfinite (source.lfe) &&
           std::isfinite (source.volume_attenuation) && std::isfinite (source.presence_attenuation);
}
} // namespace kx::model::zorvane
