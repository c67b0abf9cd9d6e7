/*
 * Records what a network client reports and what its incoming calls do, so tests can check both as
 * plain text. EventLog is a mutex-guarded list of strings. RecordingListener holds it through a
 * shared pointer, so a test can keep reading events after the listener is gone. RecordingPlugin
 * turns each plugin call into one line of text. The two drain overloads run queued calls against a
 * fresh RecordingPlugin and return its lines. wait_until polls a condition until it holds or a
 * deadline passes.
 */
#pragma once

#include "Network/NetworkClientThread.h"
#include "Support/ThriftBytes.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorv::test
{
// What a client told its listener, in order; outlives the listener.
class EventLog
{
public:
    // Takes the event by value and moves it in under the lock, so adds from one thread cannot
    // interleave with reads from another.
    void add (std::string event)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        entries.push_back (std::move (event));
    }

    // Returns a copy made under the lock, so the caller can iterate it while more events are being
    // added.
    std::vector<std::string> events() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return entries;
    }

    // Exact whole-string match, so a status must be searched with its prefix, e.g. "status:
    // ready".
    bool contains (const std::string& event) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& entry : entries)
            if (entry == event)
                return true;
        return false;
    }

    std::size_t size() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return entries.size();
    }

private:
    // Mutable so the const readers can still lock it.
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

class RecordingListener : public kx::network::ZorvanePluginHandlerBase
{
public:
    // By default the listener gets a log of its own; pass a shared log to keep the events after
    // the listener is destroyed.
    explicit RecordingListener (std::shared_ptr<EventLog> log_to_use = std::make_shared<EventLog>())
        : log (std::move (log_to_use))
    {
    }

    void on_connected() override { log->add ("connected"); }
    void on_disconnected() override { log->add ("disconnected"); }
    // Prefixed, so on_status ("ready") is stored as "status: ready".
    void on_status (const std::string& text) override { log->add ("status: " + text); }

    std::shared_ptr<EventLog> log;
};

// Runs drained calls and writes each down as text.
class RecordingPlugin : public kx::model::zorvane::ZorvanePluginIf
{
public:
    void post_error (const std::string& message) override { calls.push_back ("post_error " + message); }
    void post_set_source_channel_result (int32_t result) override
    {
        calls.push_back ("post_set_source_channel_result " + std::to_string (result));
    }
    void post_source_states (const std::vector<kx::model::zorvane::Source>& sources) override
    {
        // An empty list gives the bare name; each source adds a space and its printed form.
        std::string text = "post_source_states";
        for (const auto& source : sources)
            text += " " + print (source);
        calls.push_back (text);
        // Replaced on every call, so it holds only the latest list, for field-by-field checks.
        last_sources = sources;
    }
    void apply_source_diff (const kx::model::zorvane::SourceDiff& diff) override
    {
        calls.push_back ("apply_source_diff " + print (diff));
    }
    void drag_begin (int32_t channel) override { calls.push_back ("drag_begin " + std::to_string (channel)); }
    void source_dragged (int32_t channel, const kx::model::zorvane::Position& position) override
    {
        calls.push_back ("source_dragged " + std::to_string (channel) + " " + print (position));
    }
    void drag_end (int32_t channel) override { calls.push_back ("drag_end " + std::to_string (channel)); }

    // One line per call, in the order the calls ran.
    std::vector<std::string> calls;
    std::vector<kx::model::zorvane::Source> last_sources;
};

// Runs every call in the queue, whatever connection it came on.
inline std::vector<std::string> drain (kx::network::IncomingCallQueue& queue)
{
    // A fresh plugin for each drain, so the result holds only calls taken in this drain.
    RecordingPlugin plugin;
    kx::network::WaitingCall waiting;
    // Stops at the first failed dequeue and does not wait for calls that arrive later.
    while (queue.try_dequeue (waiting))
        waiting.call (&plugin);
    return plugin.calls;
}

// Runs the calls the client hands out, as the processor's tick takes them.
inline std::vector<std::string> drain (kx::network::NetworkClientThread& client)
{
    RecordingPlugin plugin;
    kx::network::IncomingCall call;
    // The deadline is recomputed on each pass, so each take gets its own five seconds; the loop
    // ends on the first take that returns false.
    while (client.take_incoming_call (call, std::chrono::steady_clock::now() + std::chrono::seconds (5)))
        call (&plugin);
    return plugin.calls;
}

// Polls a condition from a plain thread, for what needs no message loop.
template <typename Condition>
bool wait_until (Condition&& condition, int timeout_ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeout_ms);
    while (! condition())
    {
        // Past the deadline the condition is checked once more, so a condition that became true
        // during the last sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        // Polls every 2 ms.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}
} // namespace zorv::test
