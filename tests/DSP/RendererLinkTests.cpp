/*
 * End-to-end tests of the processor's link to a renderer, run against a RendererPeer that decodes
 * every call the processor sends and can post answers, scene states, drags and errors back. Each
 * test builds a LinkedProcessor on the peer, waits for the first diff (the channel claim), then
 * drives the peer and checks the processor's status text, remote sources, claim state and
 * parameters. All waiting goes through run_message_loop_until, so timers and network ticks keep
 * running while a condition is polled. Further tests cover the shared address override, a host
 * thread racing the link, a send failing mid-drag and two threads connecting at once.
 */
#include "Support/GestureCounter.h"
#include "Support/LinkedProcessor.h"
#include "Support/ModelValues.h"
#include "Support/RendererPeer.h"
#include "Support/StderrCapture.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"

#include <gtest/gtest.h>

#include <thrift/transport/TSocket.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using zorv::test::LinkedProcessor;
using zorv::test::RendererPeer;
using zorv::test::run_message_loop_until;
using zorv::test::TestableProcessor;

namespace
{
// Bound in milliseconds on every wait here; a wait that returns false means the condition never
// held within it.
constexpr int wait_ms = 5000;

// Counts include the claim, so a count of 1 means the first diff has arrived and 2 means one diff
// after it.
bool wait_for_diffs (const RendererPeer& peer, std::size_t count)
{
    return run_message_loop_until ([&] { return peer.diffs().size() >= count; }, wait_ms);
}

// Compares the whole status text exactly, so a prefix or a longer text does not match.
bool wait_for_status (TestableProcessor& processor, const std::string& text)
{
    return run_message_loop_until ([&] { return processor.get_status_text() == text; }, wait_ms);
}

// Sends a call of its own after everything the processor has sent and waits until the peer
// has decoded it: whatever was sent before has arrived by then.
bool wait_for_everything_sent (TestableProcessor& processor, const RendererPeer& peer)
{
    // The marker goes over the same client as everything sent before it, so once it is decoded the
    // earlier calls have been decoded too; channel 255 keeps it apart from the drag_end calls on
    // the small channels the tests use.
    constexpr int marker_channel = 255;
    // With no client nothing can be sent or ordered, so the helper gives up at once.
    const auto client = processor.link.copy_client();
    if (client == nullptr)
        return false;
    client->drag_end (marker_channel);
    return run_message_loop_until (
        [&]
        {
            const auto calls = peer.calls();
            return std::any_of (calls.begin(),
                                calls.end(),
                                [] (const auto& c) { return c.method == "drag_end" && c.channel == marker_channel; });
        },
        wait_ms);
}

// Name fields are fixed-size and padded with NULs; this keeps the text before the first NUL, or
// the whole field if it has none, since find returns npos and substr then takes everything.
std::string name_text (const std::string& field)
{
    return field.substr (0, field.find ('\0'));
}

} // namespace

// The peer is a member, so it exists before the processor each test makes and is destroyed only
// after that processor.
class RendererLinkEndToEnd : public testing::Test
{
protected:
    RendererPeer peer;
};

TEST_F (RendererLinkEndToEnd, FirstDiffClaimsTheChannelWithTheWholeSource)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    EXPECT_TRUE (wait_for_status (processor, "Connected to " + peer.address()) || processor.is_connected());

    const auto claim = peer.diffs().front();
    const auto own = processor.copy_plugin_state().source;
    // The processor claims channel 0 here, so its diffs carry source index 0.
    EXPECT_EQ (claim.source_index, 0);
    ASSERT_TRUE (claim.__isset.channel);
    EXPECT_EQ (claim.channel, 0);
    ASSERT_TRUE (claim.__isset.name);
    EXPECT_EQ (claim.name, "01 ");
    EXPECT_TRUE (claim.__isset.colour);
    EXPECT_TRUE (claim.__isset.position); // automatic height lifts the centre to 1
    // Gain is left out because it is at its default; the claim carries only fields that differ
    // from an empty source.
    EXPECT_FALSE (claim.__isset.gain);    // 0 dB is the default gain

    // Applied to what the renderer held (nothing), the claim gives the own source.
    Source renderer_copy;
    // A renderer that holds nothing is modelled as a source with a NUL-filled name field of full
    // size, so apply_diff writes into the same shape the processor keeps.
    renderer_copy.name.assign (kx::model::zorvane::name_field_size, '\0');
    kx::model::zorvane::apply_diff (renderer_copy, claim);
    EXPECT_EQ (renderer_copy.channel, own.channel);
    EXPECT_EQ (renderer_copy.name, own.name);
    // Positions and colours travel in a compact integer form, hence the tolerances: 1e-4 for the
    // position and one step of 1/255 for a colour channel.
    EXPECT_NEAR (renderer_copy.position.y, own.position.y, 1.0e-4);
    EXPECT_NEAR (renderer_copy.colour.red, own.colour.red, 1.0 / 255.0);
}

