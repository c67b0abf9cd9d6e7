/*
 * Keeps one process-wide crash-report client, its options and a scope of user, tags, extra values,
 * contexts, breadcrumbs and transaction, all behind a single mutex, and turns events into
 * envelopes. init installs the options and empties the scope, and the setters change the scope.
 * capture_event copies the transport, DSN and debug flag under the lock, releases it, then calls
 * complete_event, which lists loaded modules without the lock and merges options and scope into
 * the event under it. The completed event is wrapped in an Envelope, which serialises to the
 * three-line envelope text or to a POST request, and the transport receives it outside the lock.
 */
#include "SentryScope.h"

#include "SentryModules.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace kx::sentry
{
namespace
{
// The containers start as an empty object or array so the setters can index them by key or push
// onto them directly.
struct Scope
{
    Value user = Value::object();
    Value tags = Value::object();
    Value extra = Value::object();
    Value contexts = Value::object();
    Value breadcrumbs = Value::array();
    std::string transaction;
};

// Cap on stored breadcrumbs: add_breadcrumb drops the oldest when the 101st arrives.
constexpr std::size_t max_breadcrumbs = 100;

struct Client
{
    // Guards the other fields. Every public function below holds it for its whole body, except
    // capture_event and complete_event, which hold it only around their reads of options and
    // scope.
    std::mutex lock;
    bool initialised = false;
    Options options;
    Scope scope;
};

// A function-local static, so the single client is built on first use with thread-safe
// initialisation, whichever function runs first.
Client& client()
{
    static Client instance;
    return instance;
}

// Builds a random version 4 UUID of 36 characters. It draws 16 bytes from a per-thread 64-bit
// Mersenne Twister seeded once from random_device, forces the version and variant bits, then
// prints lowercase hex with dashes before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12
// digits.
std::string make_uuid()
{
    thread_local std::mt19937_64 generator { std::random_device {}() };
    std::uniform_int_distribution<unsigned> byte (0, 255);

    unsigned char bytes[16];
    for (auto& b : bytes)
        b = (unsigned char) byte (generator);

    // The top nibble of byte 6 becomes 4, e.g. 0xa7 turns into 0x47.
    bytes[6] = (unsigned char) ((bytes[6] & 0x0f) | 0x40); // version 4
    // The top two bits of byte 8 become 10, e.g. 0xff turns into 0xbf.
    bytes[8] = (unsigned char) ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

// Formats the current time in UTC as date and time joined by T, then a dot, three millisecond
// digits and Z. The milliseconds come from the same time point, e.g. 1234 ms past the epoch gives
// .234.
std::string utc_timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t (now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds> (now.time_since_epoch()).count() % 1000;

    std::tm parts {};
    ::gmtime_r (&seconds, &parts);

    char text[40];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &parts);
    char with_millis[48];
    std::snprintf (with_millis, sizeof (with_millis), "%s.%03dZ", text, (int) millis);
    return with_millis;
}

// Copies an option or scope string only when it is non-empty and the event lacks the key, so a
// value the caller already put in the event is kept, even a null one.
void set_if_absent (Value& event, const char* key, const std::string& value)
{
    if (! value.empty() && ! event.contains (key))
        event[key] = value;
}

// The event's own entries win over the scope's.
void merge_object (Value& event, const char* key, const Value& from_scope)
{
    // An empty scope object leaves the event's entry untouched.
    if (from_scope.empty())
        return;

    // Starts from the scope's entries and overwrites them with the event's. Scope tags {a:1, b:2}
    // and event tags {b:3} give {a:1, b:3}: the scope's keys come first in their order, and keys
    // only the event has are appended after them.
    auto merged = from_scope;
    if (event.contains (key) && event[key].is_object())
        for (auto& [name, value] : event[key].items())
            merged[name] = value;

    event[key] = std::move (merged);
}
} // namespace

//==============================================================================
Envelope::Envelope (std::string dsn_text, Value event) : dsn (std::move (dsn_text)), payload (std::move (event))
{
    // The envelope id is the event's event_id when that is a string. Otherwise it stays empty, and
    // the header carries an empty id.
    if (payload.contains ("event_id") && payload["event_id"].is_string())
        id = payload["event_id"].get<std::string>();
}

std::string Envelope::serialise() const
{
    Value header = Value::object();
    header["event_id"] = id;
    header["dsn"] = dsn;

    const auto body = to_json (payload);

    Value item = Value::object();
    item["type"] = "event";
    // The byte size of the serialised event, so a body of {"a":1} gives 7 and the item header
    // matches the body line exactly.
    item["length"] = body.size();

    // Three newline-terminated lines: the envelope header, the item header and the event body.
    return to_json (header) + "\n" + to_json (item) + "\n" + body + "\n";
}

std::vector<PreparedRequest> Envelope::prepared_requests() const
{
    const auto parsed = Dsn::parse (dsn);
    // When the DSN does not parse or names a placeholder host, no request is produced.
    if (! parsed || parsed->is_placeholder_host())
        return {};

    PreparedRequest request;
    request.url = parsed->envelope_endpoint();
    request.method = "POST";
    // The auth header names this SDK as sdk_name and sdk_version joined by a slash.
    request.headers = { "X-Sentry-Auth: " + parsed->auth_header (std::string (sdk_name) + "/" + sdk_version),
                        "Content-Type: application/x-sentry-envelope" };
    request.body = serialise();
    return { std::move (request) };
}

//==============================================================================
void init (Options options)
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    c.options = std::move (options);
    // Installing options also empties the scope, so a user, tags or breadcrumbs set before init,
    // or under an earlier init, are dropped.
    c.scope = Scope {};
    c.initialised = true;
}

