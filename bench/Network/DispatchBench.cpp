#include "Network/NetworkClientThread.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <benchmark/benchmark.h>

namespace
{
using kx::model::zorvane::Source;
using kx::network::IncomingCall;
using kx::network::IncomingCallQueue;

constexpr int scene_size = 256;

// The renderer's full scene as one frame: every channel taken, names in their 128-byte field.
std::vector<std::uint8_t> scene_frame()
{
    std::vector<Source> sources (scene_size);
    for (int channel = 0; channel < scene_size; ++channel)
    {
        auto& source = sources[static_cast<std::size_t> (channel)];
        source.channel = channel;
        source.name = std::to_string (channel + 1) + " source";
        source.name.resize (128, '\0');
        source.position.x = channel / 256.0;
        source.position.y = 0.5;
        source.position.z = -channel / 256.0;
        source.colour.red = 0.25;
        source.gain = 0.8;
    }

    auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    auto protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocol> (
        std::make_shared<apache::thrift::transport::TFramedTransport> (memory));
    kx::model::zorvane::ZorvanePluginClient (protocol).post_source_states (sources);
    const auto bytes = memory->getBufferAsString();
    return std::vector<std::uint8_t> (bytes.begin(), bytes.end());
}

// Decoding one frame and queueing its call, as a master tick does for each frame.
void BM_DispatchPostSourceStates256 (benchmark::State& state)
{
    IncomingCallQueue queue;
    kx::model::zorvane::ZorvanePluginProcessor processor (
        std::make_shared<kx::network::EnqueingPluginHandler> (&queue));
    auto frame = scene_frame();
    IncomingCall call;

    for (auto _ : state)
    {
        kx::network::NetworkClientThread::dispatch_frame (
            processor, frame.data(), static_cast<std::uint32_t> (frame.size()));
        queue.try_dequeue (call);
        benchmark::DoNotOptimize (call);
    }
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (frame.size()));
}
BENCHMARK (BM_DispatchPostSourceStates256);
} // namespace