// A gain change made before the renderer answers the claim must not produce a second diff; the
// marker proves everything sent has arrived, and only the claim is there.
TEST_F (RendererLinkEndToEnd, NothingMoreIsSentWhileTheClaimIsPending)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    processor.set_value ("gain", -12.0f);
    processor.network_tick();
    ASSERT_TRUE (wait_for_everything_sent (processor, peer));
    EXPECT_EQ (peer.diffs().size(), 1u);
}

TEST_F (RendererLinkEndToEnd, ClaimedChannelStreamsEachChangeAsOneDiff)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    ASSERT_TRUE (peer.post_set_source_channel_result (1));
    ASSERT_TRUE (wait_for_status (processor, "Channel claimed"));

    processor.set_value ("gain", -6.0f);
    ASSERT_TRUE (wait_for_diffs (peer, 2));
    // A tick with nothing changed must send nothing; with the marker, the count staying at 2
    // proves it.
    processor.network_tick(); // one more tick, with nothing changed since
    ASSERT_TRUE (wait_for_everything_sent (processor, peer));
    const auto diffs = peer.diffs();
    ASSERT_EQ (diffs.size(), 2u);
    EXPECT_TRUE (diffs[1].__isset.gain);
    EXPECT_FALSE (diffs[1].__isset.channel);
    EXPECT_FALSE (diffs[1].__isset.name);
    EXPECT_EQ (diffs[1].source_index, 0);
}

TEST_F (RendererLinkEndToEnd, TakenChannelDropsTheLinkAndClaimsAgainAfterASecond)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    // Answer 0 means the channel is taken: the link drops and counts as not connected.
    ASSERT_TRUE (peer.post_set_source_channel_result (0));
    ASSERT_TRUE (wait_for_status (processor, "Channel already taken"));
    EXPECT_FALSE (processor.is_connected());

    const auto taken_at = juce::Time::getMillisecondCounter();
    // The new connection must come no sooner than about a second later; 900 ms leaves room for
    // timer granularity. Its first diff claims the channel again.
    ASSERT_TRUE (run_message_loop_until ([&] { return peer.connection_count() >= 2; }, wait_ms));
    EXPECT_GE (juce::Time::getMillisecondCounter() - taken_at, 900u);
    ASSERT_TRUE (wait_for_diffs (peer, 2));
    EXPECT_TRUE (peer.diffs().back().__isset.channel);
}

TEST_F (RendererLinkEndToEnd, UnknownAnswerOnlyShowsItsText)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    // An answer that is neither 0 nor 1 only sets the status text; the link stays up and the
    // channel stays unclaimed.
    ASSERT_TRUE (peer.post_set_source_channel_result (2));
    ASSERT_TRUE (wait_for_status (processor, "unknown result"));
    EXPECT_TRUE (processor.is_connected());
    EXPECT_FALSE (processor.is_channel_claimed());
}

TEST_F (RendererLinkEndToEnd, SceneUpdatesSkipTheOwnChannel)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    // Channel 0 is the processor's own, so it is skipped; the 200-character name is cut to 128
    // characters.
    ASSERT_TRUE (peer.post_source_states (
        { zorv::test::make_source (0, "me"), zorv::test::make_source (3, std::string (200, 'x')) }));
    ASSERT_TRUE (run_message_loop_until ([&] { return ! processor.copy_remote_sources().empty(); }, wait_ms));

    const auto remote = processor.copy_remote_sources();
    ASSERT_EQ (remote.size(), 1u);
    EXPECT_EQ (remote.at (3).name, std::string (128, 'x'));
}

