#include "DSP/PluginProcessor.h"
#include "HeapPeak.h"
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

// Decodes frames and queues their calls as a master tick does, through the client's own
// dispatch; hands back the call each frame queued.
class Dispatcher
{
public:
    IncomingCall dispatch (std::vector<std::uint8_t>& frame)
    {
        kx::network::NetworkClientThread::dispatch_frame (
            processor, frame.data(), static_cast<std::uint32_t> (frame.size()));
        IncomingCall call;
        queue.try_dequeue (call);
        return call;
    }

private:
    IncomingCallQueue queue;
    kx::model::zorvane::ZorvanePluginProcessor processor { std::make_shared<kx::network::EnqueingPluginHandler> (
        &queue) };
};

// Decoding one frame and queueing its call, as a master tick does for each frame.
void BM_DispatchPostSourceStates256 (benchmark::State& state)
{
    Dispatcher dispatcher;
    auto frame = scene_frame();

    for (auto _ : state)
        benchmark::DoNotOptimize (dispatcher.dispatch (frame));
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (frame.size()));
}
BENCHMARK (BM_DispatchPostSourceStates256);

// The largest frame the framed transport takes (16384000 bytes after its length): the full
// scene, then as many one-byte default sources as fit. Each renderer decoded it whole.
std::vector<std::uint8_t> largest_scene_frame()
{
    constexpr std::size_t largest_body = 16384000;
    constexpr std::size_t count_at = 4 + 4 + 4 + 18 + 4 + 3 + 1; // length, version, name, id, field, type
    auto frame = scene_frame();
    const auto padding = largest_body + 4 - frame.size();
    // The default sources go between the scene and the arguments' end.
    frame.insert (frame.end() - 1, padding, std::uint8_t { 0 });

    const auto put_be32 = [&] (std::size_t at, std::size_t value)
    {
        for (int i = 0; i < 4; ++i)
            frame[at + static_cast<std::size_t> (i)] = static_cast<std::uint8_t> (value >> (24 - 8 * i));
    };
    put_be32 (0, largest_body);
    put_be32 (count_at, scene_size + padding);
    return frame;
}

// Counts what a call hands over, as the processor would take it.
struct SceneCounter : kx::model::zorvane::ZorvanePluginIf
{
    void post_error (const std::string&) override {}
    void post_set_source_channel_result (int32_t) override {}
    void post_source_states (const std::vector<Source>& sources) override { taken = sources.size(); }
    void apply_source_diff (const kx::model::zorvane::SourceDiff&) override {}
    void drag_begin (int32_t) override {}
    void source_dragged (int32_t, const kx::model::zorvane::Position&) override {}
    void drag_end (int32_t) override {}

    std::size_t taken = 0;
};

// Time and heap to decode and queue the largest frame: the heap peak counts what decoding
// adds to the frame's own bytes, which the client holds as it reads them.
void BM_DispatchLargestSceneFrame (benchmark::State& state)
{
    Dispatcher dispatcher;
    auto frame = largest_scene_frame();
    SceneCounter counter;
    std::size_t peak = 0;

    for (auto _ : state)
    {
        const auto before = zorv::bench::heap_in_use();
        zorv::bench::take_heap_peak();
        dispatcher.dispatch (frame) (&counter);
        peak = std::max (peak, zorv::bench::take_heap_peak() - before);
    }
    state.counters["frame_MB"] = static_cast<double> (frame.size()) / 1.0e6;
    state.counters["peak_heap_MB"] = static_cast<double> (peak) / 1.0e6;
    state.counters["sources_taken"] = static_cast<double> (counter.taken);
}
BENCHMARK (BM_DispatchLargestSceneFrame)->Unit (benchmark::kMillisecond);

// A full scene from its frame to the processor's scene, as one tick of the renderer link
// takes it: decoded, queued, then run on the processor.
void BM_TakeFullScene256 (benchmark::State& state)
{
    ZorvanePlugAudioProcessor plugin;
    Dispatcher dispatcher;
    auto frame = scene_frame();

    for (auto _ : state)
        dispatcher.dispatch (frame) (&plugin.renderer_link());
    state.counters["remote_sources"] = static_cast<double> (plugin.scene_state().copy_remote_sources().size());
}
BENCHMARK (BM_TakeFullScene256)->Unit (benchmark::kMicrosecond);
} // namespace
