#include "Network/NetworkClientThread.h"

#include "Model/ExternalText.h"
#include "Network/CappedListProtocol.h"
#include "Network/LinkLog.h"

#include <AltSignalStack.h>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TDebugProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace kx::network
{
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TDebugProtocol;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSocket;
using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using kx::model::zorvane::ZorvanePluginIf;
using kx::model::zorvane::ZorvanePluginProcessor;
using kx::model::zorvane::ZorvaneRendererClient;

namespace
{
constexpr int socket_timeout_ms = 1000;
constexpr std::int32_t frame_header_size = 4;
// More than a full scene's frame.
constexpr std::size_t kept_frame_buffer_bytes = 256 * 1024;

// The framed transport refuses longer frames; they are handed to it at once, as their
// bodies could outgrow what the socket buffers and never arrive in full.
constexpr std::int32_t transport_max_frame_size = apache::thrift::TConfiguration::DEFAULT_MAX_FRAME_SIZE;

constexpr std::size_t inbox_size = 65536;

// A tick spends about this long at most dropping the calls of connections that have gone; the
// rest goes on the next ones.
constexpr std::chrono::milliseconds drop_time_slice { 4 };
} // namespace

//==============================================================================
PooledThread::PooledThread (const juce::String&)
{
    const juce::ScopedLock list_lock (master->lock);
    master->threads.add (this);
}

PooledThread::~PooledThread()
{
    const juce::ScopedLock list_lock (master->lock);
    master->threads.remove (this);
}

PooledThread::MasterThread::MasterThread()
{
    startTimer (interval_ms);
}

PooledThread::MasterThread::~MasterThread()
{
    stopTimer();
}

void PooledThread::MasterThread::timerCallback()
{
    const juce::ScopedLock tick_lock (lock);
    threads.call (
        [] (PooledThread& thread)
        {
            if (thread.enabled && ! thread.should_stop && thread.countdown_ms <= 0)
                thread.run();

            // Lowered after run(), so a back-off added there already counts this tick.
            auto countdown = thread.countdown_ms.load();
            while (! thread.countdown_ms.compare_exchange_weak (countdown, std::max (0, countdown - interval_ms)))
            {
            }
        });
}

//==============================================================================
namespace
{
// Gives a waiting call's bytes back to the count when the call goes, whether it ran or not.
// std::function wants a copyable callable; a copy holds nothing, so the bytes go back once.
class HeldBytes
{
public:
    HeldBytes (std::atomic<std::size_t>* count_to_use, std::size_t held) : count (count_to_use), bytes (held)
    {
        if (count != nullptr)
            *count += bytes;
    }

    HeldBytes (const HeldBytes&) noexcept {}
    HeldBytes (HeldBytes&& other) noexcept : count (std::exchange (other.count, nullptr)), bytes (other.bytes) {}
    HeldBytes& operator= (const HeldBytes&) = delete;

    ~HeldBytes()
    {
        if (count != nullptr)
            *count -= bytes;
    }

private:
    std::atomic<std::size_t>* count = nullptr;
    std::size_t bytes = 0;
};
} // namespace

template <typename Call>
void EnqueingPluginHandler::enqueue (Call&& call, std::size_t bytes_held)
{
    queue->enqueue ({ connection,
                      [call = std::forward<Call> (call), held = HeldBytes (held_bytes, work_item_bytes + bytes_held)] (
                          ZorvanePluginIf* target) { call (target); } });
}

void EnqueingPluginHandler::post_error (const std::string& message)
{
    enqueue ([message] (ZorvanePluginIf* target) { target->post_error (message); }, message.size());
}

void EnqueingPluginHandler::post_set_source_channel_result (int32_t result)
{
    enqueue ([result] (ZorvanePluginIf* target) { target->post_set_source_channel_result (result); }, 0);
}

void EnqueingPluginHandler::post_source_states (const std::vector<Source>& sources)
{
    auto bytes = sources.size() * sizeof (Source);
    for (const auto& source : sources)
        bytes += source.name.size();
    enqueue ([sources] (ZorvanePluginIf* target) { target->post_source_states (sources); }, bytes);
}

void EnqueingPluginHandler::apply_source_diff (const SourceDiff& diff)
{
    enqueue ([diff] (ZorvanePluginIf* target) { target->apply_source_diff (diff); }, diff.name.size());
}

void EnqueingPluginHandler::drag_begin (int32_t channel)
{
    enqueue ([channel] (ZorvanePluginIf* target) { target->drag_begin (channel); }, 0);
}

void EnqueingPluginHandler::source_dragged (int32_t channel, const Position& new_position)
{
    enqueue ([channel, new_position] (ZorvanePluginIf* target) { target->source_dragged (channel, new_position); }, 0);
}

void EnqueingPluginHandler::drag_end (int32_t channel)
{
    enqueue ([channel] (ZorvanePluginIf* target) { target->drag_end (channel); }, 0);
}

//==============================================================================
NetworkClientThread::LambdaThread::LambdaThread (std::function<void()> function_to_run)
    : juce::Thread ("LambdaThread"), function (std::move (function_to_run))
{
}

NetworkClientThread::LambdaThread::~LambdaThread()
{
    // Waits for the attempt to end, which the socket's connect time-out bounds: a thread
    // killed in the middle of it takes the host down with it.
    stopThread (-1);
    function = nullptr;
}

void NetworkClientThread::LambdaThread::run()
{
    const kx::crash::ScopedAltSignalStack alt_stack; // so a stack overflow here is still reported
    function();
    function = nullptr;
}

//==============================================================================
NetworkClientThread::NetworkClientThread (ZorvanePluginHandlerBase* listener_to_use,
                                          std::string host_to_use,
                                          int port_to_use)
    : PooledThread ("NetworkClientThread"),
      listener (listener_to_use),
      host (std::move (host_to_use)),
      port (port_to_use),
      incoming_calls (6 * IncomingCallQueue::BLOCK_SIZE)
{
    link_log::capture_library_output();
    enabled = true;
}

NetworkClientThread::~NetworkClientThread()
{
    {
        // Once a tick in progress is over, the master never calls run() again.
        const juce::ScopedLock tick_lock (master->lock);
        should_stop = true;
        enabled = false;
    }
    {
        const juce::ScopedLock client_lock (lock);
        if (protocol != nullptr)
            protocol->getTransport()->close();
    }
    // An attempt in flight sees should_stop and leaves the client and the listener alone;
    // waiting for it here keeps it from outliving the members it still reads.
    connect_thread.reset();
}

void NetworkClientThread::run()
{
    if (should_stop)
        return;

    const auto connection = copy_connection();
    if (connection.client == nullptr)
    {
        drop_calls_of_lost_connections();
        if (connect_thread != nullptr && ! connect_thread->isThreadRunning())
            connect_thread.reset();
        if (connect_thread == nullptr)
            start_connect_attempt();
        return;
    }

    try
    {
        poll (connection);
    }
    catch (const std::exception& e)
    {
        if (lose_connection (e.what(), connection.client))
            back_off();
    }
}

void NetworkClientThread::reconnect (std::string new_host, int new_port)
{
    link_log::write_line (std::clog, "NetworkClientThread::reconnect");

    const juce::ScopedLock client_lock (lock);
    host = std::move (new_host);
    port = new_port;
    // Shut down rather than closed, as run() may be polling it when the call comes from a
    // host thread; the next attempt releases and so closes it.
    if (socket != nullptr && socket->isOpen())
        ::shutdown (socket->getSocketFD(), SHUT_RDWR);
    client.reset();
}

bool NetworkClientThread::take_incoming_call (IncomingCall& call, std::chrono::steady_clock::time_point deadline)
{
    const auto live = live_connection();
    WaitingCall waiting;
    while (incoming_calls.try_dequeue (waiting))
    {
        if (live != no_connection && waiting.connection == live)
        {
            call = std::move (waiting.call);
            return true;
        }
        waiting.call = nullptr;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return false;
}

void NetworkClientThread::drop_calls_of_lost_connections()
{
    // Calls are decoded on this thread, and only while a connection is published: with none
    // published, every call still waiting came on a connection that has gone.
    IncomingCall none;
    take_incoming_call (none, std::chrono::steady_clock::now() + drop_time_slice);
    jassert (none == nullptr);
}

std::uint64_t NetworkClientThread::live_connection()
{
    const juce::ScopedLock client_lock (lock);
    return client != nullptr ? published_connection : no_connection;
}

//==============================================================================
void NetworkClientThread::apply_source_diff (const SourceDiff& diff)
{
    send ([&] (ZorvaneRendererClient& renderer) { renderer.apply_source_diff (diff); });
}

void NetworkClientThread::set_source_subscribe_to_scene_updates (bool subscribe_to_scene_updates)
{
    send ([&] (ZorvaneRendererClient& renderer)
          { renderer.set_source_subscribe_to_scene_updates (subscribe_to_scene_updates); });
}

void NetworkClientThread::drag_begin (int32_t channel)
{
    send ([&] (ZorvaneRendererClient& renderer) { renderer.drag_begin (channel); });
}

void NetworkClientThread::source_dragged (int32_t channel, const Position& new_position)
{
    send ([&] (ZorvaneRendererClient& renderer) { renderer.source_dragged (channel, new_position); });
}

void NetworkClientThread::drag_end (int32_t channel)
{
    send ([&] (ZorvaneRendererClient& renderer) { renderer.drag_end (channel); });
}

template <typename Call>
void NetworkClientThread::send (Call&& call)
{
    // A shared copy, so that a concurrent drop cannot free the client during the call.
    const auto current = copy_client();
    if (current == nullptr)
        return;

    try
    {
        call (*current);
    }
    catch (const std::exception& e)
    {
        lose_connection (e.what(), current);
    }
}

//==============================================================================
bool NetworkClientThread::dispatch_frame (apache::thrift::TProcessor& processor,
                                          std::uint8_t* frame,
                                          std::uint32_t size)
{
    // Decoding from a copy of exactly one frame keeps a message that is shorter or longer
    // than its frame from pulling the next frame's bytes, or blocking on the socket.
    auto frame_bytes = std::make_shared<TMemoryBuffer> (frame, size);
    auto binary = std::make_shared<TBinaryProtocol> (std::make_shared<TFramedTransport> (frame_bytes));
    // No string or list in a frame can be longer than the frame itself.
    const auto limit = static_cast<std::int32_t> (std::min<std::uint32_t> (size, 0x7fffffff));
    binary->setStringSizeLimit (limit);
    binary->setContainerSizeLimit (limit);
    const auto input = std::make_shared<CappedListProtocol> (binary, limit);

    auto output_bytes = std::make_shared<TMemoryBuffer>();
    auto output = std::make_shared<TDebugProtocol> (output_bytes);

    processor.process (input, output, nullptr);

    // The processor writes only when it rejects a call. Its text is shown and logged as one
    // line, so no more of it is copied.
    std::uint8_t* written = nullptr;
    std::uint32_t written_size = 0;
    output_bytes->getBuffer (&written, &written_size);
    if (written_size > 0)
        throw std::runtime_error (
            "thrift protocol error: " +
            std::string (reinterpret_cast<const char*> (written),
                         std::min<std::size_t> (written_size, kx::model::external_text::max_line_length)));
    return input->was_cut();
}

void NetworkClientThread::poll (const Connection& connection)
{
    const auto fd = connection.socket->getSocketFD();

    pollfd entry {};
    entry.fd = fd;
    entry.events = POLLIN;
    const auto ready = ::poll (&entry, 1, 0);
    const bool readable = ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;

    // Bytes already taken off the socket still count as waiting.
    if (readable && inbox_begin == inbox_end)
    {
        int waiting = 0;
        ::ioctl (fd, FIONREAD, &waiting);
        if (waiting == 0)
            throw std::runtime_error ("socket is closed");
    }

    int pending_error = 0;
    socklen_t error_size = sizeof (pending_error);
    if (::getsockopt (fd, SOL_SOCKET, SO_ERROR, &pending_error, &error_size) < 0)
        throw std::runtime_error ("socket has error");

    const auto deadline = std::chrono::steady_clock::now() + decode_time_slice;
    for (;;)
    {
        if (pending_frame_size < 0)
        {
            if (! has_room_for_calls() || ! read_frame_bytes (fd, static_cast<std::size_t> (frame_header_size)))
                return;

            std::uint32_t length = 0;
            std::memcpy (&length, frame_buffer.data(), frame_header_size);
            pending_frame_size = static_cast<std::int32_t> (ntohl (length));
            if (pending_frame_size < 0)
                throw std::runtime_error ("invalid frame size: " + std::to_string (pending_frame_size));
        }

        if (pending_frame_size > max_frame_length)
            throw std::runtime_error ("frame to large: " + std::to_string (pending_frame_size));

        if (pending_frame_size == 0)
        {
            // An empty frame carries no call: skip it rather than wait on it.
            pending_frame_size = -1;
            frame_bytes_received = 0;
            continue;
        }

        if (pending_frame_size > transport_max_frame_size)
        {
            // The framed transport refuses it by its header alone, with its own text.
            dispatch_frame (*connection.dispatch_processor, frame_buffer.data(), frame_header_size);
            throw std::logic_error ("the framed transport took an oversized frame");
        }

        const auto frame_size = static_cast<std::size_t> (pending_frame_size) + frame_header_size;
        if (! read_frame_bytes (fd, frame_size))
            return;

        pending_frame_size = -1;
        frame_bytes_received = 0;
        dispatch (connection, static_cast<std::uint32_t> (frame_size));

        if (std::chrono::steady_clock::now() >= deadline)
            return;
    }
}

bool NetworkClientThread::has_room_for_calls()
{
    return waiting_call_bytes < max_waiting_call_bytes;
}

void NetworkClientThread::dispatch (const Connection& connection, std::uint32_t frame_size)
{
    // A large frame's buffer goes with it, or every large frame would leave its size behind.
    struct Release
    {
        std::vector<std::uint8_t>& buffer;
        ~Release()
        {
            if (buffer.capacity() > kept_frame_buffer_bytes)
                std::vector<std::uint8_t>().swap (buffer);
        }
    } const release { frame_buffer };

    if (dispatch_frame (*connection.dispatch_processor, frame_buffer.data(), frame_size) &&
        ! reported_cut_frame.exchange (true))
        link_log::log ("The renderer sent a list longer than the 256 channels of the scene; the rest is left out.");
}

bool NetworkClientThread::read_frame_bytes (int fd, std::size_t frame_size)
{
    if (frame_buffer.size() < frame_size)
        frame_buffer.resize (frame_size);
    if (inbox.size() < inbox_size)
        inbox.resize (inbox_size);

    while (frame_bytes_received < frame_size)
    {
        const auto missing = frame_size - frame_bytes_received;
        if (inbox_begin < inbox_end)
        {
            const auto count = std::min (missing, inbox_end - inbox_begin);
            std::memcpy (frame_buffer.data() + frame_bytes_received, inbox.data() + inbox_begin, count);
            inbox_begin += count;
            frame_bytes_received += count;
        }
        else if (missing >= inbox_size)
        {
            // The rest of a large frame goes straight where it belongs.
            const auto count = receive_some (fd, frame_buffer.data() + frame_bytes_received, missing);
            if (count == 0)
                return false;
            frame_bytes_received += count;
        }
        else
        {
            const auto count = receive_some (fd, inbox.data(), inbox_size);
            if (count == 0)
                return false;
            inbox_begin = 0;
            inbox_end = count;
        }
    }
    return true;
}

std::size_t NetworkClientThread::receive_some (int fd, std::uint8_t* destination, std::size_t count)
{
    for (;;)
    {
        const auto received = ::recv (fd, destination, count, MSG_DONTWAIT);
        if (received > 0)
            return static_cast<std::size_t> (received);
        // The peer has sent all it ever will: bytes of a frame still missing never arrive.
        if (received == 0)
            throw std::runtime_error ("socket is closed");
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            throw std::runtime_error ("recv failed with " + std::to_string (received));
    }
}

//==============================================================================
void NetworkClientThread::start_connect_attempt()
{
    std::string attempt_host;
    int attempt_port = 0;
    {
        const juce::ScopedLock client_lock (lock);
        attempt_host = host;
        attempt_port = port;
        // The new attempt replaces the last connection's socket and processor.
        socket.reset();
        protocol.reset();
        dispatch_processor.reset();
    }

    connect_thread =
        std::make_shared<LambdaThread> ([this, attempt_host, attempt_port] { connect (attempt_host, attempt_port); });
    connect_thread->startThread (juce::Thread::Priority::normal);
}

void NetworkClientThread::connect (const std::string& attempt_host, int attempt_port)
{
    try
    {
        const auto connection = create_connection (attempt_host, attempt_port);
        jassert (connection.protocol != nullptr && connection.dispatch_processor != nullptr &&
                 connection.client != nullptr);

        if (! publish (connection, attempt_host, attempt_port))
        {
            // Stopping, or the address changed meanwhile: the connection is nobody's.
            connection.protocol->getTransport()->close();
            return;
        }

        note_link_state ({});
        listener->on_status ("Connected to " + attempt_host);
        listener->on_connected();
    }
    catch (const std::exception& e)
    {
        if (! is_current_attempt (attempt_host, attempt_port))
            return;

        note_link_state (e.what());
        report_lost_connection (e.what());
        {
            const juce::ScopedLock client_lock (lock);
            client.reset();
        }
        back_off();
    }
}

NetworkClientThread::Connection NetworkClientThread::create_connection (const std::string& attempt_host,
                                                                        int attempt_port)
{
    Connection connection;
    connection.socket = std::make_shared<TSocket> (attempt_host, attempt_port);
    auto framed = std::make_shared<TFramedTransport> (connection.socket);

    connection.socket->setConnTimeout (socket_timeout_ms);
    connection.socket->setSendTimeout (socket_timeout_ms);
    connection.socket->setRecvTimeout (socket_timeout_ms);
    connection.socket->setNoDelay (true);
    connection.socket->setLinger (false, 1);

    framed->open();

    connection.protocol = std::make_shared<TBinaryProtocol> (framed);
    connection.serial = ++last_connection_serial;
    auto handler = std::make_shared<EnqueingPluginHandler> (&incoming_calls, &waiting_call_bytes, connection.serial);
    connection.dispatch_processor = std::make_shared<ZorvanePluginProcessor> (handler);
    connection.client = std::make_shared<ZorvaneRendererClient> (connection.protocol);
    return connection;
}

bool NetworkClientThread::publish (const Connection& connection, const std::string& attempt_host, int attempt_port)
{
    const juce::ScopedLock client_lock (lock);
    if (should_stop || attempt_host != host || attempt_port != port)
        return false;

    socket = connection.socket;
    protocol = connection.protocol;
    dispatch_processor = connection.dispatch_processor;
    pending_frame_size = -1;
    frame_bytes_received = 0;
    inbox_begin = inbox_end = 0;
    reported_cut_frame = false;
    published_connection = connection.serial;
    client = connection.client;
    return true;
}

bool NetworkClientThread::is_current_attempt (const std::string& attempt_host, int attempt_port)
{
    const juce::ScopedLock client_lock (lock);
    return ! should_stop && attempt_host == host && attempt_port == port;
}

NetworkClientThread::Connection NetworkClientThread::copy_connection()
{
    const juce::ScopedLock client_lock (lock);
    return { socket, protocol, dispatch_processor, client };
}

std::shared_ptr<ZorvaneRendererClient> NetworkClientThread::copy_client()
{
    const juce::ScopedLock client_lock (lock);
    return client;
}

void NetworkClientThread::report_lost_connection (const std::string& text)
{
    // The listener's on_status puts the text on the standard error stream, as every status.
    listener->on_disconnected();
    listener->on_status (text);
}

bool NetworkClientThread::lose_connection (const std::string& text,
                                           const std::shared_ptr<ZorvaneRendererClient>& lost_client)
{
    {
        // A connection that reconnect has already let go of was closed on purpose, not lost.
        const juce::ScopedLock client_lock (lock);
        if (client != lost_client)
            return false;
        // Dropped before the report: whatever the listener sends while it handles the loss
        // finds no connection, instead of failing and reporting again.
        client.reset();
    }

    note_link_state (text);
    report_lost_connection (text);
    return true;
}

void NetworkClientThread::note_link_state (const std::string& failure)
{
    // The library explains each failed attempt; one explanation per change of the link's
    // state is enough, not one per retry.
    const auto library_message = link_log::take_library_message();
    {
        const juce::ScopedLock client_lock (lock);
        if (failure == last_failure)
            return;
        last_failure = failure;
    }
    if (! failure.empty() && ! library_message.empty())
        link_log::log (library_message);
}

void NetworkClientThread::back_off()
{
    countdown_ms += std::rand() % 100 + 100;
}
} // namespace kx::network
