/*
 * Holds the instance's plugin state and the sources other instances report, guarded by one
 * juce::ReadWriteLock that the same thread may re-enter. Scene editor drags are routed to the
 * own-drag handler for the own source and to the renderer for any other source. Work posted from
 * other threads is queued until the message thread calls run_handed_over_work. A load raises
 * loads_assigning_parameters, and until parameters_loaded lowers it again, write_parameters
 * refuses and saving leaves the parameters out. Changing the own channel moves a remote source on
 * the new channel into source_behind_own_channel, and moves the one behind the old channel back to
 * remote_sources.
 */
#include "DSP/SceneState.h"

#include "DSP/ChannelTable.h"
#include "DSP/HostTrackProperties.h"
#include "Model/SourceStateSynchroniser.h"

#include <glm/gtc/matrix_transform.hpp>
#include <juce_events/juce_events.h>

namespace
{
// resize both pads with NULs and cuts longer names, so every stored name is exactly
// name_field_size characters.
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

// Returns false without calling fn when the read lock is not free at once.
bool SceneState::try_with_read_lock (const std::function<void()>& fn) const
{
    if (! state_lock.tryEnterRead())
        return false;
    // The guard releases the read lock even when fn throws.
    struct Exit
    {
        const juce::ReadWriteLock& lock;
        ~Exit() { lock.exitRead(); }
    } const exit { state_lock };
    fn();
    return true;
}

bool SceneState::can_write_at_once() const
{
    // The write lock is released again on return, so another thread may hold it by the time the
    // caller acts on the answer.
    const juce::ScopedTryWriteLock lock (state_lock);
    return lock.isLocked();
}

// Visits the own source first, then the remote sources in channel order, skipping channel -1. A
// false from fn stops the walk. Sources waiting behind the own channel are never visited.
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

    // The base handler sees the drag first, then it is routed to the own-drag handler or, when one
    // exists, to the renderer.
    if (is_own_source (source))
        own_source_drags->drag_begin (source->channel);
    else if (auto target = renderer())
        target->drag_begin (source->channel);
}

void SceneState::drag (Source*, const Position& new_position, int pointer)
{
    // The source passed in is ignored. The one recorded for this pointer is used, and a pointer
    // with no drag does nothing in release builds.
    auto* dragged = dragged_source (pointer);
    jassert (dragged != nullptr);
    if (dragged == nullptr)
        return;
    jassert (dragged->channel != -1);

    // Moves another instance's source here at once; the renderer passes it on.
    dragged->position = new_position;
    const auto channel = dragged->channel;
    if (is_own_source (dragged))
        own_source_drags->source_dragged (channel, new_position);
    else if (auto target = renderer())
        target->source_dragged (channel, new_position);
}

int SceneState::end_drag (int pointer)
{
    auto* dragged = dragged_source (pointer);
    jassert (dragged != nullptr);
    // -1 for a pointer with no drag, without reaching the base handler.
    if (dragged == nullptr)
        return -1;
    jassert (dragged->channel != -1);

    const auto channel = dragged->channel;
    if (is_own_source (dragged))
        own_source_drags->drag_end (channel);
    else if (auto target = renderer())
        target->drag_end (channel);

    // Routed before the base handler ends the drag, while dragged still points to the source.
    return Scene_editor_handler::end_drag (pointer);
}

//==============================================================================
SceneState::Plugin_state SceneState::copy_plugin_state() const
{
    // Each copy is taken under the read lock, so readers can run side by side and none ever sees a
    // write half done.
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state;
}

SceneState::Source SceneState::copy_own_source() const
{
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state.source;
}

