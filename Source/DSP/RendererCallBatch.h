#pragma once

#include "ZorvanePlugin.h"

#include <optional>

// Runs the renderer's queued calls on a target in the order they came, except that drags of
// one source in a row count by their last position only: a renderer relaying a drag as fast
// as the socket takes it then costs the host one parameter change per tick, not thousands.
// Any other call and a drag of another source run the held drag first; so does finish(),
// which the owner calls at the end of the batch.
class RendererCallBatch : public kx::model::zorvane::ZorvanePluginIf
{
public:
    explicit RendererCallBatch (kx::model::zorvane::ZorvanePluginIf& target);

    // Runs the drag held back, if any.
    void finish();

    void post_error (const std::string& message) override;
    void post_set_source_channel_result (int32_t result) override;
    void post_source_states (const std::vector<kx::model::zorvane::Source>& sources) override;
    void apply_source_diff (const kx::model::zorvane::SourceDiff& diff) override;
    void drag_begin (int32_t channel) override;
    void source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position) override;
    void drag_end (int32_t channel) override;

private:
    struct Drag
    {
        int32_t channel;
        kx::model::zorvane::Position position;
    };

    kx::model::zorvane::ZorvanePluginIf& target;
    std::optional<Drag> held_drag;
};
