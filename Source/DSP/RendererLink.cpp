#include "DSP/RendererLink.h"

#include "DSP/RendererCallBatch.h"
#include "Model/ExternalText.h"
#include "Model/FiniteNumbers.h"
#include "Model/SourceStateSynchroniser.h"
#include "Network/LinkLog.h"
#include "Network/RendererAddressOverride.h"

#include <algorithm>
#include <iterator>
#include <utility>

RendererLink::RendererLink (SceneState& scene_to_use,
                            SourceParameters& parameters_to_use,
                            OwnSourceDrag& drag,
                            const EditorDisplaySlot& editor_to_tell)
    : scene (scene_to_use), parameters (parameters_to_use), own_source_drag (drag), editor (editor_to_tell)
{
}

RendererLink::~RendererLink()
{
    disconnect();
}

void RendererLink::disconnect()
{
    std::shared_ptr<kx::network::NetworkClientThread> client;
    {
        const auto lock = scene.write_scope();
        client = std::move (network_client);
    }
    // Outside the lock: the client's destructor waits for its connect thread, which may be
    // reporting into this link.
    client.reset();
}

//==============================================================================
void RendererLink::network_tick()
{
    // First what other threads left for the message thread, so that calls drained below
    // find the scene as those threads left it.
    scene.run_handed_over_work();
    // Hosts may set parameters on the audio thread, where nothing may be logged.
    parameters.report_refused_values();

    const auto now = std::chrono::steady_clock::now();
    if (connected)
    {
        if (now > last_network_tick)
        {
            run_incoming_calls();
            last_network_tick = now;
        }
    }
    else if (now - last_network_tick > std::chrono::seconds (1))
    {
        connect_to_renderer();
        last_network_tick = now;
    }

    follow_address_override();
    status_echo.end_tick();

    // A call run above may have dropped the connection.
    if (! connected)
        return;

    update_own_source();
    send_source_diff();
}

