#include "DSP/PluginProcessor.h"
#include "HeapPeak.h"
#include "Network/NetworkClientThread.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <utility>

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
        kx::network::WaitingCall waiting;
        queue.try_dequeue (waiting);
        return std::move (waiting.call);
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

namespace
{
constexpr std::size_t largest_frame_body = 16384000;

// A frame as long as the transport takes, of the message that `write` sends with a text of
// the given length.
std::vector<std::uint8_t> largest_frame_of (const std::function<void (apache::thrift::protocol::TProtocol&, const std::string&)>& write)
{
    const auto encode = [&] (const std::string& text)
    {
        auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        apache::thrift::protocol::TBinaryProtocol protocol (std::make_shared<apache::thrift::transport::TFramedTransport> (memory));
        write (protocol, text);
        protocol.getTransport()->flush();
        const auto bytes = memory->getBufferAsString();
        return std::vector<std::uint8_t> (bytes.begin(), bytes.end());
    };
    // The text fills what the rest of the message leaves; it is a line of words, as an error is.
    const auto rest = encode ({}).size() - 4;
    std::string text = "The renderer failed: ";
    while (text.size() < largest_frame_body - rest)
        text += "word ";
    text.resize (largest_frame_body - rest);
    return encode (text);
}

std::vector<std::uint8_t> largest_error_text_frame()
{
    return largest_frame_of (
        [] (apache::thrift::protocol::TProtocol& protocol, const std::string& text)
        {
            kx::model::zorvane::ZorvanePlugin_post_error_pargs args;
            args.message = &text;
            protocol.writeMessageBegin ("post_error", apache::thrift::protocol::T_ONEWAY, 0);
            args.write (&protocol);
            protocol.writeMessageEnd();
        });
}

// A call of no method the plug-in has, named by the whole frame: the processor's error quotes
// the name.
std::vector<std::uint8_t> largest_method_name_frame()
{
    return largest_frame_of (
        [] (apache::thrift::protocol::TProtocol& protocol, const std::string& name)
        {
            protocol.writeMessageBegin (name, apache::thrift::protocol::T_ONEWAY, 0);
            protocol.writeStructBegin ("args");
            protocol.writeFieldStop();
            protocol.writeStructEnd();
            protocol.writeMessageEnd();
        });
}

// One frame whose text reaches the status line, from its bytes to the editor's painted
// status line, as the renderer link takes it: decoded and queued, then run on the processor
// (or, for a call the processor rejects, reported as the lost connection's text). The heap
// peak counts what this adds to the frame's own bytes, which the client holds as it reads
// them; what stays afterwards is the retained heap. Ceilings: peak about the frame's size
// (the framed transport's copy of it), retained well under a megabyte.
void measure_text_frame (benchmark::State& state, std::vector<std::uint8_t> frame)
{
    ZorvanePlugAudioProcessor plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    auto& display = dynamic_cast<juce::AsyncUpdater&> (*editor);
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    Dispatcher dispatcher;

    const auto take = [&] (std::vector<std::uint8_t>& bytes)
    {
        try
        {
            if (auto call = dispatcher.dispatch (bytes))
                call (&plugin.renderer_link());
        }
        catch (const std::exception& e)
        {
            plugin.renderer_link().on_status (e.what());
        }
        display.handleUpdateNowIfNeeded();
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    };
    const auto show_other_status = [&]
    {
        plugin.renderer_link().on_status ("Connecting ...");
        display.handleUpdateNowIfNeeded();
    };
    // The caches a first status text fills (typefaces, glyphs) are no cost of the frame.
    take (frame);

    std::size_t peak = 0;
    std::ptrdiff_t retained = 0;
    for (auto _ : state)
    {
        // So that each frame's text is laid out anew.
        state.PauseTiming();
        show_other_status();
        state.ResumeTiming();
        const auto before = zorv::bench::heap_in_use();
        zorv::bench::take_heap_peak();
        take (frame);
        peak = std::max (peak, zorv::bench::take_heap_peak() - before);
        retained = std::max (retained,
                             static_cast<std::ptrdiff_t> (zorv::bench::heap_in_use()) - static_cast<std::ptrdiff_t> (before));
    }
    state.counters["frame_MB"] = static_cast<double> (frame.size()) / 1.0e6;
    state.counters["peak_heap_MB"] = static_cast<double> (peak) / 1.0e6;
    state.counters["retained_heap_kB"] = static_cast<double> (retained) / 1.0e3;
    state.counters["status_bytes"] = static_cast<double> (plugin.get_status_text().size());
    plugin.editorBeingDeleted (editor.get());
}

void BM_LargestErrorTextToTheStatusLine (benchmark::State& state)
{
    measure_text_frame (state, largest_error_text_frame());
}
BENCHMARK (BM_LargestErrorTextToTheStatusLine)->Unit (benchmark::kMillisecond);

void BM_LargestMethodNameToTheStatusLine (benchmark::State& state)
{
    measure_text_frame (state, largest_method_name_frame());
}
BENCHMARK (BM_LargestMethodNameToTheStatusLine)->Unit (benchmark::kMillisecond);
} // namespace
