// A renderer that sends as fast as the socket takes it, through a loopback renderer into a
// processor's own link: the host's message loop keeps answering, the renderer's sends keep
// moving, the plug-in notices the close that ends the flood and connects again, and the next
// connection's calls run at once, none of the flood's.
#include "Support/GestureCounter.h"
#include "Support/LinkedProcessor.h"
#include "Support/MessageLoopProbe.h"
#include "Support/ModelValues.h"
#include "Support/RendererPeer.h"
#include "Support/StderrCapture.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thrift/transport/TSocket.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using kx::model::zorvane::ZorvanePluginClient;
using zorv::test::Bytes;
using zorv::test::make_position;
using zorv::test::run_message_loop_until;

namespace
{
constexpr int connect_wait_ms = 10000;
constexpr auto flood_time = std::chrono::seconds (2);
// Ceilings, not speed targets: without bounds on a tick's work the host stopped answering
// for 2 to 60 seconds.
constexpr auto longest_unanswered = std::chrono::milliseconds (1000);
constexpr int catch_up_ms = 120000;

constexpr int other_source_count = 200;

Bytes join (const std::vector<Bytes>& frames)
{
    Bytes bytes;
    for (const auto& frame : frames)
        bytes.insert (bytes.end(), frame.begin(), frame.end());
    return bytes;
}

Bytes call_frame (const std::function<void (ZorvanePluginClient&)>& call)
{
    return zorv::test::plugin_call_frame (call);
}

std::vector<int> other_channels (int own)
{
    std::vector<int> channels;
    for (int channel = 0; static_cast<int> (channels.size()) < other_source_count; ++channel)
        if (channel != own)
            channels.push_back (channel);
    return channels;
}

Bytes diff_frame (int channel, double x, const std::string& name = {})
{
    SourceDiff diff;
    diff.source_index = static_cast<std::int16_t> (channel);
    kx::model::zorvane::CompactPosition position;
    position.__set_x (static_cast<std::int16_t> (x * 32767));
    diff.__set_position (position);
    if (! name.empty())
        diff.__set_name (name);
    return call_frame ([&] (ZorvanePluginClient& c) { c.apply_source_diff (diff); });
}

Bytes error_frame (const std::string& text)
{
    return call_frame ([&] (ZorvanePluginClient& c) { c.post_error (text); });
}

Bytes drag_frame (int channel, double t)
{
    const auto position = make_position (std::sin (t) * 0.9, 0.5 + 0.4 * std::cos (t), std::cos (t) * 0.9);
    return call_frame ([&] (ZorvanePluginClient& c) { c.source_dragged (channel, position); });
}

struct FloodCase
{
    const char* name;
    // The renderer drags the own source around the flood.
    bool drags;
    // One batch of frames, sent with one send; variant numbers its content.
    std::function<Bytes (int own, int variant)> batch;
};

void PrintTo (const FloodCase& c, std::ostream* stream)
{
    *stream << c.name;
}

Bytes small_diffs (int own, int variant)
{
    std::vector<Bytes> frames;
    for (const auto channel : other_channels (own))
        frames.push_back (diff_frame (channel, (variant % 100) / 100.0));
    return join (frames);
}

Bytes large_diffs (int own, int variant)
{
    std::vector<Bytes> frames;
    const auto channels = other_channels (own);
    for (int i = 0; i < 8; ++i)
        frames.push_back (diff_frame (channels[static_cast<std::size_t> (i + variant) % channels.size()],
                                      0.5,
                                      std::string (32768, static_cast<char> ('a' + variant % 26))));
    return join (frames);
}

Bytes small_errors (int, int variant)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < 400; ++i)
        frames.push_back (error_frame ("error " + std::to_string (variant) + "." + std::to_string (i)));
    return join (frames);
}

Bytes large_errors (int, int variant)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back (error_frame (std::string (16384, static_cast<char> ('A' + (variant + i) % 26))));
    return join (frames);
}

Bytes drags (int own, int variant)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < 300; ++i)
        frames.push_back (drag_frame (own, variant + i * 0.01));
    return join (frames);
}

Bytes mixed (int own, int variant)
{
    std::vector<Bytes> frames;
    const auto channels = other_channels (own);
    for (int i = 0; i < 100; ++i)
    {
        frames.push_back (diff_frame (channels[static_cast<std::size_t> (i)], (variant % 10) / 10.0));
        frames.push_back (error_frame ("mixed " + std::to_string (i)));
        frames.push_back (drag_frame (own, variant + i * 0.01));
    }
    return join (frames);
}

// How often the open editor was told of a new status text.
struct StatusDisplayCounter : EditorDisplay
{
    void set_status_text (const std::string&) override { ++shown; }
    void set_source_name (const std::string&) override {}
    void show_loaded_state() override {}

    std::atomic<int> shown { 0 };
};