TEST_F (RendererLinkEndToEnd, DraggedSourceKeepsItsLocalPositionAgainstTheEcho)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    ASSERT_TRUE (peer.post_set_source_channel_result (1));
    ASSERT_TRUE (peer.post_source_states ({ zorv::test::make_source (5) }));
    ASSERT_TRUE (run_message_loop_until ([&] { return processor.copy_remote_sources().count (5) == 1; }, wait_ms));

    kx::model::zorvane::Position target;
    target.x = 0.5;
    // begin_drag and drag run under the scene's write lock.
    processor.scene.with_write_lock (
        [&]
        {
            auto* remote = processor.source_in_scene (5);
            processor.scene.begin_drag (remote, 0);
            processor.scene.drag (remote, target, 0);
        });
    ASSERT_TRUE (run_message_loop_until (
        [&]
        {
            const auto calls = peer.calls();
            return std::any_of (
                calls.begin(), calls.end(), [] (const auto& c) { return c.method == "source_dragged"; });
        },
        wait_ms));

    // The echo has a far-off position and a new colour; once its colour shows, the echo has been
    // applied, yet the dragged source keeps its local x of 0.5.
    SourceDiff echo;
    echo.source_index = 5;
    kx::model::zorvane::CompactPosition compact;
    compact.__set_x (-1000);
    echo.__set_position (compact);
    echo.__set_colour (0x00FF0000);
    ASSERT_TRUE (peer.apply_source_diff (echo));
    ASSERT_TRUE (
        run_message_loop_until ([&] { return processor.copy_remote_sources().at (5).colour.green == 0.0; }, wait_ms));
    EXPECT_EQ (processor.copy_remote_sources().at (5).position.x, 0.5);
}

TEST_F (RendererLinkEndToEnd, LostConnectionClearsTheSceneAndReconnects)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    ASSERT_TRUE (peer.post_source_states ({ zorv::test::make_source (2) }));
    ASSERT_TRUE (run_message_loop_until ([&] { return ! processor.copy_remote_sources().empty(); }, wait_ms));

    // Losing the connection clears the remote sources and the claim; the link then reconnects and
    // claims again on its own.
    peer.close_connection();
    ASSERT_TRUE (run_message_loop_until ([&] { return processor.copy_remote_sources().empty(); }, wait_ms));
    EXPECT_FALSE (processor.is_channel_claimed());

    // It comes back on its own and claims again.
    ASSERT_TRUE (wait_for_diffs (peer, 2));
    EXPECT_GE (peer.connection_count(), 2);
    EXPECT_TRUE (peer.diffs().back().__isset.channel);
}

// The renderer answers that the channel is taken and goes on sending: its calls are read and
// wait, as the link does not count as connected, until the link connects anew after a second.
// None of them ever runs, on the next connection or before it: not the claim's answer, not the
// scene, not the drag, not the text. The next connection's calls run.
TEST_F (RendererLinkEndToEnd, CallsOfALinkLeftBehindNeverRun)
{
    // The capture starts before the processor, so everything it writes to standard error is
    // recorded.
    const zorv::test::StderrCapture standard_error;
    zorv::test::GestureCounter gestures;
    LinkedProcessor processor (peer);
    processor.addListener (&gestures);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    const auto own = processor.scene.own_channel();
    const auto position = [&] {
        return zorv::test::make_position (processor.value_of ("x"), processor.value_of ("y"), processor.value_of ("z"));
    };
    const auto position_before = position();

    // After the taken answer, six calls are posted on the old connection: the answer, the scene,
    // the three drag calls and the error text.
    ASSERT_TRUE (peer.post_set_source_channel_result (0));
    ASSERT_TRUE (wait_for_status (processor, "Channel already taken"));
    ASSERT_TRUE (peer.post_set_source_channel_result (1));
    ASSERT_TRUE (peer.post_source_states ({ zorv::test::make_source (own + 1, "left behind") }));
    ASSERT_TRUE (peer.drag_begin (own));
    ASSERT_TRUE (peer.source_dragged (own, zorv::test::make_position (0.5, 0.5, 0.5)));
    ASSERT_TRUE (peer.drag_end (own));
    ASSERT_TRUE (peer.post_error ("left behind"));
    const auto client = processor.link.copy_client();
    // All six calls have been read and are queued on the old client, waiting because the link does
    // not count as connected.
    ASSERT_TRUE (run_message_loop_until ([&] { return client->incoming_calls.size_approx() == 6; }, wait_ms));

    // The error posted on the new connection shows that its calls run; the checks after it show
    // that none of the six old ones did.
    ASSERT_TRUE (run_message_loop_until ([&] { return peer.claimed_on_latest (1); }, wait_ms));
    ASSERT_TRUE (peer.post_error ("next connection"));
    ASSERT_TRUE (wait_for_status (processor, "next connection"));

    EXPECT_FALSE (processor.is_channel_claimed());
    EXPECT_TRUE (processor.copy_remote_sources().empty());
    EXPECT_EQ (position(), position_before);
    EXPECT_TRUE (gestures.begun.empty());
    // After the link moves on, the old client holds no waiting call bytes.
    EXPECT_EQ (client->waiting_call_bytes.load(), 0u);
    processor.removeListener (&gestures);
    const auto written = standard_error.lines();
    EXPECT_EQ (std::count (written.begin(), written.end(), "left behind"), 0);
    EXPECT_EQ (std::count (written.begin(), written.end(), "Channel claimed"), 0);
}

