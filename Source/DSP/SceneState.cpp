#include "DSP/SceneState.h"

#include "DSP/ChannelTable.h"
#include "Model/SourceStateSynchroniser.h"

#include <glm/gtc/matrix_transform.hpp>

namespace
{
void pad_name (kx::model::zorvane::Source& source)
{
    source.name.resize (kx::model::zorvane::name_field_size, '\0');
}
} // namespace

void SceneState::with_write_lock (const std::function<void()>& fn)
{
    const juce::ScopedWriteLock lock (state_lock);
    fn();
}

void SceneState::with_read_lock (const std::function<void()>& fn)
{
    const juce::ScopedReadLock lock (state_lock);
    fn();
}

void SceneState::for_each_source (const std::function<bool (const Source&)>& fn)
{
    if (plugin_state.source.channel != -1 && ! fn (plugin_state.source))
        return;

    for (const auto& [channel, source] : remote_sources)
        if (channel != -1 && ! fn (source))
            return;
}

glm::mat4 SceneState::get_transform()
{
    return glm::scale (glm::mat4 (1.0f), glm::vec3 (10.0f));
}

//==============================================================================
void SceneState::begin_drag (Source* source, int pointer)
{
    Scene_editor_handler::begin_drag (source, pointer);
    jassert (source->channel != -1);

    if (source->channel == plugin_state.source.channel)
        own_source_drags->drag_begin (source->channel);
    else if (auto target = renderer())
        target->drag_begin (source->channel);
}

void SceneState::drag (Source*, const Position& new_position, int pointer)
{
    auto* dragged = dragged_source (pointer);
    jassert (dragged != nullptr);
    if (dragged == nullptr)
        return;
    jassert (dragged->channel != -1);

    // Moves another instance's source here at once; the renderer passes it on.
    dragged->position = new_position;
    const auto channel = dragged->channel;
    if (channel == plugin_state.source.channel)
        own_source_drags->source_dragged (channel, new_position);
    else if (auto target = renderer())
        target->source_dragged (channel, new_position);
}

int SceneState::end_drag (int pointer)
{
    auto* dragged = dragged_source (pointer);
    jassert (dragged != nullptr);
    if (dragged == nullptr)
        return -1;
    jassert (dragged->channel != -1);

    const auto channel = dragged->channel;
    if (channel == plugin_state.source.channel)
        own_source_drags->drag_end (channel);
    else if (auto target = renderer())
        target->drag_end (channel);

    return Scene_editor_handler::end_drag (pointer);
}

//==============================================================================
SceneState::Plugin_state SceneState::copy_plugin_state() const
{
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state;
}

SceneState::Source SceneState::copy_own_source() const
{
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state.source;
}

int SceneState::own_channel() const
{
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state.source.channel;
}

std::map<int, SceneState::Source> SceneState::copy_remote_sources() const
{
    const juce::ScopedReadLock lock (state_lock);
    return remote_sources;
}

//==============================================================================
void SceneState::replace_remote_sources (const std::vector<Source>& sources)
{
    {
        const juce::ScopedWriteLock lock (state_lock);
        clear_pointer_tables();

        remote_sources.clear();
        for (const auto& source : sources)
        {
            if (source.channel == plugin_state.source.channel)
                continue;
            auto& entry = remote_sources[source.channel];
            entry = source;
            pad_name (entry);
        }
    }
    post_sources_reset_to_editors();
}

void SceneState::clear_pointer_tables()
{
    // The remote sources are about to be replaced: nothing may point into them. A drag in
    // progress, also of the own source, ends with its drag_end.
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (hovered_source (pointer) != nullptr)
            remove_hovered (pointer);
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (selected_source (pointer) != nullptr)
            remove_selected (pointer);
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (dragged_source (pointer) != nullptr)
            end_drag (pointer);
}

void SceneState::apply_remote_diff (const kx::model::zorvane::SourceDiff& diff)
{
    // Another instance's change: it never moves a source to another channel.
    jassert (! diff.__isset.channel);

    auto change = diff;
    const juce::ScopedWriteLock lock (state_lock);
    const auto found = remote_sources.find (diff.source_index);
    if (found == remote_sources.end())
        return;

    auto& source = found->second;
    if (is_valid_channel (source.channel) && is_dragged (source.channel))
    {
        // Our own drag of this source wins over the renderer's echo of it.
        change.__isset.position = false;
        change.__isset.full_position = false;
    }

    if (change.__isset.position)
        post_source_to_editors (source);

    kx::model::zorvane::apply_diff (source, change);

    const auto& set = change.__isset;
    if (set.position || set.full_position || set.name || set.colour || set.gain)
        post_source_to_editors (source);
}

//==============================================================================
void SceneState::end_table_entries (int channel)
{
    if (! is_valid_channel (channel))
        return;
    if (const auto pointer = hovered_slot_of_channel[static_cast<size_t> (channel)]; pointer != -1)
        remove_hovered (pointer);
    if (const auto pointer = selected_slot_of_channel[static_cast<size_t> (channel)]; pointer != -1)
        remove_selected (pointer);
    if (const auto pointer = dragged_slot_of_channel[static_cast<size_t> (channel)]; pointer != -1)
        end_drag (pointer);
}

void SceneState::change_own_channel (int channel)
{
    const juce::ScopedWriteLock lock (state_lock);

    // A source leaves the tables before its channel changes, or the reverse indexes
    // would name the wrong channel.
    const auto old_channel = plugin_state.source.channel;
    end_table_entries (old_channel);
    ChannelTable::release (old_channel);

    end_table_entries (channel);
    remote_sources.erase (channel);

    plugin_state.source.channel = channel;
    ChannelTable::use (channel);
}

void SceneState::load (Plugin_state state)
{
    const juce::ScopedWriteLock lock (state_lock);
    const auto channel = state.source.channel;
    state.source.channel = plugin_state.source.channel;
    plugin_state = std::move (state);
    pad_name (plugin_state.source);
    change_own_channel (channel);
}

std::pair<SceneState::Source, SceneState::Source> SceneState::move_own_source (const Position& position)
{
    const juce::ScopedWriteLock lock (state_lock);
    auto old_state = plugin_state.source;
    plugin_state.source.position = position;
    return { std::move (old_state), plugin_state.source };
}
