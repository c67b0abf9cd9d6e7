/*
 * Plays the renderer's side of the plug-in's link in tests. It binds a listening socket whose
 * behaviour the options choose, and runs a serve thread that polls the listener, a wake pipe and
 * every open connection. Each connection has a Thrift processor whose Recorder turns each decoded
 * call into a RendererCall under the shared mutex. Bytes gather per connection and are split into
 * length-prefixed frames for that processor. Calls back to the plug-in are encoded by a
 * ZorvanePluginClient into memory and written under the connection's write mutex. The destructor
 * wakes and joins the thread before it closes any descriptor.
 */
#include "Support/RendererPeer.h"

#include "ZorvaneRenderer.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zorv::test
{
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using kx::model::zorvane::ZorvanePluginClient;

namespace
{
// Bounds each poll wait, so the loop rechecks `stopping` and drops connections shut down from
// other threads within this time.
constexpr int poll_interval_ms = 50;
// A send gives up when the plug-in has taken nothing for this long. Under ThreadSanitizer on a
// busy machine the plug-in decodes one full scene's frame in seconds, and the sends behind it wait.
constexpr int send_timeout_ms = 20000;
// A header announcing more than 16 MiB is taken as corrupt: decode_frames records an error and
// drops the connection instead of buffering that much.
constexpr std::uint32_t largest_frame = 16 * 1024 * 1024;

// Reads errno, so it must be called straight after the failing system call, before anything else
// can change errno.
void fail (const std::string& what)
{
    throw std::runtime_error ("RendererPeer: " + what + ": " + std::strerror (errno));
}

// A port of 0 passes through unchanged, so bind picks an ephemeral port; only dotted IPv4 text is
// accepted.
sockaddr_in make_address (const std::string& address, int port)
{
    sockaddr_in result {};
    result.sin_family = AF_INET;
    result.sin_port = htons (static_cast<std::uint16_t> (port));
    if (::inet_pton (AF_INET, address.c_str(), &result.sin_addr) != 1)
        throw std::runtime_error ("RendererPeer: not an IPv4 address: " + address);
    return result;
}

// With SO_SNDTIMEO set, a blocking send that can queue nothing for this long fails, and send_raw
// turns that into false. Example: 20000 ms gives tv_sec 20 and tv_usec 0; 1500 ms would give 1 and
// 500000.
void set_send_timeout (int fd, int timeout_ms)
{
    timeval timeout {};
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));
}

std::string buffer_text (TMemoryBuffer& buffer)
{
    return buffer.getBufferAsString();
}
} // namespace

// Most significant byte first, as decode_frames reassembles it. Example: 300 gives 00 00 01 2C.
Bytes frame_header (std::uint32_t length)
{
    return { static_cast<std::uint8_t> (length >> 24),
             static_cast<std::uint8_t> (length >> 16),
             static_cast<std::uint8_t> (length >> 8),
             static_cast<std::uint8_t> (length) };
}

// The framed transport holds the encoded call until the client flushes it, then writes the 4-byte
// length and the payload into the memory buffer, so the returned bytes are one complete frame.
Bytes plugin_call_frame (const std::function<void (ZorvanePluginClient&)>& call)
{
    auto memory = std::make_shared<TMemoryBuffer>();
    auto protocol = std::make_shared<TBinaryProtocol> (std::make_shared<TFramedTransport> (memory));
    ZorvanePluginClient client (protocol);
    call (client);
    const auto text = buffer_text (*memory);
    return Bytes (text.begin(), text.end());
}

//==============================================================================
struct RendererPeer::Connection
{
    // index is the connection's position in `connections`, fixed at accept time, and is what every
    // call recorded on it carries.
    Connection (int index_to_use, int fd_to_use) : index (index_to_use), fd (fd_to_use) {}
    // The descriptor closes only when the last shared_ptr goes, so a send or read still holding
    // the connection never touches a reused descriptor number.
    ~Connection() { ::close (fd); }

