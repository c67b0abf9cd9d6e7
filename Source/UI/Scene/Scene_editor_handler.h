#pragma once

#include "zorvane_types.h"

#include <concurrentqueue/concurrentqueue.h>
#include <glm/mat4x4.hpp>
#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <set>

class Scene_editor;

// What a 3D scene view needs from the owner of a scene: locked access, a walk over the
// sources and the scene transform, plus the tables of which source each pointer (mouse,
// touch, pen) hovers, has selected and drags. The tables point into the owner's sources
// and own nothing.
class Scene_editor_handler
{
public:
    using Source = kx::model::zorvane::Source;
    using Position = kx::model::zorvane::Position;

    static constexpr int max_pointers = 320;
    static constexpr int num_channels = 256;

    using Source_table = std::array<Source*, max_pointers>;
    using Slot_index = std::array<int, num_channels>;

    Scene_editor_handler();

    virtual void with_write_lock (const std::function<void()>& fn) = 0;
    virtual void with_read_lock (const std::function<void()>& fn) = 0;
    // Stops at the first false result. The caller holds one of the locks.
    virtual void for_each_source (const std::function<bool (const Source&)>& fn) = 0;
    virtual glm::mat4 get_transform() = 0;

    virtual void add_hovered (Source* source, int pointer);
    // Returns the channel the pointer hovered, -1 when there was nothing to remove.
    virtual int remove_hovered (int pointer);
    virtual void add_selected (Source* source, int pointer);
    virtual int remove_selected (int pointer);
    virtual void begin_drag (Source* source, int pointer);
    virtual void drag (Source* source, const Position& new_position, int pointer);
    virtual int end_drag (int pointer);

    virtual ~Scene_editor_handler();

    bool is_hovered (int channel) const;
    bool is_selected (int channel) const;
    bool is_dragged (int channel) const;

    // Null for an empty entry and, after the assertion, for an index outside the table.
    static Source* entry (const Source_table& table, int pointer);
    Source* hovered_source (int pointer) const { return entry (hovered_sources, pointer); }
    Source* selected_source (int pointer) const { return entry (selected_sources, pointer); }
    Source* dragged_source (int pointer) const { return entry (dragged_sources, pointer); }

    // Ends every pointer's hover, selection and drag. The caller holds the write lock.
    void clear_pointer_tables();

    // Queues source_updated with a copy of the source to every registered editor.
    void post_source_to_editors (Source source);
    // Queues sources_reset to every registered editor.
    void post_sources_reset_to_editors();

    static bool is_valid_pointer (int pointer) noexcept { return pointer >= 0 && pointer < max_pointers; }
    static bool is_valid_channel (int channel) noexcept { return channel >= 0 && channel < num_channels; }

    Source_table hovered_sources {};
    Source_table selected_sources {};
    Source_table dragged_sources {};
    Slot_index hovered_slot_of_channel;
    Slot_index selected_slot_of_channel;
    Slot_index dragged_slot_of_channel;

    juce::ReadWriteLock scene_editors_lock;
    // Registered editors, not owned.
    std::set<Scene_editor*> scene_editors;

protected:
    // Enters the source for the pointer. A violated precondition is asserted and the
    // tables stay as they were, so their invariants hold and nothing is touched
    // outside them.
    void add_to_table (Source* source, int pointer, Source_table& table, Slot_index& reverse);
    // Empties the pointer's entry and returns the channel it was entered under, or -1
    // when the entry was empty or the pointer out of range.
    int remove_from_table (int pointer, Source_table& table, Slot_index& reverse);

private:
    JUCE_DECLARE_NON_COPYABLE (Scene_editor_handler)
};

// A view that takes scene changes through its queue: each work item is to be called with
// the editor itself, on whichever thread the editor drains it.
class Scene_editor
{
public:
    virtual ~Scene_editor() = default;
    virtual void sources_reset() = 0;
    virtual void source_updated (const kx::model::zorvane::Source& source) = 0;

    moodycamel::ConcurrentQueue<std::function<void (Scene_editor*)>> queue;
};
