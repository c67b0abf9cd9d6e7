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

    // The drag of this instance's scene view.
    void drag_begin (int32_t channel) override;
    void source_dragged (int32_t channel, const kx::model::zorvane::Position& new_position) override;
    void drag_end (int32_t channel) override;

    // The drag that the renderer relays.
    void renderer_drag_begin (int32_t channel);
    void renderer_drag_end (int32_t channel);

    bool is_dragging() const noexcept { return gesture.has_value(); }

private:
    void begin (int32_t channel, bool& held_by);
    void end (int32_t channel, bool& held_by);

    SceneState& scene;
    SourceParameters& parameters;
    // Open while either drag lasts, so that the end of one never closes the gesture under
    // the other; repeated begins and ends of one drag do nothing.
    std::optional<ParameterGesture> gesture;
    bool held_by_view = false;
    bool held_by_renderer = false;
};
