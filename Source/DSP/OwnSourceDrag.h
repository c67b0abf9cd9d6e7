#pragma once

#include "DSP/ParameterGesture.h"
#include "DSP/SceneState.h"
#include "DSP/SourceParameters.h"

#include <optional>

// A drag of the own source, from this instance's scene view or relayed by the renderer
// from another instance's: one host change gesture over the position parameters, which
// follow the dragged position so that the host records it as automation.
class OwnSourceDrag : public kx::model::zorvane::SceneEditorServiceIf
{
public:
    OwnSourceDrag (SceneState& scene, SourceParameters& parameters);

    void drag_begin (int32_t channel) override;
    void source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position) override;
    void drag_end (int32_t channel) override;

    bool is_dragging() const noexcept { return gesture.has_value(); }

private:
    SceneState& scene;
    SourceParameters& parameters;
    // Open while a drag lasts; repeated begins and ends in the same state do nothing.
    std::optional<ParameterGesture> gesture;
};
