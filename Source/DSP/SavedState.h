#pragma once

#include "DSP/SceneState.h"
#include "DSP/SourceParameters.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>

// The block a host keeps in its project: the instance's Plugin_state in Thrift's binary
// form, with no header. The parameters are written into it on saving and derived from it
// on loading.
class SavedState
{
public:
    SavedState (SceneState& scene, SourceParameters& parameters);

    // Throws what the writer throws.
    void save (juce::MemoryBlock& block) const;
    // Throws what the reader throws, or std::invalid_argument naming a value the instance
    // cannot take; then nothing has changed.
    void load (const void* data, int size);

    // Reads one block; the reader's exceptions pass through.
    static kx::model::zorvaneplug::Plugin_state read_plugin_state (const void* data, int size);

private:
    // Throws std::invalid_argument naming the first value that no build ever saved and that
    // the parameters, the scene view or the renderer link cannot take.
    static void check_values (const kx::model::zorvaneplug::Plugin_state& state);

    // The numbers the parameters held when they wrote the last saved state, if that state's
    // parameter part equals this one's.
    std::optional<SourceParameters::Numbers>
    numbers_saved_with (const kx::model::zorvaneplug::Plugin_state& state) const;

    SceneState& scene;
    SourceParameters& parameters;

    // One load at a time. Recursive: a host may load again from inside the notification of
    // a parameter that a load assigns.
    std::recursive_mutex load_mutex;

    // Host threads save and load, at times at once.
    mutable std::mutex last_save_mutex;
    mutable std::optional<std::pair<kx::model::zorvaneplug::Plugin_state, SourceParameters::Numbers>> last_save;
};