void RendererLink::run_incoming_calls()
{
    const auto client = copy_client();
    if (client == nullptr)
        return;

    // What is left when the time is up waits for the next tick, in order. Calls of a
    // connection that has gone are dropped on the way, never run.
    const auto deadline = std::chrono::steady_clock::now() + call_time_slice;
    RendererCallBatch batch (*this);
    running_calls = true;
    kx::network::IncomingCall call;
    while (client->take_incoming_call (call, deadline))
    {
        call (&batch);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    batch.finish();
    running_calls = false;

    if (std::exchange (status_to_display, false))
    {
        const auto text = get_status_text();
        editor.call ([&] (EditorDisplay& display) { display.set_status_text (text); });
    }
}

bool RendererLink::defers_status_display() const
{
    // The connect thread's reports are shown at once.
    return juce::MessageManager::existsAndIsCurrentThread() && running_calls;
}

void RendererLink::follow_address_override()
{
    const auto shared_host = RendererAddressOverride::get();
    if (shared_host.empty())
        return;

    if (scene.set_renderer_host (shared_host))
        connect_to_renderer();
}

void RendererLink::update_own_source()
{
    // Copies of the whole source only while an editor can receive them.
    const auto tell_editors = editor.is_attached();
    Source before, after;
    const auto written =
        tell_editors ? scene.write_parameters (parameters, &before, &after) : scene.write_parameters (parameters);
    // A state load is assigning the parameters; the next tick converts them.
    if (! written.has_value())
        return;
    // Assigning a parameter calls into the host at once: never under the state lock.
    parameters.follow_position (written->parameters, written->written);
    if (tell_editors)
        post_own_source_if_moved (before, after);
}

void RendererLink::post_own_source_if_moved (const Source& before, const Source& after)
{
    const auto moved = [] (double a, double b) { return ! (a == b); }; // NaN counts as moved
    if (moved (before.position.x, after.position.x) || moved (before.position.y, after.position.y) ||
        moved (before.position.z, after.position.z))
    {
        scene.post_source_to_editors (before);
        scene.post_source_to_editors (after);
    }
}

void RendererLink::send_source_diff()
{
    const auto lock = scene.write_scope();
    const auto own_source = scene.copy_own_source();

    // Until the renderer answers the claim, only a change of channel (a new claim) goes out.
    if (! channel_claimed && own_source.channel == last_sent_source.channel)
        return;

    int size_estimate = 0;
    const auto diff = compute_diff (last_sent_source, own_source, own_source.channel, size_estimate);
    if (size_estimate == 0)
        return;

    // A client without a connection drops the call; the renderer gets the whole state
    // again after the next connection anyway.
    if (network_client != nullptr)
        network_client->apply_source_diff (diff);
    last_sent_source = own_source;
}

//==============================================================================
void RendererLink::connect_to_renderer()
{
    std::string host;
    int port = 0;
    {
        const auto lock = scene.write_scope();
        const auto end_point = scene.copy_end_point();
        host = end_point.host;
        port = end_point.port;
        last_sent_source = Source();
    }
    kx::network::link_log::write_line (std::clog, "trying to re-connect to " + host + ":" + std::to_string (port));

    if (auto existing = make_client_once (host, port))
    {
        existing->reconnect (host, port);
        // What the connection left behind still had waiting never runs: a drag it began can
        // no longer end.
        scene.call_on_message_thread ([this] { end_renderer_drag(); });
    }

    on_status (juce::translate ("Connecting ...").toStdString());
}

std::shared_ptr<kx::network::NetworkClientThread> RendererLink::make_client_once (const std::string& host, int port)
{
    // Not under the state lock: the client's constructor joins the shared network timer,
    // whose tick may be waiting inside a report that needs the state lock.
    const std::lock_guard<std::mutex> creating (client_creation_mutex);
    if (auto existing = copy_client())
        return existing;

    auto created = make_client (host, port);
    const auto lock = scene.write_scope();
    network_client = std::move (created);
    return nullptr;
}

std::shared_ptr<kx::network::NetworkClientThread> RendererLink::make_client (const std::string& host, int port)
{
    return std::make_shared<kx::network::NetworkClientThread> (this, host, port);
}

std::shared_ptr<kx::network::NetworkClientThread> RendererLink::copy_client() const
{
    const auto lock = scene.read_scope();
    return network_client;
}

//==============================================================================
void RendererLink::on_status (const std::string& reported)
{
    // Renderer errors, the method names in protocol errors and the host address may hold
    // any bytes, and megabytes of them: the status line, the log and the standard error
    // stream keep one line.
    const auto text = kx::model::external_text::line_of (reported);
    status_echo.write (text);

    {
        const auto lock = scene.write_scope();
        status_text = text;
        if (text == juce::translate ("Channel already taken").toStdString())
            connected = false;
    }
    if (defers_status_display())
        status_to_display = true;
    else
        editor.call ([&] (EditorDisplay& display) { display.set_status_text (text); });
}

void RendererLink::on_connected()
{
    const auto lock = scene.write_scope();
    last_sent_source = Source();
    reported_channels_outside_table = false;
    reported_channel_moves = false;
    reported_numbers_not_finite = false;
    reported_drags_of_other_channels = false;
    connected = true;
}

void RendererLink::on_disconnected()
{
    connected = false;
    channel_claimed = false;
    // The connect thread reports too: the scene view's sources go on the message thread,
    // and so does a drag the renderer began, whose end can no longer come.
    scene.forget_remote_sources();
    scene.call_on_message_thread ([this] { end_renderer_drag(); });
    const auto lock = scene.write_scope();
    last_sent_source = Source();
}

void RendererLink::report_once_per_connection (std::atomic<bool>& reported, const std::string& text)
{
    if (! reported.exchange (true))
        kx::network::link_log::log (text);
}

void RendererLink::post_error (const std::string& message)
{
    on_status (message);
}

void RendererLink::post_set_source_channel_result (int32_t result)
{
    using kx::model::zorvane::Channel_claim_result;
    if (result == Channel_claim_result::SUCCESS_CHANNEL_CLAIMED)
    {
        channel_claimed = true;
        on_status (juce::translate ("Channel claimed").toStdString());
    }
    else if (result == Channel_claim_result::ERROR_CHANNEL_ALREADY_TAKEN)
    {
        const auto lock = scene.write_scope();
        channel_claimed = false;
        on_status (juce::translate ("Channel already taken").toStdString());
        last_sent_source = Source();
    }
    else
    {
        on_status (juce::translate ("unknown result").toStdString());
    }
}

void RendererLink::post_source_states (const std::vector<Source>& sources)
{
    const auto finite = [] (const Source& source) { return has_only_finite_numbers (source); };
    if (std::all_of (sources.begin(), sources.end(), finite))
    {
        take_scene (sources);
        return;
    }

    std::vector<Source> finite_sources;
    std::copy_if (sources.begin(), sources.end(), std::back_inserter (finite_sources), finite);
    report_numbers_not_finite();
    take_scene (finite_sources);
}

void RendererLink::take_scene (const std::vector<Source>& sources)
{
    if (scene.replace_remote_sources (sources) > 0)
        report_once_per_connection (reported_channels_outside_table,
                                    "The renderer sent sources on channels outside 1 to 256; they are left out.");
}

void RendererLink::apply_source_diff (const kx::model::zorvane::SourceDiff& diff)
{
    auto change = diff;
    // Converted like every other text from the renderer; the name field keeps whole
    // characters of what is left.
    if (change.__isset.name)
        change.name = kx::model::external_text::valid_utf8 (change.name, kx::model::zorvane::name_field_size - 1);
    if (change.__isset.full_position && ! is_finite (change.full_position))
    {
        // The rest of the change still applies.
        change.__isset.full_position = false;
        report_numbers_not_finite();
    }

    if (! scene.apply_remote_diff (change))
        report_once_per_connection (reported_channel_moves,
                                    "The renderer sent a change of another source's channel; it is ignored.");
}

void RendererLink::report_numbers_not_finite()
{
    report_once_per_connection (reported_numbers_not_finite,
                                "The renderer sent numbers that are not finite; they are left out.");
}

// The renderer relays drags of the own source only; others are dropped.
bool RendererLink::takes_drag_of (int32_t channel)
{
    if (channel == scene.own_channel())
        return true;
    report_once_per_connection (reported_drags_of_other_channels,
                                "The renderer relayed drags of sources this instance does not own; they are ignored.");
    return false;
}

void RendererLink::drag_begin (int32_t channel)
{
    if (! takes_drag_of (channel))
        return;
    renderer_drag_channel = channel;
    own_source_drag.renderer_drag_begin (channel);
}

void RendererLink::source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position)
{
    if (! takes_drag_of (channel))
        return;
    if (! is_finite (new_position))
    {
        report_numbers_not_finite();
        return;
    }
    own_source_drag.source_dragged (channel, new_position);
}

void RendererLink::drag_end (int32_t channel)
{
    // Only the drag the renderer began ends here, one the user makes in the editor goes on.
    // It ends also when the own source has moved to another channel since it began: the
    // host's gesture must not stay open.
    if (renderer_drag_channel == -1 || channel != renderer_drag_channel)
    {
        takes_drag_of (channel); // logs another instance's channel
        return;
    }
    renderer_drag_channel = -1;
    own_source_drag.renderer_drag_end (scene.own_channel());
}

void RendererLink::end_renderer_drag()
{
    if (renderer_drag_channel != -1)
        drag_end (renderer_drag_channel);
}

//==============================================================================
std::string RendererLink::get_status_text() const
{
    const auto lock = scene.read_scope();
    return status_text;
}

RendererLink::Source RendererLink::copy_last_sent_source() const
{
    const auto lock = scene.read_scope();
    return last_sent_source;
}
