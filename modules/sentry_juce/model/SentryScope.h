#pragma once

#include "SentryDsn.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kx::sentry
{
// Event values keep their keys in insertion order, so the JSON form reads like the code that built it.
using Value = nlohmann::ordered_json;

struct Attachment
{
    std::string name;
    std::string path;
};

// One HTTP request of an envelope, ready to send.
struct PreparedRequest
{
    std::string url;
    std::string method;
    std::vector<std::string> headers; // "Name: value", without line ends
    std::string body;
};

// An event and its header in the line-based envelope format of the crash-report service.
class Envelope
{
public:
    Envelope (std::string dsn_text, Value event);

    const std::string& event_id() const noexcept { return id; }
    const Value& event() const noexcept { return payload; }
    std::string serialise() const;

    // Empty when the DSN cannot be parsed or names a placeholder host.
    std::vector<PreparedRequest> prepared_requests() const;

private:
    std::string dsn;
    std::string id;
    Value payload;
};

using Transport = std::function<void (const Envelope&)>;

struct Options
{
    std::string dsn;
    std::string release;
    std::string environment;
    std::string dist;
    bool debug = false;
    std::string database_path;
    std::vector<Attachment> attachments;
    Transport transport;
};

inline constexpr const char* sdk_name = "kx.sentry-juce";
inline constexpr const char* sdk_version = "2.1.2371";

// The process-wide client of this module: init installs the options, shutdown drops them and the scope.
void init (Options options);
void shutdown();
bool is_initialised();
std::vector<Attachment> get_attachments();

// Scope: every event completed after these calls carries their values.
void set_user (Value user);
void remove_user();
void set_tag (const std::string& key, const std::string& value);
void set_extra (const std::string& key, Value value);
void set_context (const std::string& key, Value value);
void set_transaction (const std::string& transaction);
void add_breadcrumb (Value breadcrumb);

// A new event with its "event_id" (a dashed UUID) and "timestamp" (UTC, RFC 3339).
Value value_new_event();

// Fills what the event does not carry itself from the options and the scope (under the scope's lock),
// adds the SDK description and the list of loaded modules. Reads /proc: never call it in a signal handler.
void complete_event (Value& event);

Value make_sdk_info();

// Completes the event and hands an envelope to the transport. Returns the event id ("" when not initialised).
std::string capture_event (Value event);

std::string to_json (const Value& value);
} // namespace kx::sentry
