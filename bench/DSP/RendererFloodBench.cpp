// One instance's update tick facing a full budget of the renderer's calls: short error texts,
// diffs of other sources, drags of the own source, and short error texts of a connection that
// has gone, which are dropped rather than run (the most calls a budget holds). However much
// waits, a tick runs or drops calls for a bounded time and leaves the rest for the next one,
// so the host's own messages come through. Ceiling: the longest tick stays under
// tick_ceiling_ms of the thread's time (the time slice and one call); the benchmark reports an
// error when it does not.
#include "DSP/PluginProcessor.h"
#include "Network/NetworkClientThread.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using kx::model::zorvane::Source;
using kx::model::zorvane::ZorvanePluginClient;
using kx::network::NetworkClientThread;

constexpr double tick_ceiling_ms = 8.0;
constexpr int other_source_count = 200;

std::vector<std::uint8_t> call_frame (const std::function<void (ZorvanePluginClient&)>& call)
{
    auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    auto protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocol> (
        std::make_shared<apache::thrift::transport::TFramedTransport> (memory));
    ZorvanePluginClient client (protocol);
    call (client);
    const auto bytes = memory->getBufferAsString();
    return { bytes.begin(), bytes.end() };
}

double thread_cpu_ms()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) * 1000.0 + static_cast<double> (now.tv_nsec) / 1.0e6;
}

enum Flood
{
    short_errors,
    other_source_diffs,
    own_source_drags,
    short_errors_of_a_gone_connection,
};

// The frames that one round of the flood sends; the budget fills with their calls.
std::vector<std::vector<std::uint8_t>> round_of (Flood flood, int own_channel)
{
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < other_source_count; ++i)
    {
        if (flood == short_errors || flood == short_errors_of_a_gone_connection)
            frames.push_back (
                call_frame ([&] (ZorvanePluginClient& c) { c.post_error ("error " + std::to_string (i)); }));
        if (flood == other_source_diffs)
        {
            kx::model::zorvane::SourceDiff diff;
            diff.source_index = static_cast<std::int16_t> (i + 1);
            kx::model::zorvane::CompactPosition position;
            position.__set_x (static_cast<std::int16_t> (i * 100));
            diff.__set_position (position);
            frames.push_back (call_frame ([&] (ZorvanePluginClient& c) { c.apply_source_diff (diff); }));
        }
        if (flood == own_source_drags)
        {
            kx::model::zorvane::Position position;
            position.x = i / 400.0;
            position.y = 0.5;
            frames.push_back (call_frame ([&] (ZorvanePluginClient& c) { c.source_dragged (own_channel, position); }));
        }
    }
    return frames;
}

// A renderer on a loopback port that takes the plug-in's connection, reads whatever it sends
// and never answers.
class SilentRenderer
{
public:
    SilentRenderer()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), size) != 0 ||
            ::listen (listener, 4) != 0 || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &size) != 0)
            throw std::runtime_error ("no loopback port to listen on");
        port = ntohs (address.sin_port);
        reader = std::thread ([this] { read_until_stopped(); });
    }

    ~SilentRenderer()
    {
        stop = true;
        reader.join();
        ::close (listener);
    }

    int port = 0;

private:
    void read_until_stopped()
    {
        std::vector<pollfd> sockets { { listener, POLLIN, 0 } };
        char discarded[65536];
        while (! stop)
        {
            if (::poll (sockets.data(), sockets.size(), 50) <= 0)
                continue;
            if ((sockets[0].revents & POLLIN) != 0)
                sockets.push_back ({ ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0 });
            for (std::size_t i = 1; i < sockets.size(); ++i)
                if (sockets[i].fd >= 0 && (sockets[i].revents & (POLLIN | POLLHUP)) != 0 &&
                    ::recv (sockets[i].fd, discarded, sizeof (discarded), 0) <= 0)
                {
                    ::close (sockets[i].fd);
                    sockets[i].fd = -1;
                }
        }
        for (std::size_t i = 1; i < sockets.size(); ++i)
            if (sockets[i].fd >= 0)
                ::close (sockets[i].fd);
    }

    int listener = -1;
    std::atomic<bool> stop { false };
    std::thread reader;
};