std::vector<std::string> last_lines (const std::vector<std::string>& lines)
{
    return { lines.end() - static_cast<long> (std::min<std::size_t> (lines.size(), 12)), lines.end() };
}

int count_lines (const std::string& text)
{
    return static_cast<int> (std::count (text.begin(), text.end(), '\n'));
}

class RendererFlood : public testing::TestWithParam<FloodCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (run_message_loop_until ([&] { return ! peer.diffs().empty(); }, connect_wait_ms));
        processor.set_value ("use_automatic_height", 0.0f);
        own = processor.scene.own_channel();

        std::vector<Source> scene;
        for (const auto channel : other_channels (own))
            scene.push_back (zorv::test::make_source (channel, "other " + std::to_string (channel)));
        ASSERT_TRUE (peer.post_source_states (scene));
        ASSERT_TRUE (run_message_loop_until (
            [&] { return processor.copy_remote_sources().size() == static_cast<std::size_t> (other_source_count); },
            connect_wait_ms));
        processor.editor_display().attach (&display);
    }

    void TearDown() override { processor.editor_display().detach (&display); }

    // Floods for a while, then sends what ends the flood and closes at once, while the
    // plug-in may still be far behind. Returns whether every send went through.
    bool flood_then_close (const Bytes& ending)
    {
        std::vector<Bytes> batches;
        for (int variant = 0; variant < 8; ++variant)
            batches.push_back (GetParam().batch (own, variant));

        bool sent = true;
        const auto until = std::chrono::steady_clock::now() + flood_time;
        for (std::size_t round = 0; sent && std::chrono::steady_clock::now() < until; ++round)
            sent = peer.send_raw (batches[round % batches.size()]);
        sent = sent && peer.send_raw (ending);
        peer.close_connection();
        return sent;
    }

    zorv::test::RendererPeer peer;
    zorv::test::LinkedProcessor processor { peer };
    StatusDisplayCounter display;
    int own = -1;
};
} // namespace

TEST_P (RendererFlood, KeepsTheHostAnsweringAndTheLinkAlive)
{
    zorv::test::GestureCounter gestures;
    processor.addListener (&gestures);
    const auto last_drag = make_position (0.5, 0.25, -0.5);
    const auto dragged_last = call_frame ([&] (ZorvanePluginClient& c) { c.source_dragged (own, last_drag); });
    const auto drag_ended = call_frame ([&] (ZorvanePluginClient& c) { c.drag_end (own); });
    const auto ending = GetParam().drags ? zorv::test::concat ({ dragged_last, drag_ended }) : Bytes {};
    if (GetParam().drags)
        ASSERT_TRUE (peer.drag_begin (own));

    // The next connection drags the source once more and then says so. What the flood left
    // waiting when its connection went never runs.
    const std::string marker = "after the flood";
    const auto drag_begun = call_frame ([&] (ZorvanePluginClient& c) { c.drag_begin (own); });
    const auto next_connection_calls =
        GetParam().drags ? zorv::test::concat ({ drag_begun, dragged_last, drag_ended, error_frame (marker) })
                         : error_frame (marker);
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> sender_done { false };
    bool every_send_went_through = false;
    {
        zorv::test::StderrCapture stderr_capture;
        zorv::test::MessageLoopProbe probe;
        std::thread sender (
            [&]
            {
                every_send_went_through = flood_then_close (ending);
                sender_done = true;
            });
        const auto flood_over = run_message_loop_until ([&] { return sender_done.load(); }, catch_up_ms);
        const auto connected_again = run_message_loop_until ([&] { return peer.claimed_on_latest (1); }, catch_up_ms);
        const auto marker_shown =
            connected_again && peer.send_raw (next_connection_calls) &&
            run_message_loop_until ([&] { return processor.get_status_text() == marker; }, catch_up_ms);
        probe.stop();
        sender.join();
        const auto elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();
        const auto written = stderr_capture.text();

        EXPECT_TRUE (flood_over);
        EXPECT_TRUE (every_send_went_through);
        EXPECT_TRUE (marker_shown) << processor.get_status_text().substr (0, 100);
        EXPECT_TRUE (connected_again);
        EXPECT_LE (probe.longest_wait().count(), longest_unanswered.count());
        EXPECT_GT (probe.answers(), 0);

        // At most one status shown and a few lines written per tick of 20 ms, and the
        // marker on its own line.
        const auto ticks = elapsed_ms / 20 + 1;
        EXPECT_LE (display.shown.load(), 2 * ticks + 20);
        EXPECT_LE (count_lines (written), 2 * ticks * 8 + 50);
        EXPECT_NE (written.find ("\n" + marker + "\n"), std::string::npos);
    }

    processor.removeListener (&gestures);
    EXPECT_EQ (gestures.begun.size(), gestures.ended.size());
    if (GetParam().drags)
    {
        // One drag on each connection: the first one's ends when its connection goes, if its
        // own end has not run by then.
        EXPECT_EQ (gestures.begun.size(), 12u);
        EXPECT_EQ (
            zorv::test::make_position (processor.value_of ("x"), processor.value_of ("y"), processor.value_of ("z")),
            make_position (0.5, 0.5, 0.25));
    }
}