SceneState::End_point SceneState::copy_end_point() const
{
    const juce::ScopedReadLock lock (state_lock);
    return plugin_state.end_point;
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
void SceneState::start_new_source (int channel,
                                   const std::string& name,
                                   const Colour& colour,
                                   const End_point& end_point)
{
    const juce::ScopedWriteLock lock (state_lock);
    plugin_state.source.channel = channel;
    plugin_state.source.name = name;
    plugin_state.source.colour = colour;
    plugin_state.end_point = end_point;
}

std::string SceneState::rename_own_source (const std::string& text)
{
    // The name goes through apply_diff like any relayed name. What is stored is returned, which
    // need not equal text.
    kx::model::zorvane::SourceDiff diff;
    diff.__set_name (text);
    const juce::ScopedWriteLock lock (state_lock);
    kx::model::zorvane::apply_diff (plugin_state.source, diff);
    return plugin_state.source.name;
}

void SceneState::set_own_colour (const Colour& colour)
{
    const juce::ScopedWriteLock lock (state_lock);
    plugin_state.source.colour = colour;
}

void SceneState::set_direct_output_channel (int channel)
{
    const juce::ScopedWriteLock lock (state_lock);
    plugin_state.source.direct_output_channel = channel;
}

void SceneState::set_hide_other_sources (bool hide)
{
    const juce::ScopedWriteLock lock (state_lock);
    plugin_state.hide_other_sources = hide;
}

void SceneState::set_filter (const std::string& filter)
{
    const juce::ScopedWriteLock lock (state_lock);
    plugin_state.filter = filter;
}

bool SceneState::set_renderer_host (const std::string& host)
{
    const juce::ScopedWriteLock lock (state_lock);
    // Returns true only on a real change, so follow_address_override reconnects once per new host
    // rather than on every tick.
    if (host == plugin_state.end_point.host)
        return false;
    plugin_state.end_point.host = host;
    return true;
}

void SceneState::set_end_point (const End_point& end_point)
{
    const juce::ScopedWriteLock lock (state_lock);
    plugin_state.end_point = end_point;
}

std::pair<std::string, std::string> SceneState::apply_track_properties (const juce::String& name, juce::Colour colour)
{
    const juce::ScopedWriteLock lock (state_lock);
    // Returns the name before and the name after the host's track properties are applied, in that
    // order.
    auto before = plugin_state.source.name;
    HostTrackProperties::apply (plugin_state, name, colour);
    return { std::move (before), plugin_state.source.name };
}

std::optional<SceneState::Written_position>
SceneState::write_parameters (const SourceParameters& parameters, Source* before, Source* after)
{
    const juce::ScopedWriteLock lock (state_lock);
    // Some parameters may still hold what they held before the load.
    if (loads_assigning_parameters > 0)
        return std::nullopt;
    // Read under the lock, so that no load can begin between reading and writing.
    const auto position = parameters.position();
    // before and after are filled only when given, so a caller with no editor to tell copies no
    // source.
    if (before != nullptr)
        *before = plugin_state.source;
    parameters.write_into (plugin_state, position);
    if (after != nullptr)
        *after = plugin_state.source;
    // The position the parameters gave, paired with the position stored once write_into has
    // converted it.
    return Written_position { position, plugin_state.source.position };
}

SceneState::Plugin_state SceneState::copy_plugin_state_for_saving (const SourceParameters& parameters,
                                                                   bool& parameters_written) const
{
    const juce::ScopedReadLock lock (state_lock);
    auto state = plugin_state;
    // Under the read lock only. The parameters go into a copy, never into plugin_state. While a
    // load is assigning parameters the state comes back as loaded and parameters_written is false.
    parameters_written = loads_assigning_parameters == 0;
    if (parameters_written)
        parameters.write_into (state, parameters.position());
    return state;
}

//==============================================================================
void SceneState::call_on_message_thread (std::function<void()> work)
{
    // On the message thread the work runs at once, inside the caller and under any lock it holds.
    // Elsewhere it waits for the next run_handed_over_work.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        work();
        return;
    }
    const std::lock_guard<std::mutex> lock (handed_over_mutex);
    handed_over.push_back (std::move (work));
}

void SceneState::run_handed_over_work()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard<std::mutex> lock (handed_over_mutex);
        // The items run outside the mutex, so other threads can queue more while they run. What
        // they queue waits for the next call.
        work.swap (handed_over);
    }
    for (auto& item : work)
        item();
}

//==============================================================================
int SceneState::replace_remote_sources (const std::vector<Source>& sources)
{
    // Returns how many sources had an invalid channel. For example, with own channel 3 and sources
    // on 2, 3 and an invalid channel, 2 is kept, 3 is dropped and 1 is returned.
    JUCE_ASSERT_MESSAGE_THREAD
    int outside_table = 0;
    {
        const juce::ScopedWriteLock lock (state_lock);
        // Nothing may point into the sources about to go.
        clear_pointer_tables();

        remote_sources.clear();
        // This table is cleared as well, so a source reported on the own channel is not kept
        // behind it either.
        source_behind_own_channel.clear();
        for (const auto& source : sources)
        {
            if (! is_valid_channel (source.channel))
            {
                ++outside_table;
                continue;
            }
            if (source.channel == plugin_state.source.channel)
                continue;
            auto& entry = remote_sources[source.channel];
            entry = source;
            pad_name (entry);
        }
    }
    // Editors are told only after the write lock has been released.
    post_sources_reset_to_editors();
    return outside_table;
}

void SceneState::forget_remote_sources()
{
    // Queued to the message thread, which replace_remote_sources asserts. The check under the read
    // lock skips the reset, and the editors' notice, when nothing is held.
    call_on_message_thread (
        [this]
        {
            bool any = false;
            {
                const juce::ScopedReadLock lock (state_lock);
                any = ! remote_sources.empty() || ! source_behind_own_channel.empty();
            }
            if (any)
                replace_remote_sources ({});
        });
}

SceneState::Source* SceneState::find_other_source (int channel)
{
    // Visible sources are searched first, then the one hidden behind the own channel, so a diff
    // still reaches a source waiting there.
    for (auto* sources : { &remote_sources, &source_behind_own_channel })
        if (const auto found = sources->find (channel); found != sources->end())
            return &found->second;
    return nullptr;
}

