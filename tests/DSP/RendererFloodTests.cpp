// A renderer that sends as fast as the socket takes it, through a loopback renderer into a
// processor's own link: the host's message loop keeps answering, the renderer's sends keep
// moving, a call sent after the flood arrives although the renderer closes right after it,
// and the plug-in notices the close and connects again.
#include "Support/GestureCounter.h"
#include "Support/LinkedProcessor.h"
#include "Support/MessageLoopProbe.h"
#include "Support/ModelValues.h"
#include "Support/RendererPeer.h"
#include "Support/StderrCapture.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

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

    // Floods for a while, then sends what ends the flood, a marker and closes at once,
    // while the plug-in may still be far behind. Returns whether every send went through.
    bool flood_then_close (const Bytes& ending, const std::string& marker)
    {
        std::vector<Bytes> batches;
        for (int variant = 0; variant < 8; ++variant)
            batches.push_back (GetParam().batch (own, variant));

        bool sent = true;
        const auto until = std::chrono::steady_clock::now() + flood_time;
        for (std::size_t round = 0; sent && std::chrono::steady_clock::now() < until; ++round)
            sent = peer.send_raw (batches[round % batches.size()]);
        sent = sent && peer.send_raw (ending) && peer.post_error (marker);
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
    const auto ending =
        GetParam().drags
            ? zorv::test::concat ({ call_frame ([&] (ZorvanePluginClient& c) { c.source_dragged (own, last_drag); }),
                                    call_frame ([&] (ZorvanePluginClient& c) { c.drag_end (own); }) })
            : Bytes {};
    if (GetParam().drags)
        ASSERT_TRUE (peer.drag_begin (own));

    const std::string marker = "after the flood";
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> sender_done { false };
    bool every_send_went_through = false;
    {
        zorv::test::StderrCapture stderr_capture;
        zorv::test::MessageLoopProbe probe;
        std::thread sender (
            [&]
            {
                every_send_went_through = flood_then_close (ending, marker);
                sender_done = true;
            });
        const auto flood_over = run_message_loop_until ([&] { return sender_done.load(); }, catch_up_ms);
        const auto marker_shown =
            run_message_loop_until ([&] { return processor.get_status_text() == marker; }, catch_up_ms);
        const auto connected_again = run_message_loop_until (
            [&] { return peer.connection_count() >= 2 && processor.is_connected(); }, connect_wait_ms);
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
        EXPECT_EQ (gestures.begun.size(), 6u);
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
