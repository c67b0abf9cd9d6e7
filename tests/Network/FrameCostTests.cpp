// What frames can cost the plug-in: one scene list never decodes to more sources than the
// scene has channels, and the calls waiting for the processor's tick hold a bounded amount
// however fast the renderer sends.
#include "Network/CappedListProtocol.h"
#include "Network/NetworkClientThread.h"
#include "Network/NetworkTestSupport.h"
#include "Support/ModelValues.h"
#include "Support/RendererPeer.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thrift/transport/TSocket.h>

#include <sys/ioctl.h>

#include <thread>

namespace zorv::test
{
namespace
{
using kx::model::zorvane::Source;
using kx::model::zorvane::ZorvanePluginClient;
using kx::network::NetworkClientThread;

constexpr std::uint8_t t_struct = 12, t_list = 15, oneway = 4;

Bytes be32 (std::uint32_t v)
{
    return frame_header (v);
}

Source numbered_source (int index)
{
    return make_source (index % 256, "source " + std::to_string (index));
}

// A post_source_states frame whose list announces `announced` sources; `body` follows the
// list header as it stands (whole sources, or anything else).
Bytes scene_frame (std::uint32_t announced, const Bytes& body)
{
    const std::string method = "post_source_states";
    const auto message = concat ({ Bytes { 0x80, 0x01, 0x00, oneway },
                                   be32 (static_cast<std::uint32_t> (method.size())),
                                   Bytes (method.begin(), method.end()),
                                   be32 (0),
                                   Bytes { t_list, 0, 1, t_struct },
                                   be32 (announced),
                                   body });
    return concat ({ frame_header (static_cast<std::uint32_t> (message.size())), message });
}

Bytes encoded_sources (int count)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
    {
        const auto source = to_bytes (numbered_source (i));
        bytes.insert (bytes.end(), source.begin(), source.end());
    }
    return bytes;
}

struct Dispatched
{
    bool cut = false;
    std::vector<Source> sources;
};

Dispatched dispatch (Bytes frame)
{
    kx::network::IncomingCallQueue queue;
    kx::model::zorvane::ZorvanePluginProcessor processor (
        std::make_shared<kx::network::EnqueingPluginHandler> (&queue));
    Dispatched result;
    result.cut =
        NetworkClientThread::dispatch_frame (processor, frame.data(), static_cast<std::uint32_t> (frame.size()));

    RecordingPlugin plugin;
    kx::network::WaitingCall waiting;
    while (queue.try_dequeue (waiting))
        waiting.call (&plugin);
    EXPECT_EQ (plugin.calls.size(), 1u);
    result.sources = plugin.last_sources;
    return result;
}

struct ListCase
{
    const char* name;
    int count;
};

class SceneList : public testing::TestWithParam<ListCase>
{
};
} // namespace

TEST_P (SceneList, DecodesToAtMostAFullScene)
{
    const auto count = GetParam().count;
    const auto end_of_arguments = Bytes { 0 };
    const auto decoded = dispatch (
        scene_frame (static_cast<std::uint32_t> (count), concat ({ encoded_sources (count), end_of_arguments })));

    const auto kept = std::min (count, 256);
    EXPECT_EQ (decoded.cut, count > 256);
    ASSERT_EQ (decoded.sources.size(), static_cast<std::size_t> (kept));
    for (int i = 0; i < kept; ++i)
        EXPECT_EQ (decoded.sources[static_cast<std::size_t> (i)], numbered_source (i)) << i;
}

INSTANTIATE_TEST_SUITE_P (Lengths,
                          SceneList,
                          testing::Values (ListCase { "empty", 0 },
                                           ListCase { "a_few", 3 },
                                           ListCase { "a_full_scene", 256 },
                                           ListCase { "one_more", 257 },
                                           ListCase { "thousands", 5000 }),
                          [] (const testing::TestParamInfo<ListCase>& param_info)
                          { return std::string (param_info.param.name); });

// The list is cut where it is decoded: bytes after the 256th source are never read, so a
// frame costs no more than a full scene, whatever its length.
TEST (SceneList, NothingAfterTheCutIsRead)
{
    // 0xff is no type at all: read as a field, it would refuse the frame.
    const Bytes unreadable (1 << 20, 0xff);
    const auto decoded = dispatch (scene_frame (1 << 20, concat ({ encoded_sources (256), unreadable })));
    EXPECT_TRUE (decoded.cut);
    EXPECT_EQ (decoded.sources.size(), 256u);
    EXPECT_EQ (decoded.sources.back(), numbered_source (255));
}

//==============================================================================
class WaitingCalls : public ::testing::Test
{
protected:
    // A client that only runs when the test calls run(), connected to the peer.
    std::unique_ptr<NetworkClientThread> connect_by_hand()
    {
        auto client = std::make_unique<NetworkClientThread> (&listener, renderer.address(), renderer.port());
        client->enabled = false;
        client->run();
        EXPECT_TRUE (
            wait_until ([&] { return listener.log->contains ("connected") && renderer.connection_count() == 1; }));
        return client;
    }