    // Shuts down rather than closes: the descriptor stays valid for any thread still using it,
    // while the plug-in sees end of stream. Clearing `open` first keeps it out of the next poll
    // set and makes send_raw refuse it.
    void shut_down()
    {
        open = false;
        ::shutdown (fd, SHUT_RDWR);
    }

    const int index;
    const int fd;
    std::atomic<bool> open { true };
    // Serialises send_raw on this connection, so frames sent from different threads never
    // interleave.
    std::mutex write_mutex;
    Bytes received; // serve thread only
    // Decodes this connection's frames and dispatches them to its own Recorder; set in
    // accept_connection.
    std::shared_ptr<apache::thrift::TProcessor> processor;
};

// Serves the plug-in's calls on one connection by recording them.
class RendererPeer::Recorder : public kx::model::zorvane::ZorvaneRendererIf
{
public:
    // Holds the connection's index rather than the Connection itself, so each recorded call names
    // where it arrived.
    Recorder (RendererPeer& owner_to_use, int connection_to_use) : owner (owner_to_use), connection (connection_to_use)
    {
    }

    void apply_source_diff (const SourceDiff& diff) override
    {
        auto call = make ("apply_source_diff");
        call.diff = diff;
        owner.record (call);

        // The answer goes out at once on the same connection from the serve thread, before the
        // next frame is decoded.
        if (owner.options.claim_answer.has_value() && diff.__isset.channel)
            owner.post_set_source_channel_result (*owner.options.claim_answer, connection);
    }

    void set_source_subscribe_to_scene_updates (bool subscribe) override
    {
        auto call = make ("set_source_subscribe_to_scene_updates");
        call.subscribe_to_scene_updates = subscribe;
        owner.record (call);
    }

    void drag_begin (int32_t channel) override
    {
        auto call = make ("drag_begin");
        call.channel = channel;
        owner.record (call);
    }

    void source_dragged (int32_t channel, const Position& position) override
    {
        auto call = make ("source_dragged");
        call.channel = channel;
        call.position = position;
        owner.record (call);
    }

    void drag_end (int32_t channel) override
    {
        auto call = make ("drag_end");
        call.channel = channel;
        owner.record (call);
    }

private:
    // Sets only the fields every call has; callers fill the ones their method carries, and the
    // rest keep RendererCall's defaults.
    RendererCall make (const char* method) const
    {
        RendererCall call;
        call.connection = connection;
        call.method = method;
        return call;
    }

    RendererPeer& owner;
    const int connection;
};

//==============================================================================
RendererPeer::RendererPeer() : RendererPeer (Options {}) {}

