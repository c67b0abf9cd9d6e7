#pragma once

#include "ZorvanePlugin.h"
#include "ZorvaneRenderer.h"

#include <concurrentqueue/concurrentqueue.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace apache::thrift::transport
{
class TSocket;
}

namespace kx::network
{
// What the renderer client tells its owner. The connect thread calls these too.
class ZorvanePluginHandlerBase
{
public:
    virtual void on_connected() = 0;
    virtual void on_disconnected() = 0;
    virtual void on_status (const std::string& text) = 0;
    virtual ~ZorvanePluginHandlerBase() = default;
};

// A unit of periodic work, run by one shared 20 ms timer on the message thread.
class PooledThread
{
public:
    explicit PooledThread (const juce::String& name);
    virtual ~PooledThread();

    virtual void run() = 0;

    class MasterThread : public juce::Timer
    {
    public:
        static constexpr int interval_ms = 20;

        MasterThread();
        ~MasterThread() override;

        void timerCallback() override;

        juce::ListenerList<PooledThread> threads;
        juce::CriticalSection lock;
    };

    // Atomic because the connect thread stops and backs off while the master ticks.
    std::atomic<bool> should_stop { false };
    std::atomic<bool> enabled { false };
    std::atomic<int> countdown_ms { 0 };
    juce::SharedResourcePointer<MasterThread> master;

private:
    JUCE_DECLARE_NON_COPYABLE (PooledThread)
};

using IncomingCall = std::function<void (kx::model::zorvane::ZorvanePluginIf*)>;

// One of the renderer's calls waiting for the processor's tick, with the serial of the
// connection it came on: a call must never run once its connection has gone.
struct WaitingCall
{
    std::uint64_t connection = 0;
    IncomingCall call;
};
using IncomingCallQueue = moodycamel::ConcurrentQueue<WaitingCall>;

// The renderer's calls, decoded on the message thread, wait here as work items
// until the processor's next update tick runs them. When given a count, it adds roughly
// what each work item holds, and each item takes its share back when it goes, run or not.
class EnqueingPluginHandler : public kx::model::zorvane::ZorvanePluginIf
{
public:
    // Roughly what one work item holds beyond the texts it copied: the queue's slot and the
    // function's own block with the copied arguments.
    static constexpr std::size_t work_item_bytes = sizeof (WaitingCall) + sizeof (kx::model::zorvane::SourceDiff);

    explicit EnqueingPluginHandler (IncomingCallQueue* queue_to_fill,
                                    std::atomic<std::size_t>* held_bytes_to_count = nullptr,
                                    std::uint64_t connection_serial = 0)
        : queue (queue_to_fill), held_bytes (held_bytes_to_count), connection (connection_serial)
    {
    }

    void post_error (const std::string& message) override;
    void post_set_source_channel_result (int32_t result) override;
    void post_source_states (const std::vector<kx::model::zorvane::Source>& sources) override;
    void apply_source_diff (const kx::model::zorvane::SourceDiff& diff) override;
    void drag_begin (int32_t channel) override;
    void source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position) override;
    void drag_end (int32_t channel) override;

    IncomingCallQueue* queue;
    std::atomic<std::size_t>* held_bytes;
    // Stamped on every work item; 0 is no connection, whose calls a client never runs.
    std::uint64_t connection;

private:
    template <typename Call>
    void enqueue (Call&& call, std::size_t bytes_held);
};

// One plug-in instance's connection to the renderer: connects on a short-lived thread,
// polls for complete frames on the master tick and forwards the plug-in's calls.
class NetworkClientThread : public PooledThread, public kx::model::zorvane::ZorvaneRendererIf
{
public:
    // Frames longer than this end the connection.
    static constexpr std::int32_t max_frame_length = 268435456;
    // While the calls waiting for the processor's tick hold this much or more, further frames
    // wait in the socket. The check comes before each frame, so the queue holds at most this
    // plus the calls of one frame (which decodes to no more than the plug-in keeps of it),
    // however fast the renderer sends; the frame being read is held besides.
    static constexpr std::size_t max_waiting_call_bytes = 16 * 1024 * 1024;
    // A tick stops decoding frames after about this long and goes on at the next one, so a
    // renderer that sends faster than the plug-in decodes cannot hold up the message thread.
    static constexpr std::chrono::milliseconds decode_time_slice { 4 };

    class LambdaThread : public juce::Thread
    {
    public:
        explicit LambdaThread (std::function<void()> function_to_run);
        ~LambdaThread() override;

        void run() override;

        std::function<void()> function;
    };

    NetworkClientThread (ZorvanePluginHandlerBase* listener, std::string host, int port);
    ~NetworkClientThread() override;