INSTANTIATE_TEST_SUITE_P (Streams,
                          RendererFlood,
                          testing::Values (FloodCase { "small_diffs", false, small_diffs },
                                           FloodCase { "large_diffs", false, large_diffs },
                                           FloodCase { "small_errors", false, small_errors },
                                           FloodCase { "large_errors", false, large_errors },
                                           FloodCase { "drags", true, drags },
                                           FloodCase { "mixed", true, mixed }),
                          [] (const testing::TestParamInfo<FloodCase>& param_info)
                          { return std::string (param_info.param.name); });

//==============================================================================
namespace
{
// How the link to a flooding renderer goes, and where the next connection goes.
enum class LinkEnd
{
    renderer_closes,             // to the same address, once the plug-in sees the close
    address_override,            // to another renderer, from the message thread
    state_load_on_a_host_thread, // to another renderer, from a host thread
};

struct LinkEndCase
{
    const char* name;
    LinkEnd end;
};

void PrintTo (const LinkEndCase& c, std::ostream* stream)
{
    *stream << c.name;
}

// Takes the shared address override back whatever the test's end.
struct OverrideReset
{
    ~OverrideReset() { ZorvanePlugAudioProcessor::set_shared_renderer_ip (""); }
};

// A host slow to take parameter changes, while it is told to be: the renderer's drags then
// run far slower than they arrive, and the calls waiting for the tick pile up to their budget.
struct SlowHost : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
        if (slow)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::atomic<bool> slow { true };
};

// Hears the processor for as long as it exists.
struct ScopedListener
{
    ScopedListener (juce::AudioProcessor& processor_to_hear, juce::AudioProcessorListener& listener_to_add)
        : processor (processor_to_hear), listener (listener_to_add)
    {
        processor.addListener (&listener);
    }
    ~ScopedListener() { processor.removeListener (&listener); }

    juce::AudioProcessor& processor;
    juce::AudioProcessorListener& listener;
};

class FloodThenNextRenderer : public testing::TestWithParam<LinkEndCase>
{
protected:
    Position position()
    {
        return make_position (processor.value_of ("x"), processor.value_of ("y"), processor.value_of ("z"));
    }

    // Sends the link away from the first renderer as the parameter says; returns the renderer
    // and the number of the first connection that may come next.
    std::pair<zorv::test::RendererPeer*, int> end_link()
    {
        switch (GetParam().end)
        {
            case LinkEnd::renderer_closes:
                first.close_connection();
                return { &first, 1 };
            case LinkEnd::address_override:
                ZorvanePlugAudioProcessor::set_shared_renderer_ip (other.address());
                return { &other, 0 };
            case LinkEnd::state_load_on_a_host_thread:
            {
                auto state = processor.copy_plugin_state();
                state.end_point.host = other.address();
                const auto block = zorv::test::to_bytes (state);
                std::thread host ([&]
                                  { processor.setStateInformation (block.data(), static_cast<int> (block.size())); });
                host.join();
                return { &other, 0 };
            }
        }
        return { nullptr, 0 };
    }

    const OverrideReset override_reset;
    zorv::test::RendererPeer first;
    zorv::test::RendererPeer other { { "127.0.0.2", zorv::test::RendererPeer::Behaviour::serve, {}, first.port() } };
    zorv::test::LinkedProcessor processor { first };
};
} // namespace

