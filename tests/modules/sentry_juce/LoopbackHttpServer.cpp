#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace zorv::test
{
namespace
{
// Every read waits at most 10 s for data, and a request growing past 64 MiB stops being read.
constexpr int io_timeout_ms = 10000;
constexpr std::size_t max_request_bytes = 64 * 1024 * 1024;

std::string to_lower (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

std::string trim (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    // The last kept character skips \r as well, so header lines lose a trailing CR. An all-blank
    // string gives npos for first and yields an empty result.
    const auto last = text.find_last_not_of (" \t\r");
    return first == std::string::npos ? std::string() : text.substr (first, last - first + 1);
}

bool wait_readable (int socket, int timeout_ms)
{
    pollfd entry { socket, POLLIN, 0 };
    // Returns false on timeout (0) and on error (-1); a hangup also counts as readable, and the
    // recv that follows then returns 0.
    return ::poll (&entry, 1, timeout_ms) > 0;
}

bool read_more (int socket, std::string& buffer)
{
    if (! wait_readable (socket, io_timeout_ms))
        return false;

    char chunk[65536];
    const auto n = ::recv (socket, chunk, sizeof (chunk), 0);
    if (n <= 0)
        return false;

    buffer.append (chunk, (std::size_t) n);
    // The chunk is appended first, so crossing the cap reports failure only after the buffer has
    // grown.
    return buffer.size() <= max_request_bytes;
}

void send_all (int socket, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size())
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. On any error the rest is dropped silently.
        const auto n = ::send (socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += (std::size_t) n;
    }
}

// A quoted value runs to the next quote; an unquoted one runs to the next ';' and is trimmed.
// Example: "multipart/form-data; boundary=abc" with name "boundary" gives "abc".
std::string header_parameter (const std::string& header, const std::string& name)
{
    const auto key = name + "=";
    auto position = header.find (key);
    if (position == std::string::npos)
        return {};

    position += key.size();
    if (position < header.size() && header[position] == '"')
    {
        const auto end = header.find ('"', position + 1);
        return header.substr (position + 1, end - position - 1);
    }

    const auto end = header.find (';', position);
    return trim (header.substr (position, end == std::string::npos ? std::string::npos : end - position));
}
} // namespace

std::string HttpRequest::header (const std::string& lower_case_name) const
{
    const auto found = headers.find (lower_case_name);
    return found == headers.end() ? std::string() : found->second;
}

LoopbackHttpServer::LoopbackHttpServer (std::string body, int status, int delay_ms)
    : response_body (std::move (body)), response_status (status), answer_delay_ms (delay_ms)
{
    // SOCK_CLOEXEC keeps the listener from being inherited by programs started through exec.
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw std::runtime_error ("socket failed");

    const int yes = 1;
    ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back into bound_port.
    address.sin_port = 0;

    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (listener, 16) != 0)
        throw std::runtime_error ("bind or listen failed");

    socklen_t length = sizeof (address);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    bound_port = ntohs (address.sin_port);

    // The thread starts last, so serve only ever sees a bound listener.
    thread = std::thread ([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // serve checks stopping every 50 ms and wait_before_answer every 10 ms. A handle blocked in a
    // read can still delay the join by up to 10 s per read.
    stopping = true;
    thread.join();
    ::close (listener);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return received;
}

bool LoopbackHttpServer::wait_for_requests (std::size_t count, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock (mutex);
    // The predicate is checked first, so this returns at once if count requests have already
    // arrived since the server started.
    return arrived.wait_for (lock, std::chrono::milliseconds (timeout_ms), [&] { return received.size() >= count; });
}

void LoopbackHttpServer::serve()
{
    while (! stopping)
    {
        if (! wait_readable (listener, 50))
            continue;

        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;

        // Connections are served strictly one after another; others wait in the backlog of 16.
        handle (connection);
        ::close (connection);
    }
}

void LoopbackHttpServer::handle (int connection)
{
    std::string buffer;
    std::size_t header_end = std::string::npos;
    // Reads until the blank line that ends the headers. If the peer closes or goes quiet, nothing
    // is recorded.
    while ((header_end = buffer.find ("\r\n\r\n")) == std::string::npos)
        if (! read_more (connection, buffer))
            return;

    HttpRequest request;
    const auto head = buffer.substr (0, header_end);
    auto line_end = head.find ("\r\n");
    const auto request_line = head.substr (0, line_end);

    // Example: "POST /x HTTP/1.1" gives method "POST" and target "/x".
    const auto first_space = request_line.find (' ');
    const auto second_space = request_line.find (' ', first_space + 1);
    request.method = request_line.substr (0, first_space);
    request.target = request_line.substr (first_space + 1, second_space - first_space - 1);

    while (line_end != std::string::npos)
    {
        const auto start = line_end + 2;
        line_end = head.find ("\r\n", start);
        const auto line = head.substr (start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find (':');
        if (colon != std::string::npos)
            request.headers[to_lower (trim (line.substr (0, colon)))] = trim (line.substr (colon + 1));
    }

    std::size_t content_length = 0;
    if (const auto length = request.header ("content-length"); ! length.empty())
        content_length = std::stoull (length);

    // The 100 Continue is sent before the body is read, because a client that sent this header may
    // hold its body back until it gets one.
    if (to_lower (request.header ("expect")) == "100-continue")
        send_all (connection, "HTTP/1.1 100 Continue\r\n\r\n");

    // Bytes read beyond the blank line already belong to the body.
    request.body = buffer.substr (header_end + 4);
    while (request.body.size() < content_length)
        if (! read_more (connection, request.body))
            return;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        received.push_back (std::move (request));
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once.
    arrived.notify_all();

    // The delay comes after the request is recorded, so tests can see it while the client still
    // waits. With never_answer no reply is sent until the server stops.
    if (! wait_before_answer())
        return;

    // Any status other than 200 gets the reason "Error"; Connection: close matches closing after
    // one request.
    const auto reason = response_status == 200 ? "OK" : "Error";
    send_all (connection,
              "HTTP/1.1 " + std::to_string (response_status) + " " + reason +
                  "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                  std::to_string (response_body.size()) + "\r\n\r\n" + response_body);
}

// False when the server stops first.
bool LoopbackHttpServer::wait_before_answer() const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (answer_delay_ms);
    while (! stopping && (answer_delay_ms == never_answer || std::chrono::steady_clock::now() < until))
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return ! stopping;
}

std::vector<MultipartPart> parse_multipart (const std::string& content_type, const std::string& body)
{
    std::vector<MultipartPart> parts;
    const auto boundary = header_parameter (content_type, "boundary");
    if (boundary.empty())
        return parts;

    // Each part starts at "--boundary"; "--boundary--" ends the body.
    const auto delimiter = "--" + boundary;
    auto position = body.find (delimiter);

    while (position != std::string::npos)
    {
        position += delimiter.size();
        if (body.compare (position, 2, "--") == 0)
            break;

        position += 2; // CRLF after the delimiter
        const auto headers_end = body.find ("\r\n\r\n", position);
        // The part's data ends at the CRLF that precedes the next delimiter, so that CRLF is not
        // part of the data.
        const auto next = body.find ("\r\n" + delimiter, headers_end);
        if (headers_end == std::string::npos || next == std::string::npos)
            break;

        MultipartPart part;
        const auto headers = body.substr (position, headers_end - position);
        std::size_t line_start = 0;
        // Using <= lets the last header line, which has no CRLF after it, still be parsed before
        // the npos check ends the loop.
        while (line_start <= headers.size())
        {
            auto line_end = headers.find ("\r\n", line_start);
            const auto line =
                headers.substr (line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
            const auto colon = line.find (':');
            if (colon != std::string::npos)
            {
                const auto name = to_lower (trim (line.substr (0, colon)));
                const auto value = trim (line.substr (colon + 1));
                if (name == "content-disposition")
                {
                    part.name = header_parameter (value, "name");
                    // has_filename tells an empty filename="" apart from no filename parameter at
                    // all.
                    part.has_filename = value.find ("filename=") != std::string::npos;
                    part.filename = header_parameter (value, "filename");
                }
                else if (name == "content-type")
                {
                    part.content_type = value;
                }
            }
            if (line_end == std::string::npos)
                break;
            line_start = line_end + 2;
        }

        part.data = body.substr (headers_end + 4, next - headers_end - 4);
        parts.push_back (std::move (part));
        // Skipping the CRLF leaves position at the next delimiter, so the loop finds it again at
        // its start.
        position = next + 2;
    }
    return parts;
}
} // namespace zorv::test
