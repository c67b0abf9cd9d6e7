/*
 * Runs NetworkClientThread against RendererPeer servers on loopback addresses, and records what
 * the client reports to its owner in the RecordingListener's EventLog, as status texts and the
 * events connected and disconnected. A client is either left on the shared master tick and awaited
 * with pump_until, or taken off it with enabled = false and stepped by calling run() itself. The
 * tests cover outgoing and incoming calls, frames that arrive in pieces, empty frames and bad
 * frames, closes by the peer, refused and slow connects with their back-off, reconnects, calls
 * that wait while their connection goes, and destruction while a connect attempt is still running.
 * The last tests step the PooledThread master timer directly to check its back-off rounding and
 * the order in which it visits threads.
 */
#include "Network/CappedListProtocol.h"
#include "Network/NetworkClientThread.h"
#include "Network/NetworkTestSupport.h"
#include "Support/ModelValues.h"
#include "Support/RendererPeer.h"
#include "Support/StderrCapture.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thrift/transport/TSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <thread>

#include <sys/ioctl.h>
#include <unistd.h>

namespace zorv::test
{
namespace
{
using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using kx::model::zorvane::ZorvanePluginClient;
using kx::network::NetworkClientThread;

// Default ceiling, in milliseconds, for pump_until and Gate::wait_for_arrival.
constexpr int wait_ms = 5000;

SourceDiff make_diff (std::int16_t index, const std::string& name)
{
    SourceDiff diff;
    diff.source_index = index;
    diff.__set_name (name);
    return diff;
}

Bytes error_frame (const std::string& message)
{
    return plugin_call_frame ([&] (ZorvanePluginClient& client) { client.post_error (message); });
}

// Runs the message loop while it waits, which the clients left on the master tick need; clients
// run by hand are awaited with wait_until instead, with each poll calling run().
bool pump_until (const std::function<bool()>& condition, int timeout_ms = wait_ms)
{
    return run_message_loop_until (condition, timeout_ms);
}

// A gate that a connect attempt waits at until the test opens it.
class Gate
{
public:
    void open()
    {
        // open and wait share one mutex, so the flag cannot change between the predicate check in
        // wait and the sleep that follows.
        const std::lock_guard<std::mutex> lock (mutex);
        is_open = true;
        condition.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The arrival is counted and announced before blocking, so wait_for_arrival can tell that
        // an attempt is being held here.
        ++waiting;
        condition.notify_all();
        // Gives up after five seconds even if the gate is never opened, so the attempt's thread
        // cannot be held forever.
        condition.wait_for (lock, std::chrono::seconds (5), [this] { return is_open; });
    }