    void run() override;

    // Ends the current connection; the next permitted tick connects to the new address.
    // Safe from any thread.
    void reconnect (std::string new_host, int new_port);

    // Serial of no connection: no waiting call that carries it ever runs.
    static constexpr std::uint64_t no_connection = 0;

    // Takes the next waiting call of the published connection, in arrival order. Calls of a
    // connection that has gone never run against another: they are dropped on the way, each
    // giving its budget back, until the deadline has passed. False when no call is taken.
    // On the message thread, where the calls are decoded.
    bool take_incoming_call (IncomingCall& call, std::chrono::steady_clock::time_point deadline);

    // Dropped without a message while no connection is published.
    void apply_source_diff (const kx::model::zorvane::SourceDiff& diff) override;
    void set_source_subscribe_to_scene_updates (bool subscribe_to_scene_updates) override;
    void drag_begin (int32_t channel) override;
    void source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position) override;
    void drag_end (int32_t channel) override;

    // Decodes one complete frame (its 4-byte length first) and hands the call to the
    // processor; throws on anything the processor rejects. Returns whether a list in it was
    // cut to the scene's size.
    static bool dispatch_frame (apache::thrift::TProcessor& processor, std::uint8_t* frame, std::uint32_t size);

    ZorvanePluginHandlerBase* listener;
    std::string host;
    int port;
    std::int32_t pending_frame_size = -1;
    juce::CriticalSection lock;
    std::shared_ptr<apache::thrift::transport::TSocket> socket;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
    std::shared_ptr<kx::model::zorvane::ZorvaneRendererClient> client;
    std::shared_ptr<LambdaThread> connect_thread;
    std::shared_ptr<apache::thrift::TProcessor> dispatch_processor;
    // Roughly what the calls in incoming_calls hold. Declared first, as the calls give their
    // share back when they go.
    std::atomic<std::size_t> waiting_call_bytes { 0 };
    IncomingCallQueue incoming_calls;

protected:
    // Everything one connection needs, built off the message thread and published at once.
    struct Connection
    {
        std::shared_ptr<apache::thrift::transport::TSocket> socket;
        std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
        std::shared_ptr<apache::thrift::TProcessor> dispatch_processor;
        std::shared_ptr<kx::model::zorvane::ZorvaneRendererClient> client;
        // Stamped on the calls that come on it.
        std::uint64_t serial = no_connection;
    };

    // Blocks for up to the connect time-out; runs on the connect thread.
    virtual Connection create_connection (const std::string& attempt_host, int attempt_port);

private:
    void start_connect_attempt();
    void connect (const std::string& attempt_host, int attempt_port);
    bool publish (const Connection& connection, const std::string& attempt_host, int attempt_port);
    bool is_current_attempt (const std::string& attempt_host, int attempt_port);
    Connection copy_connection();
    std::shared_ptr<kx::model::zorvane::ZorvaneRendererClient> copy_client();

    // The serial of the published connection, no_connection while there is none.
    std::uint64_t live_connection();
    void drop_calls_of_lost_connections();

    void poll (const Connection& connection);
    bool read_frame_bytes (int fd, std::size_t frame_size);
    std::size_t receive_some (int fd, std::uint8_t* destination, std::size_t count);
    bool has_room_for_calls();
    void dispatch (const Connection& connection, std::uint32_t frame_size);
    bool lose_connection (const std::string& text,
                          const std::shared_ptr<kx::model::zorvane::ZorvaneRendererClient>& lost_client);
    void report_lost_connection (const std::string& text);
    void note_link_state (const std::string& failure);
    void back_off();

    template <typename Call>
    void send (Call&& call);

    // The frame being read, its header first: its bytes are taken off the socket as they
    // arrive, as a few bytes left waiting there can keep the kernel's whole receive buffer
    // charged and the renderer's sends stopped for good.
    std::vector<std::uint8_t> frame_buffer;
    std::size_t frame_bytes_received = 0;
    // Bytes taken off the socket in one go and not yet part of a frame: many small frames
    // cost one call of recv.
    std::vector<std::uint8_t> inbox;
    std::size_t inbox_begin = 0;
    std::size_t inbox_end = 0;
    // The failure text last logged; empty while connected.
    std::string last_failure;
    // Under lock: the serial of the connection last published, which is live while `client`
    // is set. Each connection made takes the next serial.
    std::uint64_t published_connection = no_connection;
    std::atomic<std::uint64_t> last_connection_serial { no_connection };
    // A cut frame is logged once per connection.
    std::atomic<bool> reported_cut_frame { false };

    JUCE_DECLARE_NON_COPYABLE (NetworkClientThread)
};
} // namespace kx::network