bool SceneState::apply_remote_diff (const kx::model::zorvane::SourceDiff& diff)
{
    // Sources are kept by channel in the map and the tables: a relayed change never moves
    // one to another channel.
    auto change = diff;
    change.__isset.channel = false;

    const juce::ScopedWriteLock lock (state_lock);
    // The diff's source_index is used as the channel key.
    auto* source = find_other_source (diff.source_index);
    if (source == nullptr)
        return ! diff.__isset.channel;

    if (is_dragged (source->channel))
    {
        // Our own drag of this source wins over the renderer's echo of it.
        change.__isset.position = false;
        change.__isset.full_position = false;
    }

    // When a position is set, editors get the source both before and after the change.
    if (change.__isset.position)
        post_source_to_editors (*source);

    kx::model::zorvane::apply_diff (*source, change);

    const auto& set = change.__isset;
    // Only these fields tell the editors; changes to any other field are applied without a notice.
    if (set.position || set.full_position || set.name || set.colour || set.gain)
        post_source_to_editors (*source);
    return ! diff.__isset.channel;
}

//==============================================================================
void SceneState::end_table_entries (int channel)
{
    // -1 in a slot table means no pointer. end_drag also routes the end to the own-drag handler or
    // the renderer.
    if (! is_valid_channel (channel))
        return;
    if (const auto pointer = hovered_slot_of_channel[static_cast<size_t> (channel)]; pointer != -1)
        remove_hovered (pointer);
    if (const auto pointer = selected_slot_of_channel[static_cast<size_t> (channel)]; pointer != -1)
        remove_selected (pointer);
    if (const auto pointer = dragged_slot_of_channel[static_cast<size_t> (channel)]; pointer != -1)
        end_drag (pointer);
}

void SceneState::end_entries_of_channels (int old_channel, int new_channel)
{
    // The own source was entered under the old channel; a source behind the new one is
    // hidden. Neither keeps a hover, a selection or a drag.
    call_on_message_thread (
        [this, old_channel, new_channel]
        {
            // On the message thread this runs at once, still inside change_own_channel's write
            // lock, which that thread re-enters.
            const juce::ScopedWriteLock lock (state_lock);
            end_table_entries (old_channel);
            end_table_entries (new_channel);
        });
}

void SceneState::move_own_channel (int channel)
{
    // Runs under the caller's write lock; move_own_channel takes none itself.
    const auto old_channel = plugin_state.source.channel;
    ChannelTable::release (old_channel);

    // The other source that waited behind the own one shows again; one reported on the
    // new channel waits in its place. Map nodes move whole, so nothing that points to
    // them dangles.
    if (auto waiting = source_behind_own_channel.extract (old_channel))
    {
        const auto returned = remote_sources.insert (std::move (waiting));
        jassert (returned.inserted);
        juce::ignoreUnused (returned);
    }
    // For example, own channel 4 moving to 7: the source behind 4 returns to the map and the one
    // reported on 7 hides behind. Moving to the same channel returns the waiting source and hides
    // it again.
    if (auto behind = remote_sources.extract (channel))
        source_behind_own_channel.insert (std::move (behind));

    plugin_state.source.channel = channel;
    ChannelTable::use (channel);
}

void SceneState::change_own_channel (int channel)
{
    const juce::ScopedWriteLock lock (state_lock);
    const auto old_channel = plugin_state.source.channel;
    move_own_channel (channel);
    end_entries_of_channels (old_channel, channel);
}

SceneState::Plugin_state SceneState::load (Plugin_state state)
{
    const juce::ScopedWriteLock lock (state_lock);
    const auto channel = state.source.channel;
    // The current channel is kept for now, so change_own_channel moves from the channel actually
    // held, releases it in ChannelTable and ends its entries.
    state.source.channel = plugin_state.source.channel;
    plugin_state = std::move (state);
    pad_name (plugin_state.source);
    change_own_channel (channel);
    ++loads;
    // Stays raised until parameters_loaded, so write_parameters and the parameter part of saving
    // wait while the parameters are being assigned.
    ++loads_assigning_parameters;
    // A copy as stored, with the name padded and the loaded channel in place, for the parameters
    // to be set from.
    return plugin_state;
}

void SceneState::parameters_loaded()
{
    const juce::ScopedWriteLock lock (state_lock);
    // Pairs with load. SavedState::load calls it from a destructor, so it runs even when setting
    // the parameters throws.
    jassert (loads_assigning_parameters > 0);
    --loads_assigning_parameters;
}

std::pair<SceneState::Source, SceneState::Source> SceneState::move_own_source (const Position& position)
{
    const juce::ScopedWriteLock lock (state_lock);
    // Returns the source before and after the move, in that order.
    auto old_state = plugin_state.source;
    plugin_state.source.position = position;
    return { std::move (old_state), plugin_state.source };
}
