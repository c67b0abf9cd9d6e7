#pragma once

namespace zorv::test
{
// The plug-in's parameters in their order; the processor's own test checks that order.
inline constexpr const char* all_parameter_ids[] = { "x",
                                                     "y",
                                                     "z",
                                                     "gain",
                                                     "LFE",
                                                     "volume_attenuation",
                                                     "presence_attenuation",
                                                     "use_automatic_height",
                                                     "use_polar_coordinates",
                                                     "azimuth",
                                                     "elevation",
                                                     "radius" };

// The ones that hold a number rather than a switch.
inline constexpr const char* number_parameter_ids[] = {
    "x", "y", "z", "gain", "LFE", "volume_attenuation", "presence_attenuation", "azimuth", "elevation", "radius"
};
} // namespace zorv::test
