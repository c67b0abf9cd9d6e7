#pragma once

#include "UI/Scene/Scene_editor_handler.h"

#include "SceneEditorService.h"
#include "zorvaneplug_types.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One instance's view of the scene: its saved state with the own source, the other
// instances' sources as the renderer reported them, and the scene view's hover, selection
// and drag tables, all under one lock. Drags of the own source go to this instance,
// drags of other sources to the renderer.
class SceneState : public Scene_editor_handler
{
public:
    using Plugin_state = kx::model::zorvaneplug::Plugin_state;
    using Drag_target = kx::model::zorvane::SceneEditorServiceIf;

    // Guards everything below and the tables. A writer may take it again on its thread:
    // a drag of the own source runs under the scene view's write lock and writes the
    // source again.
    juce::ReadWriteLock state_lock;
    Plugin_state plugin_state;
    std::map<int, Source> remote_sources;

    // Where drags go; set once by the owner before any drag.
    Drag_target* own_source_drags = nullptr;
    std::function<std::shared_ptr<Drag_target>()> renderer;

    // The scene view's access.
    void with_write_lock (const std::function<void()>& fn) override;
    void with_read_lock (const std::function<void()>& fn) override;
    void for_each_source (const std::function<bool (const Source&)>& fn) override;
    glm::mat4 get_transform() override;
    void begin_drag (Source* source, int pointer) override;
    void drag (Source* source, const Position& new_position, int pointer) override;
    int end_drag (int pointer) override;

    // Copies taken under the lock, for readers on any thread.
    Plugin_state copy_plugin_state() const;
    Source copy_own_source() const;
    int own_channel() const;
    std::map<int, Source> copy_remote_sources() const;

    // The renderer's whole scene: every table entry ends first (a drag in progress with
    // its drag_end), then the other sources are replaced, the own channel left out.
    void replace_remote_sources (const std::vector<Source>& sources);
    // Another instance's change; a position of a source dragged here stays local.
    void apply_remote_diff (const kx::model::zorvane::SourceDiff& diff);

    // Moves the own source to another channel: the table entries of the old channel end,
    // its use is given back, the new one is counted, and a remote source reported on the
    // new channel goes. The caller holds the write lock.
    void change_own_channel (int channel);
    // Replaces the whole saved state, moving the channel as above.
    void load (Plugin_state state);

    // Sets the own source's position; returns the source before and after.
    std::pair<Source, Source> move_own_source (const Position& position);

private:
    void end_table_entries (int channel);
    void clear_pointer_tables();
};