    bool wait_for_arrival (int timeout_ms = wait_ms)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // False if no attempt has arrived within the timeout.
        return condition.wait_for (lock, std::chrono::milliseconds (timeout_ms), [this] { return waiting > 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool is_open = false;
    int waiting = 0;
};

// Holds every connect attempt at a gate owned by the test, before it connects.
class GatedClient : public NetworkClientThread
{
public:
    GatedClient (Gate& gate_to_use,
                 kx::network::ZorvanePluginHandlerBase* owner,
                 std::string renderer_host,
                 int renderer_port)
        : NetworkClientThread (owner, std::move (renderer_host), renderer_port), gate (gate_to_use)
    {
    }

protected:
    Connection create_connection (const std::string& attempt_host, int attempt_port) override
    {
        // Runs on the attempt's own thread: client.run() returns while the attempt is held here.
        gate.wait();
        return NetworkClientThread::create_connection (attempt_host, attempt_port);
    }

private:
    Gate& gate;
};

class NetworkClientTest : public ::testing::Test
{
protected:
    // A client driven by the shared master timer, connected to the peer.
    std::unique_ptr<NetworkClientThread> connect_to (RendererPeer& renderer)
    {
        // enabled is left as it is, so the master tick starts the connect attempt; the client is
        // ready only once the owner has heard connected and the peer holds exactly one connection.
        auto client = std::make_unique<NetworkClientThread> (&listener, renderer.address(), renderer.port());
        EXPECT_TRUE (pump_until ([&] { return log().contains ("connected") && renderer.connection_count() == 1; }));
        return client;
    }

    // A client that only runs when the test calls run(), connected to the peer.
    std::unique_ptr<NetworkClientThread> connect_by_hand (RendererPeer& renderer)
    {
        auto client = std::make_unique<NetworkClientThread> (&listener, renderer.address(), renderer.port());
        // Takes the client off the master tick; the single run() starts an attempt that completes
        // on its own thread, so wait_until only has to watch for it.
        client->enabled = false;
        client->run();
        EXPECT_TRUE (wait_until ([&] { return log().contains ("connected") && renderer.connection_count() == 1; }));
        return client;
    }

    // Runs the client by hand until a call is queued.
    static bool run_until_queued (NetworkClientThread& client)
    {
        return wait_until (
            [&]
            {
                client.run();
                // Reading happens only inside run(), so each poll has to call it for a call to be
                // queued at all.
                return client.incoming_calls.size_approx() > 0;
            });
    }

    EventLog& log() { return *listener.log; }

    RecordingListener listener;
};

//==============================================================================
TEST_F (NetworkClientTest, ConnectsOnTheMasterTickAndReportsStatusThenConnected)
{
    RendererPeer renderer;
    const auto client = connect_to (renderer);

    // Status comes before connected, and the address in the status is the peer's.
    EXPECT_EQ (log().events(), (std::vector<std::string> { "status: Connected to 127.0.0.1", "connected" }));
    EXPECT_TRUE (renderer.is_open (0));
}

TEST_F (NetworkClientTest, OutgoingCallsReachTheRendererAsOneFrameEach)
{
    RendererPeer renderer;
    const auto client = connect_to (renderer);

    // Five different renderer methods; the peer counts one call per frame that it decodes.
    client->apply_source_diff (make_diff (5, "five"));
    client->set_source_subscribe_to_scene_updates (true);
    client->drag_begin (3);
    client->source_dragged (3, zorv::test::make_position (0.25, 0.5, -0.75));
    client->drag_end (3);

    ASSERT_TRUE (wait_until ([&] { return renderer.calls().size() == 5; }));
    const auto calls = renderer.calls();
    EXPECT_EQ (calls[0].method, "apply_source_diff");
    EXPECT_EQ (print (calls[0].diff), print (make_diff (5, "five")));
    EXPECT_EQ (calls[1].method, "set_source_subscribe_to_scene_updates");
    EXPECT_TRUE (calls[1].subscribe_to_scene_updates);
    EXPECT_EQ (calls[2].method, "drag_begin");
    EXPECT_EQ (calls[2].channel, 3);
    EXPECT_EQ (calls[3].method, "source_dragged");
    EXPECT_EQ (print (calls[3].position), print (zorv::test::make_position (0.25, 0.5, -0.75)));
    EXPECT_EQ (calls[4].method, "drag_end");
    // No protocol error at the peer means that every frame parsed on its own, with no bytes left
    // over between frames.
    EXPECT_TRUE (renderer.protocol_errors().empty());
}

TEST_F (NetworkClientTest, IncomingCallsWaitInTheQueueInArrivalOrderUntilDrained)
{
    RendererPeer renderer;
    const auto client = connect_to (renderer);

    Source source;
    source.channel = 7;
    source.name = "seven";
    // One of each of the seven plugin methods, sent in this order.
    ASSERT_TRUE (renderer.post_error ("renderer says no"));
    ASSERT_TRUE (renderer.post_set_source_channel_result (1));
    ASSERT_TRUE (renderer.post_source_states ({ source, Source() }));
    ASSERT_TRUE (renderer.apply_source_diff (make_diff (7, "renamed")));
    ASSERT_TRUE (renderer.drag_begin (7));
    ASSERT_TRUE (renderer.source_dragged (7, zorv::test::make_position (0.5, 0.0, 1.0)));
    ASSERT_TRUE (renderer.drag_end (7));

    // All seven stay queued, since nothing runs them until drain takes them in arrival order.
    ASSERT_TRUE (pump_until ([&] { return client->incoming_calls.size_approx() == 7; }));
    EXPECT_EQ (drain (*client),
               (std::vector<std::string> { "post_error renderer says no",
                                           "post_set_source_channel_result 1",
                                           "post_source_states " + print (source) + " " + print (Source()),
                                           "apply_source_diff " + print (make_diff (7, "renamed")),
                                           "drag_begin 7",
                                           "source_dragged 7 " + print (zorv::test::make_position (0.5, 0.0, 1.0)),
                                           "drag_end 7" }));
    // Only the status and connected from connecting: the incoming calls add nothing to the owner's
    // log.
    EXPECT_EQ (log().size(), 2u);
}

//==============================================================================
// How a connection goes while a call it brought still waits for the processor's tick.
enum class Parting
{
    closed_by_the_renderer,
    replaced_from_a_host_thread,
};

class GoneConnectionTest : public NetworkClientTest, public ::testing::WithParamInterface<Parting>
{
protected:
    // Connected by hand to `first`, which has sent a call that waits for the processor's tick.
    void SetUp() override
    {
        // Connected by hand, so no tick runs and the call from first stays queued and charged when
        // SetUp returns.
        client = connect_by_hand (first);
        ASSERT_TRUE (first.post_error ("last words"));
        ASSERT_TRUE (run_until_queued (*client));
    }

    // Ends the connection as the parameter says. The next connection goes to `first` again once
    // it has closed, and to `other` when the client is sent there.
    RendererPeer& part()
    {
        if (GetParam() == Parting::closed_by_the_renderer)
        {
            // The peer closes, and the client notices only inside run(), which is why the poll
            // calls it and waits for disconnected.
            first.close_connection();
            EXPECT_TRUE (wait_until (
                [&]
                {
                    client->run();
                    return log().contains ("disconnected");
                }));
            return first;
        }
        // Joined before returning, so the reconnect has fully taken effect when the test goes on.
        std::thread host_thread ([&] { client->reconnect (other.address(), other.port()); });
        host_thread.join();
        return other;
    }

    // Runs the client by hand until its second connection, the one after parting, is up at
    // both ends.
    void run_until_connected_again (const RendererPeer& peer)
    {
        ASSERT_TRUE (wait_until (
            [&]
            {
                client->run();
                const auto events = log().events();
                // Two connected events: one from SetUp and one from the new connection; is_open
                // makes sure that the peer's end is up as well.
                return std::count (events.begin(), events.end(), "connected") == 2 && peer.is_open();
            }))
            << testing::PrintToString (log().events());
    }

    RendererPeer first;
    // A second loopback address, so a reconnect moves to another address and not only to another
    // port.
    RendererPeer other { { "127.0.0.2", RendererPeer::Behaviour::serve, {} } };
    std::unique_ptr<NetworkClientThread> client;
};

// A call that waited when its connection went never runs, not even once the next connection is
// up. The client's own tick drops it while no connection is up, so its budget is not held until
// the processor's tick comes, and the next connection's calls run as they come.
TEST_P (GoneConnectionTest, ItsWaitingCallsNeverRunAndGiveTheirBudgetBack)
{
    // The call queued in SetUp is charged against the budget.
    const auto held = client->waiting_call_bytes.load();
    EXPECT_GT (held, 0u);
    auto& next = part();
    EXPECT_EQ (client->client, nullptr);
    // Parting alone frees nothing: the charge stays until the client's next tick.
    EXPECT_EQ (client->waiting_call_bytes.load(), held);

    // One tick while no connection is up drops the old call and gives its bytes back, before any
    // connect.
    client->run();
    EXPECT_EQ (client->incoming_calls.size_approx(), 0u);
    EXPECT_EQ (client->waiting_call_bytes.load(), 0u);

    run_until_connected_again (next);
    ASSERT_TRUE (next.post_error ("first words"));
    ASSERT_TRUE (run_until_queued (*client));
    // Only the new connection's call comes out; the call from before parting never runs.
    EXPECT_EQ (drain (*client), std::vector<std::string> { "post_error first words" });
    EXPECT_EQ (client->waiting_call_bytes.load(), 0u);
}

// More calls than a tick has time to drop may still wait once the next connection is up, ahead
// of its calls: the processor's tick skips them and gets the next connection's calls only.
TEST_P (GoneConnectionTest, ItsCallsLeftAheadOfTheNextConnectionsAreSkipped)
{
    // Kept aside, and put back as if the tick's time to drop had run out before it.
    kx::network::WaitingCall left_over;
    // Taken out before parting, so the client's tick has nothing to drop while no connection is
    // up.
    ASSERT_TRUE (client->incoming_calls.try_dequeue (left_over));
    auto& next = part();
    run_until_connected_again (next);
    // Put back only once the new connection is up, so the stale call sits ahead of the new one.
    client->incoming_calls.enqueue (std::move (left_over));

    ASSERT_TRUE (next.post_error ("first words"));
    ASSERT_TRUE (wait_until (
        [&]
        {
            client->run();
            // Two queued: the stale call and then the new one.
            return client->incoming_calls.size_approx() == 2;
        }));
    // drain yields only the new call, so the stale one ahead of it was skipped.
    EXPECT_EQ (drain (*client), std::vector<std::string> { "post_error first words" });
    EXPECT_EQ (client->incoming_calls.size_approx(), 0u);
    // The skipped call has given its charge back too, so nothing of it stays held.
    EXPECT_EQ (client->waiting_call_bytes.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Partings,
                          GoneConnectionTest,
                          ::testing::Values (Parting::closed_by_the_renderer, Parting::replaced_from_a_host_thread),
                          [] (const auto& test)
                          {
                              // Readable names for the two parameter values in the test names.
                              return std::string (test.param == Parting::closed_by_the_renderer
                                                      ? "closed_by_the_renderer"
                                                      : "replaced_from_a_host_thread");
                          });

//==============================================================================
// Where a frame is cut into pieces that arrive on different ticks.
class SplitFrameTest : public NetworkClientTest, public ::testing::WithParamInterface<std::vector<std::size_t>>
{
};

TEST_P (SplitFrameTest, IsDispatchedOnceWhenItsLastByteHasArrived)
{
    RendererPeer renderer;
    const auto client = connect_by_hand (renderer);

    const auto frame = error_frame ("in pieces");
    // Read directly from the client's socket so that the test can see the bytes still waiting in
    // the kernel.
    const auto socket_fd = client->socket->getSocketFD();
    // FIONREAD gives the number of bytes still unread on the socket.
    const auto waiting_bytes = [socket_fd]
    {
        int count = 0;
        ::ioctl (socket_fd, FIONREAD, &count);
        return static_cast<std::size_t> (count);
    };
    std::size_t start = 0;
    // Each cut is a growing byte offset into the frame: for {2, 4, 9, 20} the pieces are bytes
    // 0–2, 2–4, 4–9 and 9–20, and the rest follows after the loop.
    for (const auto cut : GetParam())
    {
        // The client reads once the piece has arrived, and takes it off the socket.
        const auto before = waiting_bytes();
        ASSERT_TRUE (renderer.send_raw (Bytes (frame.begin() + long (start), frame.begin() + long (cut))));
        ASSERT_TRUE (wait_until ([&] { return waiting_bytes() >= before + (cut - start); }));
        start = cut;
        client->run();
        // Even a tick with the whole header in hand, as after the cut at 4, must not dispatch
        // before the body is complete.
        ASSERT_EQ (client->incoming_calls.size_approx(), 0u) << "dispatched after " << cut << " bytes";
    }
    ASSERT_TRUE (renderer.send_raw (Bytes (frame.begin() + long (start), frame.end())));

    ASSERT_TRUE (run_until_queued (*client));
    EXPECT_EQ (drain (*client), std::vector<std::string> { "post_error in pieces" });
    EXPECT_FALSE (log().contains ("disconnected"));
}

// Cuts inside the 4-byte header (1, 3), right after it (4), one byte into the body (5), several
// pieces, and well into the body (30).
INSTANTIATE_TEST_SUITE_P (Cuts,
                          SplitFrameTest,
                          ::testing::Values (std::vector<std::size_t> { 1 },
                                             std::vector<std::size_t> { 3 },
                                             std::vector<std::size_t> { 4 },
                                             std::vector<std::size_t> { 5 },
                                             std::vector<std::size_t> { 2, 4, 9, 20 },
                                             std::vector<std::size_t> { 30 }));

// A tick dispatches as many of the complete frames waiting as its time slice allows, so a busy
// machine may spread them over a few ticks: they come in order all the same, and a frame cut
// off waits for its rest.
TEST_F (NetworkClientTest, EveryCompleteFrameWaitingIsDispatchedInOrder)
{
    RendererPeer renderer;
    const auto client = connect_by_hand (renderer);

    const auto last = plugin_call_frame ([] (ZorvanePluginClient& c) { c.post_error ("third"); });
    // The first six bytes of another copy of the third frame, whose rest never comes.
    const auto cut_off = Bytes (last.begin(), last.begin() + 6);
    // All of it goes in one send, so one tick can find several frames waiting at once.
    ASSERT_TRUE (renderer.send_raw (concat ({ error_frame ("first"), error_frame ("second"), last, cut_off })));

    ASSERT_TRUE (wait_until (
        [&]
        {
            client->run();
            return client->incoming_calls.size_approx() >= 3;
        }));
    // Extra ticks must not turn the incomplete fourth frame into a call.
    for (int tick = 0; tick < 5; ++tick)
        client->run();
    EXPECT_EQ (client->incoming_calls.size_approx(), 3u);
    EXPECT_EQ (drain (*client),
               (std::vector<std::string> { "post_error first", "post_error second", "post_error third" }));
}

TEST_F (NetworkClientTest, AFrameOfLengthZeroIsSkipped)
{
    RendererPeer renderer;
    const auto client = connect_by_hand (renderer);

    // Two empty frames ahead of a real one are passed over without ending the connection.
    ASSERT_TRUE (renderer.send_raw (concat ({ frame_header (0), frame_header (0), error_frame ("after nothing") })));

    ASSERT_TRUE (run_until_queued (*client));
    EXPECT_EQ (drain (*client), std::vector<std::string> { "post_error after nothing" });

    // An empty frame later in the stream is passed over in the same way, and reading goes on.
    ASSERT_TRUE (renderer.send_raw (concat ({ frame_header (0), error_frame ("still reading") })));
    ASSERT_TRUE (run_until_queued (*client));
    EXPECT_EQ (drain (*client), std::vector<std::string> { "post_error still reading" });
    EXPECT_FALSE (log().contains ("disconnected"));
}

//==============================================================================
struct BadFrame
{
    // Used as the test name and, through PrintTo, in failure messages.
    const char* name;
    // Sent to the client raw, exactly as given.
    Bytes bytes;
    // Expected prefix of the status that follows disconnected.
    std::string status;
};

// Prints only the name, so that gtest does not dump the raw bytes.
void PrintTo (const BadFrame& frame, std::ostream* stream)
{
    *stream << frame.name;
}

class BadFrameTest : public NetworkClientTest, public ::testing::WithParamInterface<BadFrame>
{
};

TEST_P (BadFrameTest, EndsTheConnectionWithItsTextAndConnectsAgainLater)
{
    RendererPeer renderer;
    const auto client = connect_to (renderer);

    ASSERT_TRUE (renderer.send_raw (GetParam().bytes));
    ASSERT_TRUE (pump_until ([&] { return log().contains ("disconnected"); }));

    const auto events = log().events();
    // Status and connected from connecting, then disconnected and the error's status.
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[2], "disconnected");
    // rfind at position 0 is a prefix test: it returns 0 only if the event starts with the
    // expected text.
    EXPECT_EQ (events[3].rfind ("status: " + GetParam().status, 0), 0u) << events[3];
    EXPECT_EQ (client->incoming_calls.size_approx(), 0u);

    // The client connects again by itself, which adds a second status and connected: six events in
    // all.
    EXPECT_TRUE (pump_until ([&] { return renderer.connection_count() == 2 && log().size() == 6; }));
    // The peer's first connection is closed.
    EXPECT_TRUE (wait_until ([&] { return ! renderer.is_open (0); }));
}

Bytes unknown_method_frame()
{
    // A call that only the renderer serves.
    auto frame = plugin_call_frame ([] (ZorvanePluginClient& client) { client.drag_end (1); });
    // The generated client flushes after each call, so the framed transport writes the length
    // header and the body into this memory buffer.
    auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    auto protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocol> (
        std::make_shared<apache::thrift::transport::TFramedTransport> (memory));
    // A renderer-side client, so the frame names a method that only the renderer serves.
    kx::model::zorvane::ZorvaneRendererClient renderer_client (protocol);
    renderer_client.set_source_subscribe_to_scene_updates (true);
    const auto text = memory->getBufferAsString();
    return Bytes (text.begin(), text.end());
}

// Each status is matched as a prefix only, so texts that carry more detail after it still match.
INSTANTIATE_TEST_SUITE_P (
    Frames,
    BadFrameTest,
    ::testing::Values (
        BadFrame { "OneByteOverTheLimit", frame_header (268435457), "frame to large: 268435457" },
        BadFrame { "TopBitSet", frame_header (0x80000000u), "invalid frame size: -2147483648" },
        BadFrame { "MinusOne", frame_header (0xffffffffu), "invalid frame size: -1" },
        BadFrame { "AtTheLimitIsLeftToTheTransport", frame_header (268435456), "Received an oversized frame" },
        BadFrame { "OverTheTransportMaximum", frame_header (16384001), "Received an oversized frame" },
        BadFrame { "UnknownMethod", unknown_method_frame(), "thrift protocol error: " },
        BadFrame {
            "UndecodableCall", concat ({ frame_header (3), Bytes { 0x80, 0x01, 0x00 } }), "No more data to read." }),
    [] (const auto& test) { return std::string (test.param.name); });

TEST_F (NetworkClientTest, AnUnknownMethodIsReportedWithTheProcessorsText)
{
    RendererPeer renderer;
    const auto client = connect_to (renderer);

    ASSERT_TRUE (renderer.send_raw (unknown_method_frame()));
    ASSERT_TRUE (pump_until ([&] { return log().contains ("disconnected"); }));

    // The status after disconnected, which carries the processor's text naming the method.
    const auto status = log().events().at (3);
    EXPECT_NE (status.find ("Invalid method name: 'set_source_subscribe_to_scene_updates'"), std::string::npos)
        << status;
}

//==============================================================================
enum class Ending
{
    // The peer closes with nothing of a frame sent.
    close,
    // The peer closes after two bytes of a frame's header.
    close_mid_header,
    // The peer closes partway through a frame's body.
    close_mid_body,
};

class PeerCloseTest : public NetworkClientTest, public ::testing::WithParamInterface<Ending>
{
};

TEST_P (PeerCloseTest, EndsTheConnectionAsClosed)
{
    RendererPeer renderer;
    const auto client = connect_to (renderer);

    const auto frame = error_frame ("unfinished");
    if (GetParam() == Ending::close_mid_header)
    {
        ASSERT_TRUE (renderer.send_raw (Bytes (frame.begin(), frame.begin() + 2)));
    }
    if (GetParam() == Ending::close_mid_body)
    {
        ASSERT_TRUE (renderer.close_mid_frame());
    }
    renderer.close_connection (0);

    ASSERT_TRUE (pump_until ([&] { return log().contains ("disconnected"); }));
    // However much of a frame had arrived, the status is the same.
    EXPECT_EQ (log().events().at (3), "status: socket is closed");
    // No partial frame turns into a call.
    EXPECT_EQ (client->incoming_calls.size_approx(), 0u);
    // The client reconnects after the close: a second connection at the peer and six events.
    EXPECT_TRUE (pump_until ([&] { return renderer.connection_count() == 2 && log().size() == 6; }));
}

INSTANTIATE_TEST_SUITE_P (Endings,
                          PeerCloseTest,
                          ::testing::Values (Ending::close, Ending::close_mid_header, Ending::close_mid_body));

//==============================================================================
TEST_F (NetworkClientTest, ARefusedConnectionReportsDisconnectedThenTheErrorAndBacksOff)
{
    RendererPeer renderer ({ "127.0.0.1", RendererPeer::Behaviour::refuse, {} });
    NetworkClientThread client (&listener, renderer.address(), renderer.port());
    // Run by hand, so the test decides when each attempt starts.
    client.enabled = false;

    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        // Clears the back-off, so that run() starts a new attempt at once.
        client.countdown_ms = 0;
        client.run();
        // The attempt runs on its own thread; its events are all in the log once that thread has
        // stopped.
        ASSERT_TRUE (wait_until ([&] { return ! client.connect_thread->isThreadRunning(); }));

        const auto events = log().events();
        // Each refused attempt adds two events, disconnected and then a status: after attempt 3
        // there are 6.
        ASSERT_EQ (events.size(), std::size_t (attempt * 2));
        EXPECT_EQ (events[events.size() - 2], "disconnected");
        EXPECT_EQ (events.back().rfind ("status: ", 0), 0u);
        // Each failure sets a back-off of between 100 and 199 ms.
        EXPECT_GE (client.countdown_ms.load(), 100);
        EXPECT_LE (client.countdown_ms.load(), 199);
    }
    EXPECT_FALSE (log().contains ("connected"));
}

namespace
{
// Counts non-overlapping occurrences of part, not lines: "aa" in "aaaa" counts 2.
int count_lines_containing (const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + part.size()))
        ++count;
    return count;
}
} // namespace

TEST_F (NetworkClientTest, RetriesLogTheLibrarysExplanationOncePerChangeOfState)
{
    RendererPeer renderer ({ "127.0.0.1", RendererPeer::Behaviour::refuse, {} });
    LogCapture project_log;
    StderrCapture stderr_capture;
    {
        NetworkClientThread client (&listener, renderer.address(), renderer.port());
        client.enabled = false;
        for (int attempt = 1; attempt <= 4; ++attempt)
        {
            client.countdown_ms = 0;
            client.run();
            ASSERT_TRUE (wait_until ([&] { return ! client.connect_thread->isThreadRunning(); }));
        }
    }
    const auto written = stderr_capture.text();

    EXPECT_EQ (count_lines_containing (written, "TSocket::open()"), 0) << written;
    // Four identical failures log the library's text only once.
    EXPECT_EQ (project_log.count_containing ("TSocket::open()"), 1);
    // Each failure reaches the owner as a status text, which the owner writes where it writes
    // every status: the client writes none of it on stderr itself, or it would be written twice.
    const auto events = log().events();
    // Four attempts of two events each.
    ASSERT_EQ (events.size(), 8u);
    const auto status = events.back().substr (std::string ("status: ").size());
    // The status text itself never reaches stderr from the client.
    EXPECT_EQ (count_lines_containing (written, status), 0) << written;
}

TEST_F (NetworkClientTest, OutgoingCallsAreDroppedSilentlyWhileNotConnected)
{
    RendererPeer renderer ({ "127.0.0.1", RendererPeer::Behaviour::refuse, {} });
    NetworkClientThread client (&listener, renderer.address(), renderer.port());

    const auto send_everything = [&]
    {
        client.apply_source_diff (make_diff (1, "one"));
        client.set_source_subscribe_to_scene_updates (false);
        client.drag_begin (1);
        client.source_dragged (1, Position());
        client.drag_end (1);
    };

    send_everything();
    // Calls made before any attempt has finished are dropped and add no events.
    EXPECT_EQ (log().size(), 0u);

    // Waits for the first refusal, disconnected and its status.
    ASSERT_TRUE (pump_until ([&] { return log().size() == 2; }));
    send_everything();
    // Calls made after the refusal add no events either.
    EXPECT_EQ (log().size(), 2u);
}

TEST_F (NetworkClientTest, AFailedSendReportsTheLostConnectionWithoutBackOff)
{
    RendererPeer renderer;
    const auto client = connect_by_hand (renderer);
    renderer.close_connection();

    // Sends again on each poll, since the first writes after the peer's close can still succeed;
    // only a later write fails.
    ASSERT_TRUE (wait_until (
        [&]
        {
            client->apply_source_diff (make_diff (2, "into the void"));
            return log().contains ("disconnected");
        }));

    const auto events = log().events();
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[2], "disconnected");
    EXPECT_EQ (events[3].rfind ("status: ", 0), 0u);
    EXPECT_EQ (client->client, nullptr);
    // Unlike a refused connect, a lost connection sets no back-off, so the next tick connects
    // again at once.
    EXPECT_EQ (client->countdown_ms.load(), 0);
}

