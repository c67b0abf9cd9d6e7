#pragma once

#include "Support/RendererPeer.h"
#include "Support/TestableProcessor.h"

namespace zorv::test
{
// A processor pointed at a peer before its first tick, driven by JUCE's message loop.
struct LinkedProcessor : TestableProcessor
{
    explicit LinkedProcessor (const RendererPeer& peer) { use_renderer (peer.address(), peer.port()); }
};
} // namespace zorv::test