// A processor connected to a renderer that never answers; after the connection no message
// loop runs, so the tick alone drives it.
struct FloodedProcessor : ZorvanePlugAudioProcessor
{
    FloodedProcessor()
    {
        kx::model::zorvaneplug::End_point silent;
        silent.host = "127.0.0.1";
        silent.port = renderer.port;
        scene_state().set_end_point (silent);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (! renderer_link().is_connected() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        renderer_link().post_set_source_channel_result (1);

        std::vector<Source> others;
        for (int channel = 1; channel <= other_source_count; ++channel)
        {
            Source source;
            source.channel = channel;
            source.name.resize (128, '\0');
            others.push_back (source);
        }
        renderer_link().post_source_states (others);
        network_tick();
    }

    NetworkClientThread& client() { return *renderer_link().copy_client(); }

    // Decodes frames through the connection's own processor, as the master tick does, until
    // the waiting calls hold their budget.
    std::size_t fill_budget (std::vector<std::vector<std::uint8_t>>& frames)
    {
        auto& dispatcher = *client().dispatch_processor;
        std::size_t calls = 0;
        while (client().waiting_call_bytes < NetworkClientThread::max_waiting_call_bytes)
            for (auto& frame : frames)
            {
                NetworkClientThread::dispatch_frame (
                    dispatcher, frame.data(), static_cast<std::uint32_t> (frame.size()));
                ++calls;
            }
        return calls;
    }

    SilentRenderer renderer;
};

void BM_TickFacingAFullBudget (benchmark::State& state)
{
    // The status texts' lines are not what is measured here.
    std::ostringstream discarded;
    auto* const standard_error = std::cerr.rdbuf (discarded.rdbuf());

    FloodedProcessor processor;
    if (! processor.renderer_link().is_connected())
    {
        std::cerr.rdbuf (standard_error);
        state.SkipWithError ("the link to the loopback renderer did not come up");
        return;
    }
    const auto flood = static_cast<Flood> (state.range (0));
    auto frames = round_of (flood, processor.scene_state().own_channel());
    if (flood == own_source_drags)
        processor.renderer_link().drag_begin (processor.scene_state().own_channel());
    // The link is replaced: the calls its connection brought are dropped, never run.
    if (flood == short_errors_of_a_gone_connection)
        processor.client().reconnect ("127.0.0.1", processor.renderer.port);

    double longest_ms = 0.0, longest_cpu_ms = 0.0, total_ms = 0.0;
    std::size_t ticks = 0, calls = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        calls += processor.fill_budget (frames);
        discarded.str ({});
        state.ResumeTiming();

        while (processor.client().incoming_calls.size_approx() > 0)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto start_cpu = thread_cpu_ms();
            processor.network_tick();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            longest_ms = std::max (longest_ms, took.count());
            longest_cpu_ms = std::max (longest_cpu_ms, thread_cpu_ms() - start_cpu);
            total_ms += took.count();
            ++ticks;
        }
    }
    std::cerr.rdbuf (standard_error);

    state.counters["longest_tick_ms"] = longest_ms;
    state.counters["longest_tick_cpu_ms"] = longest_cpu_ms;
    state.counters["mean_tick_ms"] = ticks > 0 ? total_ms / static_cast<double> (ticks) : 0.0;
    state.counters["ticks_per_budget"] = static_cast<double> (ticks) / static_cast<double> (state.iterations());
    state.counters["calls_per_budget"] = static_cast<double> (calls) / static_cast<double> (state.iterations());
    state.counters["ceiling_ms"] = tick_ceiling_ms;
    // On the tick's own thread's clock: a busy machine may hold the thread up for longer.
    if (longest_cpu_ms > tick_ceiling_ms)
        state.SkipWithError (("a tick ran " + std::to_string (longest_cpu_ms) + " ms, over its ceiling").c_str());
}
BENCHMARK (BM_TickFacingAFullBudget)
    ->ArgName ("flood")
    ->Arg (short_errors)
    ->Arg (other_source_diffs)
    ->Arg (own_source_drags)
    ->Arg (short_errors_of_a_gone_connection)
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond);
} // namespace