//==============================================================================
TEST_F (NetworkClientTest, ReconnectMovesToANewAddressAndPort)
{
    RendererPeer first;
    RendererPeer second ({ "127.0.0.2", RendererPeer::Behaviour::serve, {} });
    const auto client = connect_to (first);

    client->reconnect (second.address(), second.port());
    // The old connection is dropped at once, in the call itself.
    EXPECT_EQ (client->client, nullptr);

    // The second connection adds its own status and connected, four events in all, with no
    // disconnected between them.
    ASSERT_TRUE (pump_until ([&] { return log().contains ("status: Connected to 127.0.0.2") && log().size() == 4; }));
    EXPECT_EQ (log().events().back(), "connected");
    EXPECT_TRUE (wait_until ([&] { return second.connection_count() == 1; }));
    // The connection to the first peer gets closed.
    EXPECT_TRUE (wait_until ([&] { return ! first.is_open (0); }));

    client->drag_begin (9);
    ASSERT_TRUE (wait_until ([&] { return second.calls().size() == 1; }));
    // Calls after the reconnect go only to the new peer.
    EXPECT_TRUE (first.calls().empty());
}

TEST_F (NetworkClientTest, AReconnectFromAHostThreadIsNotALostConnection)
{
    RendererPeer first;
    RendererPeer second ({ "127.0.0.2", RendererPeer::Behaviour::serve, {} });
    const auto client = connect_to (first);

    std::thread host_thread ([&] { client->reconnect (second.address(), second.port()); });
    EXPECT_TRUE (pump_until ([&] { return log().contains ("status: Connected to 127.0.0.2") && log().size() == 4; }));
    host_thread.join();

    // Moving on purpose is not reported as losing the connection.
    EXPECT_FALSE (log().contains ("disconnected"));
    EXPECT_TRUE (wait_until ([&] { return ! first.is_open (0); }));
}