RendererPeer::RendererPeer (Options options_to_use) : options (std::move (options_to_use))
{
    listen_fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0)
        fail ("socket");

    // The plug-in's port is fixed at 1528; peers on other loopback addresses can share one.
    const int reuse = 1;
    ::setsockopt (listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));
    // SO_REUSEADDR is set before bind, or it would not apply to this bind.
    auto address = make_address (options.address, options.port);
    if (::bind (listen_fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        fail ("bind to " + options.address);

    socklen_t size = sizeof (address);
    if (::getsockname (listen_fd, reinterpret_cast<sockaddr*> (&address), &size) != 0)
        fail ("getsockname");
    // Read back because with port 0 only the kernel knows the port chosen.
    bound_port = ntohs (address.sin_port);

    // refuse stops here: the port is bound but never listening, so connection attempts are
    // refused.
    if (options.behaviour == Behaviour::refuse)
        return;

    // never_accept listens with a backlog of 0 and no thread ever accepts.
    const int backlog = options.behaviour == Behaviour::never_accept ? 0 : 16;
    if (::listen (listen_fd, backlog) != 0)
        fail ("listen");

    if (options.behaviour == Behaviour::never_accept)
    {
        fill_backlog();
        return;
    }

    // The pipe exists only when the serve thread runs; the destructor writes to it to end poll at
    // once.
    if (::pipe2 (wake_pipe, O_CLOEXEC) != 0)
        fail ("pipe");
    // Started last, once every descriptor it polls exists.
    thread = std::thread ([this] { serve_loop(); });
}

RendererPeer::~RendererPeer()
{
    // Set before the wake, so the loop ends whichever way poll returns. With refuse or
    // never_accept no thread was started and the pipe ends stay -1, which the close loop skips.
    stopping = true;
    if (thread.joinable())
    {
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write (wake_pipe[1], &wake, 1);
        thread.join();
    }

    for (auto fd : { wake_pipe[0], wake_pipe[1], listen_fd })
        if (fd >= 0)
            ::close (fd);
    for (auto fd : backlog_fillers)
        ::close (fd);
}

void RendererPeer::fill_backlog()
{
    // A backlog of 0 holds one finished handshake; after it the kernel drops new SYNs.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // Non-blocking, so connect returns at once instead of waiting on a queue that may already
        // be full.
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail ("socket");
        backlog_fillers.push_back (fd);

        auto address = make_address (options.address, bound_port);
        ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        // The first socket must become writable within a second, meaning its handshake finished
        // and fills the queue; the second is only started. All stay open in backlog_fillers until
        // the destructor, so the queue stays full.
        if (attempt == 0)
        {
            pollfd entry { fd, POLLOUT, 0 };
            if (::poll (&entry, 1, 1000) != 1)
                throw std::runtime_error ("RendererPeer: the backlog did not fill");
        }
    }
}

//==============================================================================
void RendererPeer::serve_loop()
{
    while (! stopping)
    {
        // Rebuilt every pass: slot 0 is the wake pipe, slot 1 the listener, then each open
        // connection in `polled` order, so entries[i + 2] belongs to polled[i].
        std::vector<pollfd> entries { { wake_pipe[0], POLLIN, 0 }, { listen_fd, POLLIN, 0 } };
        std::vector<std::shared_ptr<Connection>> polled;
        // Only serve reads. A silent peer accepts but never polls its connections, so the
        // plug-in's bytes pile up in the socket buffers.
        if (options.behaviour == Behaviour::serve)
        {
            // The lock is held only while copying shared_ptrs; poll and the reads run without it,
            // so test threads querying the peer never wait on I/O.
            const std::lock_guard<std::mutex> lock (mutex);
            for (const auto& connection : connections)
            {
                if (connection->open)
                {
                    polled.push_back (connection);
                    entries.push_back ({ connection->fd, POLLIN, 0 });
                }
            }
        }

        // A time-out or an interrupted poll just rebuilds the set and rechecks `stopping`.
        if (::poll (entries.data(), entries.size(), poll_interval_ms) <= 0)
            continue;
        // Only the destructor writes to the pipe, so any event on it ends the loop.
        if (entries[0].revents != 0)
            break;
        if (entries[1].revents != 0)
            accept_connection();
        for (std::size_t i = 0; i < polled.size(); ++i)
            if (entries[i + 2].revents != 0)
                read_from (polled[i]);
    }
}

