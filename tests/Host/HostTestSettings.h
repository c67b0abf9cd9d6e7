#pragma once

#include <unistd.h>

#include <string>

namespace zorv::test
{
// The loopback address that hosted instances find in their user settings; the plug-in's
// renderer port is fixed at 1528. Each test process has an address of its own, so that
// instances of tests running side by side never reach another test's renderer.
inline std::string hosted_renderer_address()
{
    const auto pid = static_cast<unsigned> (::getpid());
    return "127.2." + std::to_string ((pid >> 8) & 0xffu) + "." + std::to_string ((pid & 0xffu) | 1u);
}

constexpr int hosted_renderer_port = 1528;
} // namespace zorv::test