TEST_F (NetworkClientTest, AFrameLargerThanTheSocketBuffersArrivesWhole)
{
    RendererPeer renderer;
    const auto client = connect_to (renderer);

    // Names longer than the decoder keeps: the frame is large, each name arrives cut.
    std::vector<Source> scene (200);
    for (std::size_t i = 0; i < scene.size(); ++i)
    {
        scene[i].channel = static_cast<int> (i);
        // 200 names of more than 20000 characters each make a frame of some megabytes, larger than
        // the socket buffers.
        scene[i].name = std::to_string (i) + std::string (20000, 'n');
    }
    bool sent = false;
    // Sent from another thread, since the send can only finish while the client keeps reading.
    std::thread sender ([&] { sent = renderer.post_source_states (scene); });
    const bool queued = pump_until ([&] { return client->incoming_calls.size_approx() == 1; }, 20000);
    sender.join();
    ASSERT_TRUE (sent);
    ASSERT_TRUE (queued);

    RecordingPlugin plugin;
    kx::network::IncomingCall call;
    ASSERT_TRUE (client->take_incoming_call (call, std::chrono::steady_clock::now() + std::chrono::seconds (1)));
    call (&plugin);
    ASSERT_EQ (plugin.last_sources.size(), scene.size());
    // The last source, read from the frame's last bytes, is whole.
    EXPECT_EQ (plugin.last_sources.back().channel, scene.back().channel);
    // Names reach the plugin cut to max_string_length.
    EXPECT_EQ (plugin.last_sources.back().name,
               scene.back().name.substr (0, kx::network::CappedListProtocol::max_string_length));
    EXPECT_FALSE (log().contains ("disconnected"));
}

