#pragma once

#include "DSP/SourceParameters.h"
#include "UI/Scene/Scene_editor_handler.h"

#include "SceneEditorService.h"
#include "zorvaneplug_types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    using End_point = kx::model::zorvaneplug::End_point;
    using Colour = kx::model::zorvane::Colour;
    using Drag_target = kx::model::zorvane::SceneEditorServiceIf;

    // Where drags go; set once by the owner before any drag.
    Drag_target* own_source_drags = nullptr;
    std::function<std::shared_ptr<Drag_target>()> renderer;

    // The state lock, for owners that keep members of their own under it (the renderer
    // link). A writer may take it again on its thread, for reading as well.
    [[nodiscard]] juce::ScopedWriteLock write_scope() const { return juce::ScopedWriteLock (state_lock); }
    [[nodiscard]] juce::ScopedReadLock read_scope() const { return juce::ScopedReadLock (state_lock); }

    // The scene view's access.
    void with_write_lock (const std::function<void()>& fn) override;
    void with_read_lock (const std::function<void()>& fn) override;
    // Runs fn only when the lock can be read at once; returns whether it ran.
    bool try_with_read_lock (const std::function<void()>& fn) const;
    // Whether the lock can be taken for writing at once (it is taken and released). From
    // another thread this tells that no thread holds it: its writer may take it again.
    bool can_write_at_once() const;
    void for_each_source (const std::function<bool (const Source&)>& fn) override;
    glm::mat4 get_transform() override;
    void begin_drag (Source* source, int pointer) override;
    void drag (Source* source, const Position& new_position, int pointer) override;
    int end_drag (int pointer) override;

    // Copies taken under the lock, for readers on any thread.
    Plugin_state copy_plugin_state() const;
    Source copy_own_source() const;
    End_point copy_end_point() const;
    int own_channel() const;
    std::map<int, Source> copy_remote_sources() const;

    // Writes of the saved state, each under the lock. A new instance's source, on a channel
    // it has already counted as used.
    void start_new_source (int channel, const std::string& name, const Colour& colour, const End_point& end_point);
    // The name the user typed, cut to whole characters within the name field; returns the
    // field as stored.
    std::string rename_own_source (const std::string& text);
    void set_own_colour (const Colour& colour);
    void set_direct_output_channel (int channel);
    void set_hide_other_sources (bool hide);
    void set_filter (const std::string& filter);
    // Returns false when the host was the same already.
    bool set_renderer_host (const std::string& host);
    void set_end_point (const End_point& end_point);
    // The host's track name (while the own name was given automatically) and colour;
    // returns the name field before and after.
    std::pair<std::string, std::string> apply_track_properties (const juce::String& name, juce::Colour colour);
    // Where the parameters put the source, and the position written from that.
    struct Written_position
    {
        SourceParameters::Position parameters;
        Position written;
    };
    // The tick's conversion of the parameters into the own source and the two switches,
    // unless a state load is assigning them: then nothing, and the next tick converts them.
    // The source before and after only when asked for.
    std::optional<Written_position>
    write_parameters (const SourceParameters& parameters, Source* before = nullptr, Source* after = nullptr);
    // The saved state as a save writes it: with the parameters written in, unless a state load
    // is assigning them, when it is the state as loaded. Tells which.
    Plugin_state copy_plugin_state_for_saving (const SourceParameters& parameters, bool& parameters_written) const;

    // Runs the work on the message thread: at once when called there, else on the next
    // update tick. The tables and the host's change gestures change only there, as the scene
    // view reads the tables without the lock. The other instances' sources are replaced,
    // renamed and moved only there too; a channel change on any thread (a state load on the
    // host's) only moves the one on the own source's new channel aside, and back, as whole
    // map nodes under the lock, so nothing that points to it dangles. The own source
    // changes on host threads too (a state load, the track's name and colour), always
    // under the lock.
    void call_on_message_thread (std::function<void()> work);
    // The message thread's turn: runs what other threads handed over, in order.
    void run_handed_over_work();

    // The renderer's whole scene, on the message thread: every table entry ends first (a
    // drag in progress with its drag_end), then the other sources are replaced, the own
    // channel and channels outside the table left out. Returns how many were outside.
    int replace_remote_sources (const std::vector<Source>& sources);
    // The renderer is gone: the other sources go, on the message thread. Any thread.
    void forget_remote_sources();
    // Another instance's change; a position of a source dragged here stays local, and a
    // channel in it is ignored (the source stays where it is). Returns false for that.
    bool apply_remote_diff (const kx::model::zorvane::SourceDiff& diff);

    // Moves the own source to another channel: its use is given back, the new one is
    // counted, the table entries of both channels end on the message thread, and another
    // source on the new channel waits aside until the own source leaves it again.
    void change_own_channel (int channel);
    // Replaces the whole saved state, moving the channel as above. Any thread. Returns the
    // state as stored. The loader assigns the parameters afterwards, outside the lock (each
    // assignment calls the host), and then calls parameters_loaded: until then the tick and
    // saves leave the state as loaded.
    Plugin_state load (Plugin_state state);
    void parameters_loaded();
    // How many states were loaded so far: the editor tells from it whether one arrived
    // that it has not shown yet.
    std::uint64_t load_count() const noexcept { return loads.load(); }

    // Sets the own source's position; returns the source before and after.
    std::pair<Source, Source> move_own_source (const Position& position);

private:
    void move_own_channel (int channel);
    void end_entries_of_channels (int old_channel, int new_channel);
    void end_table_entries (int channel);
    Source* find_other_source (int channel);
    bool is_own_source (const Source* source) const noexcept { return source == &plugin_state.source; }

    // Guards everything below and the tables. A writer may take it again on its thread:
    // a drag of the own source runs under the scene view's write lock and writes the
    // source again.
    mutable juce::ReadWriteLock state_lock;
    Plugin_state plugin_state;
    std::map<int, Source> remote_sources;
    // Another instance's source reported on the channel the own source has moved to.
    // Nodes move between the maps, so table entries stay valid.
    std::map<int, Source> source_behind_own_channel;
    // Loads whose parameters are still being assigned.
    int loads_assigning_parameters = 0;

    std::atomic<std::uint64_t> loads { 0 };

    std::mutex handed_over_mutex;
    std::vector<std::function<void()>> handed_over;
};