void RendererPeer::accept_connection()
{
    // A failed accept is ignored; the listener is polled again on the next pass.
    const int fd = ::accept4 (listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;

    // Disables Nagle's algorithm so small frames go out without delay.
    const int on = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
    set_send_timeout (fd, send_timeout_ms);

    const std::lock_guard<std::mutex> lock (mutex);
    // Created under the lock as the vector's size, so the index equals the entry's position;
    // entries are never removed, so find can index by it.
    auto connection = std::make_shared<Connection> (static_cast<int> (connections.size()), fd);
    connection->processor = std::make_shared<kx::model::zorvane::ZorvaneRendererProcessor> (
        std::make_shared<Recorder> (*this, connection->index));
    connections.push_back (connection);
}

void RendererPeer::read_from (const std::shared_ptr<Connection>& connection)
{
    std::uint8_t chunk[65536];
    // MSG_DONTWAIT so a spurious wake-up cannot block the serve loop.
    const auto count = ::recv (connection->fd, chunk, sizeof (chunk), MSG_DONTWAIT);
    if (count <= 0)
    {
        // Zero means the plug-in closed; EAGAIN and EINTR wait for the next poll; any other error
        // shuts the connection down.
        if (count == 0 || (errno != EAGAIN && errno != EINTR))
            connection->shut_down();
        return;
    }
    connection->received.insert (connection->received.end(), chunk, chunk + count);
    decode_frames (connection);
}

void RendererPeer::decode_frames (const std::shared_ptr<Connection>& connection)
{
    auto& bytes = connection->received;
    // Loops because one recv can bring several frames; a partial frame stays in `received` until
    // later reads complete it.
    while (bytes.size() >= 4)
    {
        const auto length = (std::uint32_t (bytes[0]) << 24) | (std::uint32_t (bytes[1]) << 16) |
                            (std::uint32_t (bytes[2]) << 8) | std::uint32_t (bytes[3]);
        if (length > largest_frame)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                recorded_errors.push_back ("frame length " + std::to_string (length));
            }
            bytes.clear();
            connection->shut_down();
            return;
        }
        // Example: a length of 300 needs 304 bytes buffered before decoding starts.
        if (bytes.size() < 4 + length)
            return;

        // The payload is copied without its header, because the processor reads a plain binary
        // protocol, not a framed one.
        auto input = std::make_shared<TMemoryBuffer> (length);
        input->write (bytes.data() + 4, length);
        auto output = std::make_shared<TMemoryBuffer>();
        try
        {
            connection->processor->process (
                std::make_shared<TBinaryProtocol> (input), std::make_shared<TBinaryProtocol> (output), nullptr);
            // The peer never answers the plug-in's calls, so anything the processor writes back is
            // recorded as a rejection.
            if (output->available_read() > 0)
            {
                const std::lock_guard<std::mutex> lock (mutex);
                recorded_errors.push_back ("rejected call: " + buffer_text (*output));
            }
        }
        catch (const std::exception& e)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            recorded_errors.push_back (e.what());
        }
        // The frame is dropped even when it failed, so one bad frame does not block those behind
        // it.
        bytes.erase (bytes.begin(), bytes.begin() + 4 + length);
    }
}

// Called from the serve thread through a Recorder; the mutex pairs it with calls() on test
// threads.
void RendererPeer::record (RendererCall call)
{
    const std::lock_guard<std::mutex> lock (mutex);
    recorded_calls.push_back (std::move (call));
}

//==============================================================================
std::shared_ptr<RendererPeer::Connection> RendererPeer::find (int connection) const
{
    // Any negative number picks the latest connection, open or not; no connections, or an index
    // past the end, gives nullptr.
    const std::lock_guard<std::mutex> lock (mutex);
    if (connections.empty())
        return nullptr;
    if (connection < 0)
        return connections.back();
    if (connection >= static_cast<int> (connections.size()))
        return nullptr;
    return connections[static_cast<std::size_t> (connection)];
}

int RendererPeer::connection_count() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return static_cast<int> (connections.size());
}

bool RendererPeer::is_open (int connection) const
{
    const auto found = find (connection);
    return found != nullptr && found->open;
}

bool RendererPeer::claimed_on_latest (int first_connection) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Example: with connections 0 and 1 and a channel diff only on 0, the result is false; a claim
    // counts only on the latest connection, and only if it is open.
    if (connections.empty() || ! connections.back()->open || connections.back()->index < first_connection)
        return false;
    const auto latest = connections.back()->index;
    return std::any_of (recorded_calls.begin(),
                        recorded_calls.end(),
                        [&] (const RendererCall& call) {
                            return call.connection == latest && call.method == "apply_source_diff" &&
                                   call.diff.__isset.channel;
                        });
}

