/*
 * Small builders for Thrift model values that tests pass to the plug-in and the renderer peer,
 * filling a value's fields in one call.
 */
#pragma once

#include "zorvane_types.h"

#include <string>

namespace zorv::test
{
inline kx::model::zorvane::Position make_position (double x, double y, double z)
{
    kx::model::zorvane::Position position;
    position.x = x;
    position.y = y;
    position.z = z;
    return position;
}

inline kx::model::zorvane::Colour make_colour (double red, double green, double blue)
{
    kx::model::zorvane::Colour colour;
    colour.red = red;
    colour.green = green;
    colour.blue = blue;
    return colour;
}

// The name defaults to an empty string, so a source can be built from its channel alone.
inline kx::model::zorvane::Source make_source (int channel, const std::string& name = {})
{
    kx::model::zorvane::Source source;
    source.channel = channel;
    source.name = name;
    return source;
}
} // namespace zorv::test