// A renderer drags the own source and floods the plug-in with texts and diffs, then ends with a
// claim's answer, a whole scene, the drag's end and a last text; a host slow to take the drags
// leaves the plug-in far behind when the link goes. Nothing of it runs once the next renderer's connection
// is up: no text reaches the status or the standard error stream, the channel does not count
// as claimed, the scene holds only what the next renderer sends, the own source stays where it
// was and the host's gestures are closed.
TEST_P (FloodThenNextRenderer, GetsNoCallOfTheFloodingOne)
{
    zorv::test::GestureCounter gestures;
    SlowHost host;
    const ScopedListener hearing_gestures (processor, gestures);
    ASSERT_TRUE (run_message_loop_until ([&] { return ! first.diffs().empty(); }, connect_wait_ms));
    processor.set_value ("use_automatic_height", 0.0f);
    const auto own = processor.scene.own_channel();

    std::vector<Source> old_scene;
    for (const auto channel : other_channels (own))
        old_scene.push_back (zorv::test::make_source (channel, "old " + std::to_string (channel)));
    const auto old_tail = zorv::test::concat (
        { call_frame ([&] (ZorvanePluginClient& c) { c.post_set_source_channel_result (1); }),
          call_frame ([&] (ZorvanePluginClient& c) { c.post_source_states (old_scene); }),
          call_frame ([&] (ZorvanePluginClient& c) { c.source_dragged (own, make_position (0.5, 0.25, -0.5)); }),
          call_frame ([&] (ZorvanePluginClient& c) { c.drag_end (own); }),
          error_frame ("old last words") });

    // Far more than the slow host takes before the link goes, and less than the waiting
    // calls' budget: all of it is read at once.
    Bytes frames;
    for (int variant = 0; variant < 20; ++variant)
        frames = zorv::test::concat ({ frames, mixed (own, variant) });
    frames = zorv::test::concat ({ frames, old_tail });

    const zorv::test::StderrCapture standard_error;
    ASSERT_TRUE (first.drag_begin (own));
    ASSERT_TRUE (run_message_loop_until ([&] { return ! gestures.begun.empty(); }, connect_wait_ms));
    const ScopedListener slowing_down (processor, host);
    ASSERT_TRUE (zorv::test::run_message_loop_during ([&] { return first.send_raw (frames); }, catch_up_ms));
    // Before the link goes, the plug-in has read it all: nothing waits in the socket, and the
    // calls waiting for the tick no longer grow.
    const auto client = processor.link.copy_client();
    const auto read_it_all = [&]
    {
        int in_socket = 0;
        ::ioctl (client->socket->getSocketFD(), FIONREAD, &in_socket);
        const auto waiting = client->incoming_calls.size_approx();
        run_message_loop_until ([] { return false; }, 60);
        return in_socket == 0 && client->incoming_calls.size_approx() <= waiting;
    };
    ASSERT_TRUE (run_message_loop_until (read_it_all, catch_up_ms));

    const auto next_link = end_link();
    auto* const next = next_link.first;
    ASSERT_TRUE (run_message_loop_until ([&] { return next->claimed_on_latest (next_link.second); }, catch_up_ms))
        << "connections: " << next->connection_count() << ", host: " << processor.copy_plugin_state().end_point.host
        << ", connected: " << processor.is_connected() << ", status: " << processor.get_status_text()
        << ", calls waiting: " << client->incoming_calls.size_approx()
        << ", standard error ends with: " << testing::PrintToString (last_lines (standard_error.lines()));
    ASSERT_TRUE (next->is_open());
    const auto position_when_up = position();
    host.slow = false;
    ASSERT_TRUE (next->post_error ("next renderer here"));
    ASSERT_TRUE (
        run_message_loop_until ([&] { return processor.get_status_text() == "next renderer here"; }, catch_up_ms));

    EXPECT_FALSE (processor.is_channel_claimed());
    EXPECT_TRUE (processor.copy_remote_sources().empty());
    EXPECT_EQ (position(), position_when_up);
    EXPECT_EQ (gestures.begun.size(), gestures.ended.size());

    // Not a line of the flood's texts after the next connection's first.
    const auto lines = standard_error.lines();
    const auto connected_line = "Connected to " + next->address();
    const auto up = std::find (lines.rbegin(), lines.rend(), connected_line);
    ASSERT_NE (up, lines.rend());
    const auto since_up = std::vector<std::string> (lines.rbegin(), up);
    for (const auto& line : since_up)
        EXPECT_TRUE (line.rfind ("mixed ", 0) != 0 && line != "old last words") << line;
    EXPECT_NE (std::find (since_up.begin(), since_up.end(), "next renderer here"), since_up.end());

    // The scene is the next renderer's.
    const std::vector<Source> next_scene { zorv::test::make_source (own + 1, "next"),
                                           zorv::test::make_source (own + 2, "next") };
    ASSERT_TRUE (next->post_source_states (next_scene));
    ASSERT_TRUE (next->post_error ("scene sent"));
    ASSERT_TRUE (run_message_loop_until ([&] { return processor.get_status_text() == "scene sent"; }, catch_up_ms));
    const auto remote = processor.copy_remote_sources();
    ASSERT_EQ (remote.size(), 2u);
    for (const auto channel : { own + 1, own + 2 })
        EXPECT_EQ (remote.at (channel).name.substr (0, 5), std::string ("next\0", 5)) << channel;
}

INSTANTIATE_TEST_SUITE_P (LinkEnds,
                          FloodThenNextRenderer,
                          testing::Values (LinkEndCase { "renderer_closes", LinkEnd::renderer_closes },
                                           LinkEndCase { "address_override", LinkEnd::address_override },
                                           LinkEndCase { "state_load_on_a_host_thread",
                                                         LinkEnd::state_load_on_a_host_thread }),
                          [] (const testing::TestParamInfo<LinkEndCase>& param_info)
                          { return std::string (param_info.param.name); });
