#include "UI/Scene/Scene_editor_handler.h"

#include <algorithm>

namespace
{
using Source = Scene_editor_handler::Source;
using Source_table = Scene_editor_handler::Source_table;
using Slot_index = Scene_editor_handler::Slot_index;

// Callers check the range first; this only spells out the conversion.
std::size_t at (int index)
{
    return static_cast<std::size_t> (index);
}

// Both sides of an entry change together, so the table and its reverse index agree.
void link (Source_table& table, Slot_index& reverse, Source* source, int pointer)
{
    table[at (pointer)] = source;
    reverse[at (source->channel)] = pointer;
}

// Empties the pointer's entry and the reverse entry it was made under, which remembers
// the channel even when the source's own channel has moved on since. Returns it, or -1.
int unlink (Source_table& table, Slot_index& reverse, int pointer)
{
    const auto found = std::find (reverse.begin(), reverse.end(), pointer);
    table[at (pointer)] = nullptr;
    if (found == reverse.end())
        return -1;
    *found = -1;
    return static_cast<int> (found - reverse.begin());
}

// Whether any entry holds a source of the channel.
bool holds_channel (const Source_table& table, int channel)
{
    for (const auto* source : table)
        if (source != nullptr && source->channel == channel)
            return true;
    return false;
}

// Whether any channel's reverse entry names the pointer.
bool holds_pointer (const Slot_index& reverse, int pointer)
{
    return std::find (reverse.begin(), reverse.end(), pointer) != reverse.end();
}
} // namespace

//==============================================================================
// No pointer holds anything yet.
Scene_editor_handler::Scene_editor_handler()
{
    hovered_slot_of_channel.fill (-1);
    selected_slot_of_channel.fill (-1);
    dragged_slot_of_channel.fill (-1);
}

// The registered editors belong to whoever registered them; they are neither told
// nor deleted here.
Scene_editor_handler::~Scene_editor_handler() = default;

//==============================================================================
// Editors drain their queues on their own threads, so each work item carries its own
// copy of the source rather than a pointer into the scene, which may change or go away
// before the item runs.
void Scene_editor_handler::post_source_to_editors (Source source)
{
    jassert (source.channel >= 0);

    const juce::ScopedReadLock lock (scene_editors_lock);
    for (auto* editor : scene_editors)
        editor->queue.enqueue ([copy = source] (Scene_editor* e) { e->source_updated (copy); });
}

// For an owner that replaced its sources wholesale: every editor drops whatever it
// kept of the old ones and reads the scene again. The work item captures nothing, so
// it stays valid whatever happens to the scene before it runs.
void Scene_editor_handler::post_sources_reset_to_editors()
{
    const juce::ScopedReadLock lock (scene_editors_lock);
    for (auto* editor : scene_editors)
        editor->queue.enqueue ([] (Scene_editor* e) { e->sources_reset(); });
}

//==============================================================================
// The drawing code asks these without the lock; a channel outside the tables is
// neither hovered, selected nor dragged.
bool Scene_editor_handler::is_hovered (int channel) const
{
    jassert (is_valid_channel (channel));
    return is_valid_channel (channel) && hovered_slot_of_channel[at (channel)] != -1;
}

bool Scene_editor_handler::is_selected (int channel) const
{
    jassert (is_valid_channel (channel));
    return is_valid_channel (channel) && selected_slot_of_channel[at (channel)] != -1;
}

// Positions that the renderer echoes for a source dragged here are ignored.
bool Scene_editor_handler::is_dragged (int channel) const
{
    jassert (is_valid_channel (channel));
    return is_valid_channel (channel) && dragged_slot_of_channel[at (channel)] != -1;
}

//==============================================================================
// The base behaviour of the pointer operations: bookkeeping only. An owner that
// overrides them to act on its scene (open a gesture, tell the renderer) still goes
// through add_to_table and remove_from_table to keep the tables.
void Scene_editor_handler::add_hovered (Source* source, int pointer)
{
    add_to_table (source, pointer, hovered_sources, hovered_slot_of_channel);
}

int Scene_editor_handler::remove_hovered (int pointer)
{
    return remove_from_table (pointer, hovered_sources, hovered_slot_of_channel);
}

void Scene_editor_handler::add_selected (Source* source, int pointer)
{
    add_to_table (source, pointer, selected_sources, selected_slot_of_channel);
}

int Scene_editor_handler::remove_selected (int pointer)
{
    return remove_from_table (pointer, selected_sources, selected_slot_of_channel);
}

void Scene_editor_handler::begin_drag (Source* source, int pointer)
{
    add_to_table (source, pointer, dragged_sources, dragged_slot_of_channel);
}

// Moving a source is the owner's business.
void Scene_editor_handler::drag (Source*, const Position&, int)
{
}

// The channel that the pointer dragged, -1 when it dragged nothing.
int Scene_editor_handler::end_drag (int pointer)
{
    return remove_from_table (pointer, dragged_sources, dragged_slot_of_channel);
}

//==============================================================================
// Every precondition is checked before anything is written: on a violation the tables
// stay as they were, so no entry is lost, no source is held twice and nothing outside
// the arrays is read or written.
void Scene_editor_handler::add_to_table (Source* source, int pointer, Source_table& table, Slot_index& reverse)
{
    const auto pointer_ok = is_valid_pointer (pointer);
    const auto channel = source != nullptr ? source->channel : -1;
    const auto channel_ok = is_valid_channel (channel);

    // Indexed only once known to be inside the arrays.
    const auto entry_free = pointer_ok && table[at (pointer)] == nullptr;
    const auto channel_free = channel_ok && reverse[at (channel)] == -1;
    const auto pointer_unused = ! pointer_ok || ! holds_pointer (reverse, pointer);
    const auto channel_unused = ! holds_channel (table, channel);

    jassert (static_cast<unsigned> (pointer) <= static_cast<unsigned> (max_pointers - 1));
    jassert (pointer_ok);
    jassert (channel_ok);
    jassert (! pointer_ok || entry_free);
    jassert (! channel_ok || channel_free);
    jassert (pointer_unused);
    jassert (channel_unused);
    if (entry_free && channel_free && pointer_unused && channel_unused)
        link (table, reverse, source, pointer);
}

int Scene_editor_handler::remove_from_table (int pointer, Source_table& table, Slot_index& reverse)
{
    const auto pointer_ok = is_valid_pointer (pointer);
    jassert (pointer_ok);
    auto* source = pointer_ok ? table[at (pointer)] : nullptr;
    jassert (! pointer_ok || source != nullptr);
    // A state loaded on a host thread moves the own source before its entries end.
    jassert (source == nullptr || holds_pointer (reverse, pointer));

    return source != nullptr ? unlink (table, reverse, pointer) : -1;
}

// Every read by pointer index comes through here, so a bad index never leaves the
// table.
Scene_editor_handler::Source* Scene_editor_handler::entry (const Source_table& table, int pointer)
{
    jassert (is_valid_pointer (pointer));
    return is_valid_pointer (pointer) ? table[at (pointer)] : nullptr;
}

// The view that made the entries is closing, or the sources they point to are going:
// every entry ends through the overridable operations, so a drag ends with its drag_end.
void Scene_editor_handler::clear_pointer_tables()
{
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (hovered_sources[at (pointer)] != nullptr)
            remove_hovered (pointer);
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (selected_sources[at (pointer)] != nullptr)
            remove_selected (pointer);
    for (int pointer = 0; pointer < max_pointers; ++pointer)
        if (dragged_sources[at (pointer)] != nullptr)
            end_drag (pointer);
}