TEST_F (NetworkClientTest, AnAttemptOverTakenByReconnectPublishesNothing)
{
    RendererPeer first;
    RendererPeer second ({ "127.0.0.2", RendererPeer::Behaviour::serve, {} });
    Gate gate;
    GatedClient client (gate, &listener, first.address(), first.port());
    client.enabled = false;

    // Starts the attempt, which then stops at the gate.
    client.run();
    ASSERT_TRUE (gate.wait_for_arrival());
    // Changes the address while the attempt is held at the gate.
    client.reconnect (second.address(), second.port());
    gate.open();

    // The old attempt connects, sees the address has changed and closes its connection.
    ASSERT_TRUE (wait_until ([&] { return first.connection_count() == 1 && ! first.is_open (0); }));
    ASSERT_TRUE (wait_until ([&] { return ! client.connect_thread->isThreadRunning(); }));
    EXPECT_EQ (client.client, nullptr);
    // The stale attempt reports nothing and sets no back-off.
    EXPECT_EQ (log().size(), 0u);
    EXPECT_EQ (client.countdown_ms.load(), 0);

    // The next tick starts a fresh attempt to the new address.
    client.run();
    ASSERT_TRUE (wait_until ([&] { return log().contains ("connected"); }));
    EXPECT_EQ (log().events(), (std::vector<std::string> { "status: Connected to 127.0.0.2", "connected" }));
    EXPECT_TRUE (wait_until ([&] { return second.connection_count() == 1; }));
}

