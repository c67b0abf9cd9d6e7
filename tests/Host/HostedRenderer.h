#pragma once

#include "HostTestSettings.h"
#include "Support/RendererPeer.h"
#include "WaitUntil.h"

namespace zorv::test
{
// A renderer on the address that hosted instances find in their settings; it answers every
// channel claim.
inline RendererPeer::Options hosted_renderer_options()
{
    RendererPeer::Options options;
    options.address = hosted_renderer_address();
    options.port = hosted_renderer_port;
    options.claim_answer = 1;
    return options;
}

// Whether the renderer has a diff from the given connection: the tick that sent it had
// converted the parameters first.
inline bool diff_arrived_on (const RendererPeer& peer, int connection)
{
    for (const auto& call : peer.calls())
        if (call.connection == connection && call.method == "apply_source_diff")
            return true;
    return false;
}

// The ways the parameters can place the source, as the normalised values of "Auto Z" and
// "Polar".
struct PositionMode
{
    const char* what;
    float automatic_height, polar;
};

inline constexpr PositionMode position_modes[] = { { "automatic height", 1.0f, 0.0f },
                                                   { "own height", 0.0f, 0.0f },
                                                   { "polar", 0.0f, 1.0f },
                                                   { "polar with automatic height", 1.0f, 1.0f } };
} // namespace zorv::test