    static int bytes_waiting_in (const NetworkClientThread& client)
    {
        int count = 0;
        ::ioctl (client.socket->getSocketFD(), FIONREAD, &count);
        return count;
    }

    RendererPeer renderer;
    RecordingListener listener;
};

namespace
{
// A whole scene whose names are as long as the decoder keeps them, the first one numbered:
// a frame whose call holds as much as a call can.
std::vector<Source> numbered_full_scene (int number)
{
    std::vector<Source> scene (256);
    for (int channel = 0; channel < 256; ++channel)
    {
        auto& source = scene[static_cast<std::size_t> (channel)];
        source.channel = channel;
        source.name = std::to_string (number) + " ";
        source.name.resize (kx::network::CappedListProtocol::max_string_length, 'x');
    }
    return scene;
}

// Writes down the number of each scene it is given, and nothing else of it.
struct SceneNumbers : kx::model::zorvane::ZorvanePluginIf
{
    void post_error (const std::string&) override {}
    void post_set_source_channel_result (int32_t) override {}
    void post_source_states (const std::vector<Source>& scene) override
    {
        const auto& name = scene.front().name;
        numbers.push_back (name.substr (0, name.find (' ')));
    }
    void apply_source_diff (const kx::model::zorvane::SourceDiff&) override {}
    void drag_begin (int32_t) override {}
    void source_dragged (int32_t, const kx::model::zorvane::Position&) override {}
    void drag_end (int32_t) override {}

    std::vector<std::string> numbers;
};
} // namespace

// While the calls waiting for the tick hold their budget, further frames stay in the socket
// (the renderer's sends wait); once the tick has run the calls, they come, all and in order.
TEST_F (WaitingCalls, HoldTheirBudgetAtMostAndTheRestWaitsInTheSocket)
{
    const auto client = connect_by_hand();
    // About 300 kB held per call: the budget fills after some fifty frames.
    constexpr int frame_count = 80;
    std::atomic<bool> all_sent { false };
    std::thread sender (
        [&]
        {
            bool sent = true;
            for (int i = 0; i < frame_count && sent; ++i)
                sent = renderer.post_source_states (numbered_full_scene (i));
            all_sent = sent;
        });

    const auto budget = NetworkClientThread::max_waiting_call_bytes;
    const auto largest_call =
        budget + 256 * (sizeof (Source) + kx::network::CappedListProtocol::max_string_length) + 1024;
    // A ceiling, not a speed: each tick decodes for a bounded time, and a sanitizer build on a
    // busy machine decodes a full scene slowly.
    ASSERT_TRUE (wait_until (
        [&]
        {
            client->run();
            return client->waiting_call_bytes >= budget;
        },
        60000));
    EXPECT_LE (client->waiting_call_bytes.load(), largest_call);

    // Full: a tick reads nothing more, though frames are waiting.
    ASSERT_TRUE (wait_until ([&] { return bytes_waiting_in (*client) > 0; }));
    const auto queued = client->incoming_calls.size_approx();
    client->run();
    EXPECT_EQ (client->incoming_calls.size_approx(), queued);
    EXPECT_LT (queued, static_cast<std::size_t> (frame_count));

    // Each drain by the tick lets the next frames in.
    SceneNumbers plugin;
    auto& received = plugin.numbers;
    const auto drain_and_run = [&]
    {
        kx::network::IncomingCall call;
        while (client->take_incoming_call (call, std::chrono::steady_clock::now() + std::chrono::seconds (1)))
            call (&plugin);
        client->run();
        EXPECT_LE (client->waiting_call_bytes.load(), largest_call);
        return received.size() == static_cast<std::size_t> (frame_count);
    };
    // Each tick decodes for a bounded time only, so this takes many ticks under a sanitizer.
    const bool finished = wait_until (drain_and_run, 60000);
    sender.join();

    ASSERT_TRUE (finished);
    EXPECT_TRUE (all_sent);
    ASSERT_EQ (received.size(), static_cast<std::size_t> (frame_count));
    for (int i = 0; i < frame_count; ++i)
        EXPECT_EQ (received[static_cast<std::size_t> (i)], std::to_string (i));
    EXPECT_FALSE (listener.log->contains ("disconnected"));
}
} // namespace zorv::test

