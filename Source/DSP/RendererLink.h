#pragma once

#include "DSP/EditorDisplay.h"
#include "DSP/OwnSourceDrag.h"
#include "DSP/SceneState.h"
#include "DSP/SourceParameters.h"
#include "Network/NetworkClientThread.h"
#include "Network/StatusEcho.h"

#include "ZorvanePlugin.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

// The instance's side of the renderer link: on every 20 ms tick it runs the renderer's
// queued calls, (re)connects, follows the process-wide address override, turns the
// parameters into the own source and sends what changed since the last state sent. The
// first diff of each connection claims the channel.
class RendererLink : public kx::network::ZorvanePluginHandlerBase, public kx::model::zorvane::ZorvanePluginIf
{
public:
    using Source = kx::model::zorvane::Source;

    RendererLink (SceneState& scene,
                  SourceParameters& parameters,
                  OwnSourceDrag& own_source_drag,
                  const EditorDisplaySlot& editor);
    ~RendererLink() override;

    // A tick stops running the renderer's calls after about this long and goes on at the
    // next one, so the host's own messages still come through however fast the renderer sends.
    static constexpr std::chrono::milliseconds call_time_slice { 4 };

    // Run every 20 ms on the message thread by the shared update timer.
    void network_tick();
    // Connects, or reconnects to the current address; safe from any thread.
    void connect_to_renderer();
    // Closes the connection for good; nothing more is sent or reported.
    void disconnect();

    // The renderer client's reports (message thread or its connect thread).
    void on_connected() override;
    void on_disconnected() override;
    void on_status (const std::string& reported) override;

    // The renderer's calls, run by the tick when it drains the client's queue.
    void post_error (const std::string& message) override;
    void post_set_source_channel_result (int32_t result) override;
    void post_source_states (const std::vector<Source>& sources) override;
    void apply_source_diff (const kx::model::zorvane::SourceDiff& diff) override;
    void drag_begin (int32_t channel) override;
    void source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position) override;
    void drag_end (int32_t channel) override;

    bool is_connected() const noexcept { return connected; }
    bool is_channel_claimed() const noexcept { return channel_claimed; }
    std::string get_status_text() const;
    Source copy_last_sent_source() const;
    std::shared_ptr<kx::network::NetworkClientThread> copy_client() const;

protected:
    // Makes a new client that connects to the address on its own.
    virtual std::shared_ptr<kx::network::NetworkClientThread> make_client (const std::string& host, int port);

private:
    void run_incoming_calls();
    // Whether the editor is told of a new status text later, once per tick.
    bool defers_status_display() const;
    void follow_address_override();
    void update_own_source();
    void post_own_source_if_moved (const Source& before, const Source& after);
    void send_source_diff();
    void take_scene (const std::vector<Source>& sources);
    bool takes_drag_of (int32_t channel);
    // Closes the host's gesture of a drag the renderer began and can no longer end.
    void end_renderer_drag();
    void report_numbers_not_finite();
    std::shared_ptr<kx::network::NetworkClientThread> make_client_once (const std::string& host, int port);
    // Odd renderer data is logged once per connection, not once per call.
    static void report_once_per_connection (std::atomic<bool>& reported, const std::string& text);

    SceneState& scene;
    SourceParameters& parameters;
    OwnSourceDrag& own_source_drag;
    const EditorDisplaySlot& editor;

    // Under the scene's state lock: the source as the renderer last received it (a
    // default source means nothing yet, so the next diff is a full one: the claim), the
    // last status text and the client, which a host thread's state load may create.
    Source last_sent_source;
    std::string status_text;
    std::shared_ptr<kx::network::NetworkClientThread> network_client;

    // Message thread only.
    std::chrono::steady_clock::time_point last_network_tick {};
    // While the tick runs the renderer's calls, the editor is told only of the last status.
    bool running_calls = false;
    bool status_to_display = false;
    // The channel of the drag the renderer began, -1 when none is open.
    int32_t renderer_drag_channel = -1;

    // Written by the connect thread's reports as well as on the message thread.
    std::atomic<bool> connected { false };
    std::atomic<bool> channel_claimed { false };
    std::atomic<bool> reported_channels_outside_table { false };
    std::atomic<bool> reported_channel_moves { false };
    std::atomic<bool> reported_numbers_not_finite { false };
    std::atomic<bool> reported_drags_of_other_channels { false };

    StatusEcho status_echo { std::cerr };

    // One creator of the client at a time, so no spare client ever connects and reports.
    std::mutex client_creation_mutex;
};
