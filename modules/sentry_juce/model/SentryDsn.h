#pragma once

#include <optional>
#include <string>

namespace kx::sentry
{
// A crash-report DSN: scheme://public_key[:secret]@host[:port]/[path/]project_id
struct Dsn
{
    std::string scheme; // "http" or "https"
    std::string public_key;
    std::string host; // an IPv6 address keeps its brackets
    int port = 0;     // the DSN's port, else the scheme's default
    bool has_explicit_port = false;
    std::string path_prefix; // "" or "a/b/" (no leading slash, trailing slash)
    std::string project_id;

    static std::optional<Dsn> parse (const std::string& text);

    // scheme://host:port/
    std::string origin_with_port() const;

    // Where minidumps go: .../<prefix>api/<project>/minidump/?sentry_key=<key>
    std::string minidump_endpoint() const;

    // Where envelopes go: .../<prefix>api/<project>/envelope/
    std::string envelope_endpoint() const;

    // The X-Sentry-Auth header value for a client name.
    std::string auth_header (const std::string& client) const;

    // Hosts under the reserved top-level domain ".invalid" never resolve: nothing is sent there.
    bool is_placeholder_host() const;
};
} // namespace kx::sentry
