#pragma once

#include <unistd.h>

#include <string>

namespace zorv::test
{
// The loopback address that hosted instances find in their user settings; the plug-in's
// renderer port is fixed at 1528. Each test process has an address of its own, so that
// instances of tests running side by side never reach another test's renderer: every
// process id maps to a different address, none ending in .0 or .255.
inline std::string hosted_renderer_address()
{
    auto id = static_cast<unsigned> (::getpid());
    const auto last = 1u + id % 254u;
    id /= 254u;
    const auto third = id % 256u;
    id /= 256u;
    return "127." + std::to_string (2u + id) + "." + std::to_string (third) + "." + std::to_string (last);
}

constexpr int hosted_renderer_port = 1528;
} // namespace zorv::test
