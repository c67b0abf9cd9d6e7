#pragma once

#include "Support/RendererPeer.h"
#include "Support/TestableProcessor.h"

namespace zorv::test
{
// A processor pointed at a peer before its first tick, driven by JUCE's message loop.
struct LinkedProcessor : TestableProcessor
{
    explicit LinkedProcessor (const RendererPeer& peer)
    {
        const juce::ScopedWriteLock lock (state_lock);
        plugin_state.end_point.host = peer.address();
        plugin_state.end_point.port = peer.port();
    }
};
} // namespace zorv::test