// Every status text goes to the standard error stream once, as one line: a renderer's text
// of several lines and terminal sequences with them escaped (the status text keeps it as it
// came), and the text of a lost connection once, not again beside the status.
TEST_F (RendererLinkEndToEnd, StatusTextsGoToStandardErrorOnceAsOneLineEach)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    // The capture starts after the first diff, so only lines from the error and the lost
    // connection are counted.
    const zorv::test::StderrCapture standard_error;

    const std::string text = "three\nlines\r\nand \x1b[2J, a cleared screen";
    ASSERT_TRUE (peer.post_error (text));
    ASSERT_TRUE (wait_for_status (processor, text));
    peer.close_connection();
    ASSERT_TRUE (run_message_loop_until ([&] { return peer.claimed_on_latest (1); }, wait_ms));

    const auto written = standard_error.lines();
    const auto count = [&] (const std::string& line) { return std::count (written.begin(), written.end(), line); };
    EXPECT_EQ (count ("three\\nlines\\r\\nand \\u001b[2J, a cleared screen"), 1);
    // The lost connection's text is written once, not a second time as status.
    EXPECT_EQ (count ("socket is closed"), 1);
    // No written line contains a raw carriage return or escape character.
    for (const auto& line : written)
        EXPECT_EQ (line.find_first_of ("\r\x1b"), std::string::npos) << line;
}

TEST (RendererLinkOverride, EveryInstanceFollowsTheSharedAddress)
{
    RendererPeer first;
    RendererPeer::Options second_options;
    // The second peer listens on another loopback address and the same port, so only the host
    // tells the two apart.
    second_options.address = "127.0.0.2";
    second_options.port = first.port();
    RendererPeer second (second_options);

    LinkedProcessor a (first), b (first);
    ASSERT_TRUE (wait_for_diffs (first, 2));

    // Setting the shared address moves every instance, and each claims again at the new peer.
    ZorvanePlugAudioProcessor::set_shared_renderer_ip ("127.0.0.2");
    const bool moved = wait_for_diffs (second, 2);
    // The override is reset before the assertion, so a failure here does not leave it set for
    // later tests.
    ZorvanePlugAudioProcessor::set_shared_renderer_ip ("");
    ASSERT_TRUE (moved);

    EXPECT_EQ (a.copy_plugin_state().end_point.host, "127.0.0.2");
    EXPECT_EQ (b.copy_plugin_state().end_point.host, "127.0.0.2");
    std::set<int> channels;
    for (const auto& diff : second.diffs())
        channels.insert (diff.source_index);
    // The two processors claim channels 0 and 1 as source indices.
    EXPECT_EQ (channels, (std::set<int> { 0, 1 }));
}

// A host thread saves, loads and renames while the message thread ticks and the connect
// thread reports; run under ThreadSanitizer by the test command.
TEST (RendererLinkThreads, HostThreadSavesAndLoadsWhileTheLinkRuns)
{
    RendererPeer::Options options;
    // The peer answers every claim with 1 itself, so the link goes on to stream changes.
    options.claim_answer = 1;
    RendererPeer peer (options);
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));

    juce::MemoryBlock block;
    processor.getStateInformation (block);

    std::atomic<bool> done { false };
    std::thread host (
        [&]
        {
            // Sixty saves with a two millisecond pause; every tenth round also loads the first
            // saved state, and each round renames the track.
            for (int i = 0; i < 60; ++i)
            {
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
                if (i % 10 == 0)
                    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
                juce::AudioProcessor::TrackProperties track;
                track.name = "Track " + juce::String (i);
                processor.updateTrackProperties (track);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            done = true;
        });

    // Meanwhile the message thread changes a parameter, posts scene states and lets the link tick,
    // until the host thread is done or 2000 rounds pass.
    for (int i = 0; ! done && i < 2000; ++i)
    {
        processor.set_value ("x", static_cast<float> (i % 100) / 100.0f);
        peer.post_source_states ({ zorv::test::make_source (1 + i % 5) });
        run_message_loop_until ([&] { return done.load(); }, 5); // ticks meanwhile
    }
    host.join();

    EXPECT_TRUE (done);
    // Repeated loads must not leave channel 0 counted more than once.
    EXPECT_EQ (ZorvanePlugAudioProcessor::channel_use_count (0), 1);
    // The last rename wins: round 59 gives "Track 59 " with its trailing space.
    EXPECT_EQ (name_text (processor.copy_plugin_state().source.name), "Track 59 ");
}

