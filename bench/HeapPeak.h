#pragma once

#include <cstddef>

// What the program holds through the global operator new, which the benchmark program
// replaces for this: the bytes held now, and the most it held since the last measurement.
namespace zorv::bench
{
std::size_t heap_in_use();

// The most heap_in_use was since the last call; starts the next measurement from now.
std::size_t take_heap_peak();
} // namespace zorv::bench
