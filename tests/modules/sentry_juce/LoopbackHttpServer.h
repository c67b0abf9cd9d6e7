#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorv::test
{
struct HttpRequest
{
    std::string method;
    std::string target;                         // path and query
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header (const std::string& lower_case_name) const;
};

// A small HTTP/1.1 server on 127.0.0.1 with a port of its own: it records every request and
// answers each with the same status and body, after answer_delay_ms (never_answer: holds the
// connection until the server stops). Requests are read one per connection.
class LoopbackHttpServer
{
public:
    static constexpr int never_answer = -1;

    explicit LoopbackHttpServer (std::string response_body = "", int response_status = 200, int answer_delay_ms = 0);
    ~LoopbackHttpServer();

    int port() const noexcept { return bound_port; }
    std::vector<HttpRequest> requests() const;

    // Waits until at least count requests arrived or the time runs out.
    bool wait_for_requests (std::size_t count, int timeout_ms) const;

private:
    void serve();
    void handle (int connection);

    bool wait_before_answer() const;

    std::string response_body;
    int response_status;
    int answer_delay_ms;
    int listener = -1;
    int bound_port = 0;
    std::atomic<bool> stopping { false };

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<HttpRequest> received;

    std::thread thread;
};

struct MultipartPart
{
    std::string name;
    std::string filename;
    bool has_filename = false;
    std::string content_type;
    std::string data;
};

// Splits a multipart/form-data body by the boundary named in the Content-Type header.
std::vector<MultipartPart> parse_multipart (const std::string& content_type, const std::string& body);
} // namespace zorv::test