TEST_F (RendererLinkEndToEnd, AFailedSendDuringARemoteDragEndsTheDragAndTheLinkOnce)
{
    LinkedProcessor processor (peer);
    ASSERT_TRUE (wait_for_diffs (peer, 1));
    ASSERT_TRUE (peer.post_source_states ({ zorv::test::make_source (5) }));
    ASSERT_TRUE (run_message_loop_until ([&] { return processor.copy_remote_sources().count (5) == 1; }, wait_ms));

    // Every send from here on fails at once.
    const auto client = processor.link.copy_client();
    ASSERT_NE (client, nullptr);
    ::shutdown (client->socket->getSocketFD(), SHUT_WR);

    processor.scene.with_write_lock (
        [&]
        {
            auto* remote = processor.source_in_scene (5);
            processor.scene.begin_drag (remote, 0);
            processor.scene.drag (remote, zorv::test::make_position (0.5, 0.0, 0.0), 0);
        });

    // The drag call itself handles the failed send: right after it, the drag has ended, the link
    // is down, the remote sources are cleared and no source is dragged on channel 0.
    EXPECT_FALSE (processor.scene.is_dragged (5));
    EXPECT_FALSE (processor.is_connected());
    EXPECT_TRUE (processor.copy_remote_sources().empty());
    EXPECT_EQ (processor.scene.dragged_source (0), nullptr);
}

namespace
{
// A renderer link of its own on a processor's scene: its clients take a while to make, so
// that two threads making one at once overlap while the network timer runs them, and it
// counts the clients it makes and the connections it is told of.
struct SlowClientLink : RendererLink
{
    using RendererLink::RendererLink;

    // Counts each reported connection before passing it to the base link.
    void on_connected() override
    {
        ++connections_reported;
        RendererLink::on_connected();
    }

    // The 200 ms pause after making the client keeps a second thread's connect overlapping the
    // first.
    std::shared_ptr<kx::network::NetworkClientThread> make_client (const std::string& host, int port) override
    {
        ++clients_made;
        auto client = RendererLink::make_client (host, port);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        return client;
    }

    std::atomic<int> connections_reported { 0 };
    std::atomic<int> clients_made { 0 };
};
} // namespace

TEST_F (RendererLinkEndToEnd, TwoThreadsConnectingAtOnceMakeOneClient)
{
    // A plain processor with its own drag and SlowClientLink, so the test can count clients and
    // reports.
    TestableProcessor processor;
    processor.use_renderer (peer.address(), peer.port());
    OwnSourceDrag drag (processor.scene, processor.source_parameters());
    SlowClientLink link (processor.scene, processor.source_parameters(), drag, processor.editor_display());

    std::atomic<int> finished { 0 };
    const auto connect = [&]
    {
        link.connect_to_renderer();
        ++finished;
    };
    std::thread first (connect);
    // The second thread starts while the first is making its client.
    const bool first_is_making = run_message_loop_until ([&] { return link.clients_made >= 1; }, wait_ms);
    std::thread second (connect);
    const bool both_finished = run_message_loop_until ([&] { return finished == 2; }, wait_ms);
    first.join();
    second.join();
    ASSERT_TRUE (first_is_making);
    ASSERT_TRUE (both_finished);

    // The second thread reconnects the first one's client. A spare client, made while the
    // first was being made, would have connected and reported as well.
    EXPECT_EQ (link.clients_made, 1);
    // The single client made must still connect and report.
    EXPECT_TRUE (run_message_loop_until ([&] { return link.connections_reported >= 1; }, wait_ms));
    // Ends the link before the test's objects are destroyed.
    link.disconnect();
}