int RendererPeer::open_connection_count() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    int count = 0;
    for (const auto& connection : connections)
        if (connection->open)
            ++count;
    return count;
}

void RendererPeer::close_connection (int connection)
{
    // Only shuts it down: the entry stays in `connections`, so the numbering of later connections
    // is unchanged.
    if (const auto found = find (connection))
        found->shut_down();
}

std::vector<RendererCall> RendererPeer::calls() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Returns a copy, so callers can read it while the serve thread keeps recording.
    return recorded_calls;
}

std::vector<SourceDiff> RendererPeer::diffs() const
{
    // Goes through calls(), so the filtering works on a copy outside the lock.
    std::vector<SourceDiff> result;
    for (const auto& call : calls())
        if (call.method == "apply_source_diff")
            result.push_back (call.diff);
    return result;
}

std::vector<std::string> RendererPeer::protocol_errors() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return recorded_errors;
}

//==============================================================================
bool RendererPeer::send_raw (const Bytes& bytes, int connection)
{
    // The shared_ptr keeps the Connection, and so its descriptor, alive during the send even if
    // another thread shuts it down.
    const auto found = find (connection);
    if (found == nullptr || ! found->open)
        return false;

    const std::lock_guard<std::mutex> lock (found->write_mutex);
    std::size_t sent = 0;
    // Loops because send may take only part of the buffer; any failure, including the send
    // time-out, returns false with the frame partly sent.
    while (sent < bytes.size())
    {
        // MSG_NOSIGNAL makes a send to a connection the plug-in closed fail with EPIPE instead of
        // raising SIGPIPE in the test process.
        const auto count = ::send (found->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t> (count);
    }
    return true;
}

// This and the calls below each encode one ZorvanePlugin call with plugin_call_frame and send it
// as a single frame through send_raw.
bool RendererPeer::post_error (const std::string& message, int connection)
{
    return send_raw (plugin_call_frame ([&] (ZorvanePluginClient& client) { client.post_error (message); }),
                     connection);
}

bool RendererPeer::post_set_source_channel_result (std::int32_t result, int connection)
{
    return send_raw (
        plugin_call_frame ([&] (ZorvanePluginClient& client) { client.post_set_source_channel_result (result); }),
        connection);
}

bool RendererPeer::post_source_states (const std::vector<Source>& sources, int connection)
{
    return send_raw (plugin_call_frame ([&] (ZorvanePluginClient& client) { client.post_source_states (sources); }),
                     connection);
}

bool RendererPeer::apply_source_diff (const SourceDiff& diff, int connection)
{
    return send_raw (plugin_call_frame ([&] (ZorvanePluginClient& client) { client.apply_source_diff (diff); }),
                     connection);
}

bool RendererPeer::drag_begin (std::int32_t channel, int connection)
{
    return send_raw (plugin_call_frame ([&] (ZorvanePluginClient& client) { client.drag_begin (channel); }),
                     connection);
}

bool RendererPeer::source_dragged (std::int32_t channel, const Position& position, int connection)
{
    return send_raw (
        plugin_call_frame ([&] (ZorvanePluginClient& client) { client.source_dragged (channel, position); }),
        connection);
}

bool RendererPeer::drag_end (std::int32_t channel, int connection)
{
    return send_raw (plugin_call_frame ([&] (ZorvanePluginClient& client) { client.drag_end (channel); }), connection);
}

bool RendererPeer::close_mid_frame (int connection)
{
    const auto frame =
        plugin_call_frame ([] (ZorvanePluginClient& client) { client.post_error ("this frame never ends"); });
    // Example: a 40-byte frame sends its first 20 bytes, header included, so the plug-in reads a
    // length whose payload never arrives in full.
    const bool sent =
        send_raw (Bytes (frame.begin(), frame.begin() + static_cast<long> (frame.size() / 2)), connection);
    close_connection (connection);
    return sent;
}
} // namespace zorv::test
