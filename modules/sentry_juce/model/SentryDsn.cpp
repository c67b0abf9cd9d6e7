#include "SentryDsn.h"

#include <algorithm>
#include <cctype>

namespace kx::sentry
{
namespace
{
bool is_all_digits (const std::string& text)
{
    return ! text.empty() &&
           std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isdigit (c) != 0; });
}

std::string to_lower (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

bool ends_with (const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare (text.size() - tail.size(), tail.size(), tail) == 0;
}
} // namespace

std::optional<Dsn> Dsn::parse (const std::string& text)
{
    Dsn dsn;

    const auto scheme_end = text.find ("://");
    if (scheme_end == std::string::npos)
        return std::nullopt;

    dsn.scheme = to_lower (text.substr (0, scheme_end));
    if (dsn.scheme != "http" && dsn.scheme != "https")
        return std::nullopt;

    auto rest = text.substr (scheme_end + 3);
    const auto at = rest.find ('@');
    const auto first_slash = rest.find ('/');
    if (at == std::string::npos || first_slash == std::string::npos || at > first_slash)
        return std::nullopt;

    const auto user_info = rest.substr (0, at);
    dsn.public_key = user_info.substr (0, user_info.find (':'));
    rest = rest.substr (at + 1);

    const auto slash = rest.find ('/');
    auto authority = rest.substr (0, slash);
    auto path = rest.substr (slash + 1);

    // Query and fragment play no part in a DSN.
    path = path.substr (0, path.find_first_of ("?#"));

    std::string port_text;
    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string::npos)
            return std::nullopt;
        dsn.host = authority.substr (0, close + 1);
        if (close + 1 < authority.size())
        {
            if (authority[close + 1] != ':')
                return std::nullopt;
            port_text = authority.substr (close + 2);
        }
    }
    else
    {
        const auto colon = authority.find (':');
        dsn.host = authority.substr (0, colon);
        if (colon != std::string::npos)
            port_text = authority.substr (colon + 1);
    }

    if (dsn.host.empty() || dsn.host.find_first_of (" \t\r\n\"'<>\\") != std::string::npos)
        return std::nullopt;

    if (! port_text.empty())
    {
        if (! is_all_digits (port_text) || port_text.size() > 5)
            return std::nullopt;
        dsn.port = std::stoi (port_text);
        if (dsn.port <= 0 || dsn.port > 65535)
            return std::nullopt;
        dsn.has_explicit_port = true;
    }
    else
    {
        dsn.port = dsn.scheme == "https" ? 443 : 80;
    }

    while (! path.empty() && path.back() == '/')
        path.pop_back();

    const auto last_slash = path.rfind ('/');
    dsn.path_prefix = last_slash == std::string::npos ? std::string() : path.substr (0, last_slash + 1);
    dsn.project_id = last_slash == std::string::npos ? path : path.substr (last_slash + 1);

    const auto is_key_char = [] (unsigned char c) { return std::isalnum (c) != 0 || c == '-' || c == '_'; };
    if (dsn.public_key.empty() || ! std::all_of (dsn.public_key.begin(), dsn.public_key.end(), is_key_char))
        return std::nullopt;

    if (! is_all_digits (dsn.project_id))
        return std::nullopt;

    return dsn;
}

std::string Dsn::origin_with_port() const
{
    return scheme + "://" + host + ":" + std::to_string (port) + "/";
}

std::string Dsn::minidump_endpoint() const
{
    return origin_with_port() + path_prefix + "api/" + project_id + "/minidump/?sentry_key=" + public_key;
}

std::string Dsn::envelope_endpoint() const
{
    return origin_with_port() + path_prefix + "api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header (const std::string& client) const
{
    return "Sentry sentry_key=" + public_key + ", sentry_version=7, sentry_client=" + client;
}

bool Dsn::is_placeholder_host() const
{
    const auto lower = to_lower (host);
    return lower == "invalid" || ends_with (lower, ".invalid");
}
} // namespace kx::sentry
