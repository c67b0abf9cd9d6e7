#pragma once

#include "Support/ThriftBytes.h"

#include "ZorvanePlugin.h"
#include "zorvane_types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorv::test
{
// A call that the plug-in sent to the renderer, as the renderer decoded it.
struct RendererCall
{
    int connection = -1;
    std::string method;
    kx::model::zorvane::SourceDiff diff;     // apply_source_diff
    std::int32_t channel = 0;                // drag_begin, source_dragged, drag_end
    kx::model::zorvane::Position position;   // source_dragged
    bool subscribe_to_scene_updates = false; // set_source_subscribe_to_scene_updates
};

// The 4-byte big-endian length that starts every frame.
Bytes frame_header (std::uint32_t length);

// One ZorvanePlugin call framed as the renderer sends it.
Bytes plugin_call_frame (const std::function<void (kx::model::zorvane::ZorvanePluginClient&)>& call);

// A renderer on a loopback address and an ephemeral port, speaking framed Thrift binary.
// It serves the plug-in's ZorvaneRenderer calls on a thread of its own and records them, and
// sends ZorvanePlugin calls or raw bytes back on the same connection. Every query is
// thread-safe and returns at once, so tests can poll it while pumping the message loop;
// every socket operation is bounded in time.
class RendererPeer
{
public:
    enum class Behaviour
    {
        serve,        // accepts, reads and records every call
        silent,       // accepts, but never reads or answers
        refuse,       // the port is taken but nobody listens: connections are refused
        never_accept, // listens with a full backlog: a connection attempt hangs until its time-out
    };

    struct Options
    {
        std::string address = "127.0.0.1";
        Behaviour behaviour = Behaviour::serve;
        // When set, every diff that carries a channel is answered with this claim result.
        std::optional<std::int32_t> claim_answer;
        int port = 0; // 0: an ephemeral port
    };

    RendererPeer();
    explicit RendererPeer (Options options);
    ~RendererPeer();

    const std::string& address() const { return options.address; }
    int port() const { return bound_port; }

    // Connections are numbered from 0 in the order they were accepted; -1 means the latest.
    int connection_count() const;
    bool is_open (int connection = -1) const;
    int open_connection_count() const;
    // Whether the latest connection, numbered `first_connection` or later, is open and has
    // brought the plug-in's claim (a diff that carries the channel). The plug-in may connect
    // more than once before it settles; the connection it claims on is the one it stays on.
    bool claimed_on_latest (int first_connection = 0) const;
    // Shuts the connection down in both directions: the plug-in sees it closed.
    void close_connection (int connection = -1);

    std::vector<RendererCall> calls() const;
    std::vector<kx::model::zorvane::SourceDiff> diffs() const;
    // Frames that did not decode, with the reason.
    std::vector<std::string> protocol_errors() const;

    // Each sends one frame; false when the connection is not open or the send failed.
    bool post_error (const std::string& message, int connection = -1);
    bool post_set_source_channel_result (std::int32_t result, int connection = -1);
    bool post_source_states (const std::vector<kx::model::zorvane::Source>& sources, int connection = -1);
    bool apply_source_diff (const kx::model::zorvane::SourceDiff& diff, int connection = -1);
    bool drag_begin (std::int32_t channel, int connection = -1);
    bool source_dragged (std::int32_t channel, const kx::model::zorvane::Position& position, int connection = -1);
    bool drag_end (std::int32_t channel, int connection = -1);
    bool send_raw (const Bytes& bytes, int connection = -1);

    // Sends the first half of a post_error frame, then closes the connection.
    bool close_mid_frame (int connection = -1);

private:
    struct Connection;
    class Recorder;

    void serve_loop();
    void accept_connection();
    void read_from (const std::shared_ptr<Connection>& connection);
    void decode_frames (const std::shared_ptr<Connection>& connection);
    void record (RendererCall call);
    std::shared_ptr<Connection> find (int connection) const;
    void fill_backlog();

    Options options;
    int listen_fd = -1;
    int bound_port = 0;
    int wake_pipe[2] { -1, -1 };
    std::vector<int> backlog_fillers;

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<RendererCall> recorded_calls;
    std::vector<std::string> recorded_errors;

    std::atomic<bool> stopping { false };
    std::thread thread;
};
} // namespace zorv::test