namespace
{
// Holds its connect attempt until the client's destructor tells the attempt's thread to exit
// and waits for it; then the attempt goes on and connects.
class ClientConnectingWhileDestroyed : public NetworkClientThread
{
public:
    using NetworkClientThread::NetworkClientThread;

    std::atomic<bool> attempt_started { false };

protected:
    Connection create_connection (const std::string& attempt_host, int attempt_port) override
    {
        attempt_started = true;
        // Returns once the destructor has asked the thread to exit, or at wait_until's own
        // timeout; the attempt then goes on to connect all the same.
        wait_until ([] { return juce::Thread::currentThreadShouldExit(); });
        return NetworkClientThread::create_connection (attempt_host, attempt_port);
    }
};
} // namespace

TEST_F (NetworkClientTest, DestructionDuringAnAttemptThatSucceedsLeavesTheListenerAlone)
{
    RendererPeer renderer;
    // Held by a shared_ptr, so the log outlives the owner and can still be read after
    // owner.reset().
    auto events = std::make_shared<EventLog>();
    auto owner = std::make_unique<RecordingListener> (events);
    auto client = std::make_unique<ClientConnectingWhileDestroyed> (owner.get(), renderer.address(), renderer.port());

    ASSERT_TRUE (pump_until ([&] { return client->attempt_started.load(); }));
    // Destroyed while its attempt waits in create_connection.
    client.reset();
    // The owner goes right after the client, so any later report from the attempt would reach a
    // destroyed listener.
    owner.reset();

    // The attempt did connect, yet nothing was reported.
    EXPECT_EQ (events->size(), 0u);
    // The peer saw the connection, and it was closed.
    EXPECT_TRUE (wait_until ([&] { return renderer.connection_count() == 1 && ! renderer.is_open (0); }));
}

