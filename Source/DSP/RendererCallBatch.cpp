/*
 * Passes each renderer call on to the target in the order it came, with one exception: for a run
 * of drags on one channel it holds back all but the latest position. Any other call, a drag on
 * another channel, a position that is not finite and finish() all send the held drag first.
 */
#include "DSP/RendererCallBatch.h"

#include "Model/FiniteNumbers.h"

#include <utility>

RendererCallBatch::RendererCallBatch (kx::model::zorvane::ZorvanePluginIf& target_to_use) : target (target_to_use) {}

void RendererCallBatch::finish()
{
    // Emptying the slot before the call means a second finish() sends nothing.
    if (const auto drag = std::exchange (held_drag, std::nullopt))
        target.source_dragged (drag->channel, drag->position);
}

void RendererCallBatch::post_error (const std::string& message)
{
    finish();
    target.post_error (message);
}

void RendererCallBatch::post_set_source_channel_result (int32_t result)
{
    finish();
    target.post_set_source_channel_result (result);
}

void RendererCallBatch::post_source_states (const std::vector<kx::model::zorvane::Source>& sources)
{
    finish();
    target.post_source_states (sources);
}

void RendererCallBatch::apply_source_diff (const kx::model::zorvane::SourceDiff& diff)
{
    finish();
    target.apply_source_diff (diff);
}

void RendererCallBatch::drag_begin (int32_t channel)
{
    finish();
    target.drag_begin (channel);
}

void RendererCallBatch::source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position)
{
    // Without this flush the last position of the previous channel would be overwritten below and
    // never reach the target.
    if (held_drag.has_value() && held_drag->channel != channel)
        finish();

    // The target leaves out a position that is not finite: the one before it must still count.
    if (! kx::model::zorvane::is_finite (new_position))
    {
        finish();
        target.source_dragged (channel, new_position);
        return;
    }
    // Replaces any earlier held position of this channel. For example, drags of channel 5 to x =
    // 1, 2 and 3 reach the target once, at 3.
    held_drag = Drag { channel, new_position };
}

void RendererCallBatch::drag_end (int32_t channel)
{
    finish();
    target.drag_end (channel);
}
