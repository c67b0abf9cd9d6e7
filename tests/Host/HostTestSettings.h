#pragma once

namespace zorv::test
{
// The loopback address that hosted instances find in their user settings; the plug-in's
// renderer port is fixed at 1528.
constexpr const char* hosted_renderer_address = "127.0.0.9";
constexpr int hosted_renderer_port = 1528;
} // namespace zorv::test