TEST_F (NetworkClientTest, DestructionDuringASlowConnectFinishesQuietly)
{
    RendererPeer renderer ({ "127.0.0.1", RendererPeer::Behaviour::never_accept, {} });
    auto events = std::make_shared<EventLog>();
    auto owner = std::make_unique<RecordingListener> (events);
    auto client = std::make_unique<NetworkClientThread> (owner.get(), renderer.address(), renderer.port());

    // Waits until an attempt is under way against a peer that never accepts.
    ASSERT_TRUE (pump_until ([&] { return client->connect_thread != nullptr; }));
    client.reset();
    owner.reset();

    // Destruction during the slow connect reports nothing to the owner.
    EXPECT_EQ (events->size(), 0u);
}

// An attempt that pays no heed to being told to exit, as one inside a slow name look-up or
// on a starved machine does, for longer than any of the client's own time-outs.
class ClientWithAnAttemptDeafToExit : public NetworkClientThread
{
public:
    ClientWithAnAttemptDeafToExit (std::atomic<bool>& ended,
                                   kx::network::ZorvanePluginHandlerBase* owner,
                                   std::string renderer_host,
                                   int renderer_port)
        : NetworkClientThread (owner, std::move (renderer_host), renderer_port), attempt_ended (ended)
    {
    }

