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
} // namespace zorv::test