void shutdown()
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    // Clearing the options also drops the transport, and capture_event returns an empty id until
    // the next init.
    c.options = Options {};
    c.scope = Scope {};
    c.initialised = false;
}

bool is_initialised()
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    return c.initialised;
}

std::vector<Attachment> get_attachments()
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    // Returns a copy, so callers can use it after the lock is released.
    return c.options.attachments;
}

void set_user (Value user)
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    // Anything but an object stores an empty object, which complete_event treats as no user;
    // remove_user relies on this.
    c.scope.user = user.is_object() ? std::move (user) : Value::object();
}

void remove_user()
{
    set_user (Value::object());
}

void set_tag (const std::string& key, const std::string& value)
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    // A repeated key replaces the earlier value, here and in set_extra and set_context.
    c.scope.tags[key] = value;
}

void set_extra (const std::string& key, Value value)
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    c.scope.extra[key] = std::move (value);
}

void set_context (const std::string& key, Value value)
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    c.scope.contexts[key] = std::move (value);
}

void set_transaction (const std::string& transaction)
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    c.scope.transaction = transaction;
}

void add_breadcrumb (Value breadcrumb)
{
    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);

    // Only breadcrumbs without their own timestamp get the time at which they were added.
    if (! breadcrumb.contains ("timestamp"))
        breadcrumb["timestamp"] = utc_timestamp();

    auto& crumbs = c.scope.breadcrumbs;
    crumbs.push_back (std::move (breadcrumb));
    // The list keeps the latest 100 in the order they were added.
    if (crumbs.size() > max_breadcrumbs)
        crumbs.erase (crumbs.begin());
}

Value value_new_event()
{
    Value event = Value::object();
    event["event_id"] = make_uuid();
    event["timestamp"] = utc_timestamp();
    return event;
}

Value make_sdk_info()
{
    Value sdk = Value::object();
    sdk["name"] = sdk_name;
    sdk["version"] = sdk_version;
    sdk["integrations"] = Value::array();
    return sdk;
}

void complete_event (Value& event)
{
    // A non-object event is replaced by a fresh one with a new id and timestamp, and whatever it
    // held is dropped.
    if (! event.is_object())
        event = value_new_event();

    // Read before taking the lock: the scope's lock is never held across file reads.
    auto images = list_loaded_modules();

    auto& c = client();
    const std::lock_guard<std::mutex> guard (c.lock);
    const auto& scope = c.scope;

    if (! event.contains ("platform"))
        event["platform"] = "native";

    set_if_absent (event, "release", c.options.release);
    set_if_absent (event, "environment", c.options.environment);
    set_if_absent (event, "dist", c.options.dist);

    // The scope's user goes in whole, not merged, and only when the event has none.
    if (! event.contains ("user") && ! scope.user.empty())
        event["user"] = scope.user;

    set_if_absent (event, "transaction", scope.transaction);
    merge_object (event, "tags", scope.tags);
    merge_object (event, "extra", scope.extra);
    merge_object (event, "contexts", scope.contexts);

    // Breadcrumbs are taken whole as well, so an event with its own list keeps only that list.
    if (! event.contains ("breadcrumbs") && ! scope.breadcrumbs.empty())
        event["breadcrumbs"] = scope.breadcrumbs;

    // Unlike the fields above, sdk is always overwritten, so every event names this module's SDK
    // and version.
    event["sdk"] = make_sdk_info();

    // debug_meta is added only when at least one module was found.
    if (! images.empty())
        event["debug_meta"]["images"] = std::move (images);
}

std::string capture_event (Value event)
{
    Transport transport;
    std::string dsn;
    bool debug = false;
    {
        auto& c = client();
        const std::lock_guard<std::mutex> guard (c.lock);
        // Before init the event is not completed, and nothing reaches the transport.
        if (! c.initialised)
            return {};
        transport = c.options.transport;
        dsn = c.options.dsn;
        debug = c.options.debug;
    }

    // The lock is released first because complete_event takes the same non-recursive mutex;
    // calling it while holding the lock would deadlock.
    complete_event (event);
    const Envelope envelope (dsn, std::move (event));

    if (debug)
        std::fprintf (stderr, "[sentry_juce] captured event %s\n", envelope.event_id().c_str());

    // The transport runs without the lock, so it may call the scope functions itself. An empty
    // transport means nothing is sent, but the id is still returned.
    if (transport)
        transport (envelope);

    return envelope.event_id();
}

// Compact output without indentation, with non-ASCII text kept as UTF-8 rather than escaped.
std::string to_json (const Value& value)
{
    // Log text may hold broken UTF-8: replace it rather than throw on the crash path.
    return value.dump (-1, ' ', false, Value::error_handler_t::replace);
}
} // namespace kx::sentry