namespace zorv::test
{
namespace
{
struct BudgetCase
{
    const char* name;
    // What the two calls before the marker hold, against the budget.
    long long beside_budget;
};

void PrintTo (const BudgetCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class WaitingCallBudget : public WaitingCalls, public testing::WithParamInterface<BudgetCase>
{
};
} // namespace

namespace
{
// Whole scenes whose waiting calls hold `total` bytes together: the decoder keeps no string
// longer than a line, so no single call comes near the budget.
std::vector<std::vector<Source>> scenes_holding (std::size_t total)
{
    const auto per_call = kx::network::EnqueingPluginHandler::work_item_bytes;
    const auto full_call = per_call + 256 * (sizeof (Source) + kx::network::CappedListProtocol::max_string_length);
    const auto scene_holding = [&] (std::size_t bytes)
    {
        std::vector<Source> scene (256);
        auto names = bytes - per_call - scene.size() * sizeof (Source);
        for (std::size_t channel = 0; channel < scene.size(); ++channel)
        {
            const auto length = names / (scene.size() - channel);
            scene[channel].channel = static_cast<int32_t> (channel);
            scene[channel].name.assign (length, 'n');
            names -= length;
        }
        return scene;
    };

    std::vector<std::vector<Source>> scenes;
    for (; total > 2 * full_call; total -= full_call)
        scenes.push_back (scene_holding (full_call));
    // The rest as two scenes of more than half a full one each.
    scenes.push_back (scene_holding (total / 2));
    scenes.push_back (scene_holding (total - total / 2));
    return scenes;
}
} // namespace

// Calls that hold just under, exactly or just over the budget, then a marker once they all
// wait: under the budget the marker is read at once; at or over it, its bytes stay in the socket
// however often the client's tick comes, until the processor's tick has run one of the calls,
// although the others still wait.
TEST_P (WaitingCallBudget, StopsReadingAtItAndGoesOnOnceACallHasRun)
{
    const auto client = connect_by_hand();
    const auto budget = static_cast<long long> (NetworkClientThread::max_waiting_call_bytes);
    const auto scenes = scenes_holding (static_cast<std::size_t> (budget + GetParam().beside_budget));

    Bytes frames;
    for (const auto& scene : scenes)
    {
        const auto frame = plugin_call_frame ([&] (ZorvanePluginClient& c) { c.post_source_states (scene); });
        frames.insert (frames.end(), frame.begin(), frame.end());
    }
    std::atomic<bool> sent { false };
    std::thread sender ([&] { sent = renderer.send_raw (frames); });
    const auto run_until_calls = [&] (std::size_t count)
    {
        return wait_until (
            [&]
            {
                client->run();
                return client->incoming_calls.size_approx() >= count;
            },
            20000);
    };
    const bool scenes_queued = run_until_calls (scenes.size());
    sender.join();
    ASSERT_TRUE (sent);
    ASSERT_TRUE (scenes_queued);

    const auto marker = plugin_call_frame ([&] (ZorvanePluginClient& c) { c.post_error ("marker"); });
    ASSERT_TRUE (renderer.send_raw (marker));
    if (GetParam().beside_budget < 0)
    {
        ASSERT_TRUE (run_until_calls (scenes.size() + 1));
    }
    else
    {
        ASSERT_TRUE (wait_until ([&] { return bytes_waiting_in (*client) == static_cast<int> (marker.size()); }));
        for (int tick = 0; tick < 20; ++tick)
        {
            client->run();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        EXPECT_EQ (bytes_waiting_in (*client), static_cast<int> (marker.size()));
        ASSERT_EQ (client->incoming_calls.size_approx(), scenes.size());

        kx::network::IncomingCall call;
        ASSERT_TRUE (client->take_incoming_call (call, std::chrono::steady_clock::now() + std::chrono::seconds (1)));
        call = nullptr;
        ASSERT_TRUE (run_until_calls (scenes.size()));
    }
    EXPECT_EQ (bytes_waiting_in (*client), 0);

    const auto calls = drain (*client);
    ASSERT_FALSE (calls.empty());
    EXPECT_EQ (calls.back(), "post_error marker");
    EXPECT_EQ (client->waiting_call_bytes.load(), 0u);
    EXPECT_FALSE (listener.log->contains ("disconnected"));
}

INSTANTIATE_TEST_SUITE_P (
    Boundaries,
    WaitingCallBudget,
    testing::Values (BudgetCase { "just_under", -1 }, BudgetCase { "at", 0 }, BudgetCase { "just_over", 1 }),
    [] (const testing::TestParamInfo<BudgetCase>& param_info) { return std::string (param_info.param.name); });

// The first bytes of a frame's header leave the socket at once: left there, a few bytes can
// keep the kernel's whole receive buffer charged and the renderer's sends stopped for good.
TEST_F (WaitingCalls, TakeEveryByteOffTheSocketWhileThereIsRoom)
{
    const auto client = connect_by_hand();
    const auto frame = plugin_call_frame ([] (ZorvanePluginClient& c) { c.post_error ("in two"); });
    for (const std::size_t cut : { std::size_t { 2 }, frame.size() - 1 })
    {
        ASSERT_TRUE (renderer.send_raw (Bytes (frame.begin(), frame.begin() + static_cast<long> (cut))));
        ASSERT_TRUE (wait_until ([&] { return bytes_waiting_in (*client) == static_cast<int> (cut); }));
        client->run();
        EXPECT_EQ (bytes_waiting_in (*client), 0);
        EXPECT_EQ (client->incoming_calls.size_approx(), 0u);
        ASSERT_TRUE (renderer.send_raw (Bytes (frame.begin() + static_cast<long> (cut), frame.end())));
        ASSERT_TRUE (wait_until (
            [&]
            {
                client->run();
                return client->incoming_calls.size_approx() == 1;
            }));
        EXPECT_EQ (drain (*client), std::vector<std::string> { "post_error in two" });
    }
}
} // namespace zorv::test
