#include "DSP/OwnSourceDrag.h"

OwnSourceDrag::OwnSourceDrag (SceneState& scene_to_use, SourceParameters& parameters_to_use)
    : scene (scene_to_use), parameters (parameters_to_use)
{
}

void OwnSourceDrag::drag_begin (int32_t channel)
{
    begin (channel, held_by_view);
}

void OwnSourceDrag::renderer_drag_begin (int32_t channel)
{
    begin (channel, held_by_renderer);
}

void OwnSourceDrag::begin (int32_t channel, bool& held_by)
{
    // Hosts take gestures from the message thread only (JUCE's VST3 wrapper drops others).
    JUCE_ASSERT_MESSAGE_THREAD
    // A renderer relays drags of the own source only; act on it regardless.
    jassert (channel == scene.own_channel());
    juce::ignoreUnused (channel);
    held_by = true;
    if (! gesture)
        gesture.emplace (parameters.drag_parameters());
}

void OwnSourceDrag::source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position)
{
    jassert (channel == scene.own_channel());
    juce::ignoreUnused (channel);

    // The source keeps no position that its parameters could not hold.
    const auto position = parameters.within_ranges (new_position);
    parameters.set_from_drag (position);
    const auto [old_state, new_state] = scene.move_own_source (position);
    scene.post_source_to_editors (old_state);
    scene.post_source_to_editors (new_state);
}

void OwnSourceDrag::drag_end (int32_t channel)
{
    end (channel, held_by_view);
}

void OwnSourceDrag::renderer_drag_end (int32_t channel)
{
    end (channel, held_by_renderer);
}

void OwnSourceDrag::end (int32_t channel, bool& held_by)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (channel == scene.own_channel());
    juce::ignoreUnused (channel);
    held_by = false;
    if (! held_by_view && ! held_by_renderer)
        gesture.reset();
}