    std::atomic<bool> attempt_started { false };

protected:
    Connection create_connection (const std::string& attempt_host, int attempt_port) override
    {
        attempt_started = true;
        // Sleeps through any request to exit.
        std::this_thread::sleep_for (std::chrono::milliseconds (3000));
        attempt_ended = true;
        return NetworkClientThread::create_connection (attempt_host, attempt_port);
    }

private:
    // Owned by the test, so it can still be read after the client is gone.
    std::atomic<bool>& attempt_ended;
};

TEST_F (NetworkClientTest, DestructionWaitsForAnAttemptRatherThanKillingItsThread)
{
    RendererPeer renderer;
    auto events = std::make_shared<EventLog>();
    auto owner = std::make_unique<RecordingListener> (events);
    std::atomic<bool> attempt_ended { false };
    auto client = std::make_unique<ClientWithAnAttemptDeafToExit> (
        attempt_ended, owner.get(), renderer.address(), renderer.port());

    ASSERT_TRUE (pump_until ([&] { return client->attempt_started.load(); }));
    client.reset();

    // A thread killed by force would never have come back to finish its attempt.
    EXPECT_TRUE (attempt_ended.load());
    owner.reset();
    EXPECT_EQ (events->size(), 0u);
}

TEST_F (NetworkClientTest, ASlowConnectFailsAfterItsTimeOut)
{
    RendererPeer renderer ({ "127.0.0.1", RendererPeer::Behaviour::never_accept, {} });
    const auto client = std::make_unique<NetworkClientThread> (&listener, renderer.address(), renderer.port());

    // The attempt gives up against a peer that never accepts and reports the loss, without ever
    // having connected.
    ASSERT_TRUE (pump_until ([&] { return log().contains ("disconnected"); }));
    EXPECT_FALSE (log().contains ("connected"));
}

//==============================================================================
class CountingThread : public kx::network::PooledThread
{
public:
    // Enabled, so the master runs it on every tick that it is due.
    CountingThread() : PooledThread ("CountingThread") { enabled = true; }

    void run() override
    {
        ++runs;
        // Only the first run adds a back-off; later runs add none.
        countdown_ms += back_off_on_first_run;
        back_off_on_first_run = 0;
    }

    int runs = 0;
    int back_off_on_first_run = 0;
};

class MasterBackOffTest : public ::testing::TestWithParam<std::pair<int, int>>
{
};

TEST_P (MasterBackOffTest, ABackOffAddedInRunHoldsTheNextRunForTheRoundedUpTicks)
{
    const auto [back_off, expected_ticks] = GetParam();
    CountingThread thread;
    thread.back_off_on_first_run = back_off;

    // The first tick runs the thread, and its run() sets the back-off.
    thread.master->timerCallback();
    ASSERT_EQ (thread.runs, 1);

    int ticks = 0;
    // Counts the ticks up to the second run, giving up after 100.
    while (thread.runs == 1 && ticks < 100)
    {
        thread.master->timerCallback();
        ++ticks;
    }
    EXPECT_EQ (ticks, expected_ticks);
}

// The expected counts are the back-off divided by 20 and rounded up, with at least one: 21 gives
// 2, 119 gives 6, and 0 gives 1.
INSTANTIATE_TEST_SUITE_P (BackOffs,
                          MasterBackOffTest,
                          ::testing::Values (std::pair { 0, 1 },
                                             std::pair { 20, 1 },
                                             std::pair { 21, 2 },
                                             std::pair { 100, 5 },
                                             std::pair { 119, 6 },
                                             std::pair { 199, 10 }));

TEST (MasterThreadTest, SkipsStoppedAndDisabledThreadsAndVisitsTheLastAddedFirst)
{
    // Static, because a local class cannot use the test's automatic variables.
    static std::vector<int> order;
    class OrderedThread : public kx::network::PooledThread
    {
    public:
        explicit OrderedThread (int id_to_use) : PooledThread ("OrderedThread"), id (id_to_use) { enabled = true; }
        void run() override { order.push_back (id); }
        const int id;
    };

    order.clear();
    OrderedThread first (1), second (2), stopped (3), disabled (4);
    // should_stop set makes the master skip this thread.
    stopped.should_stop = true;
    disabled.enabled = false;

    // One tick through first's master runs every thread that shares it.
    first.master->timerCallback();
    // Runs 2 before 1, the one added last first; 3 and 4 are skipped.
    EXPECT_EQ (order, (std::vector<int> { 2, 1 }));
    // All four threads hold the same master.
    EXPECT_EQ (first.master.getReferenceCount(), 4);
}
} // namespace
} // namespace zorv::test
