#include "DSP/SavedState.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

SavedState::SavedState (SceneState& scene_to_use, SourceParameters& parameters_to_use)
    : scene (scene_to_use), parameters (parameters_to_use)
{
}

void SavedState::save (juce::MemoryBlock& block) const
{
    // The renderer link converts the parameters only while connected; a project saved
    // offline must still keep what the parameters say.
    auto state = scene.copy_plugin_state();
    parameters.write_into (state, parameters.position());

    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol (buffer);
    state.write (&protocol);
    const auto bytes = buffer->getBufferAsString();
    block.replaceAll (bytes.data(), bytes.size());
}

kx::model::zorvaneplug::Plugin_state SavedState::read_plugin_state (const void* data, int size)
{
    // Observes the host's bytes without copying them.
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer> (
        static_cast<std::uint8_t*> (const_cast<void*> (data)),
        static_cast<std::uint32_t> (juce::jmax (0, size)),
        apache::thrift::transport::TMemoryBuffer::OBSERVE);
    // Without a limit a damaged length field makes the reader allocate up to 2 GiB before
    // it notices that the block ended. No string or list of a state comes near 1 MiB, and
    // a block cut short still fails with the reader's own end-of-data text.
    const auto limit = juce::jmax (1 << 20, size);
    apache::thrift::protocol::TBinaryProtocol protocol (buffer, limit, limit, false, true);
    kx::model::zorvaneplug::Plugin_state state;
    state.read (&protocol);
    return state;
}

void SavedState::load (const void* data, int size)
{
    // Read before anything changes: a block that fails to read leaves the instance,
    // its channel claim included, exactly as it was.
    auto state = read_plugin_state (data, size);

    const auto lock = scene.write_scope();
    const auto loaded = scene.load (std::move (state));
    parameters.set_from_state (loaded);
}
