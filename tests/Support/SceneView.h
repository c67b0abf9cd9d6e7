#pragma once

#include "DSP/PluginProcessor.h"
#include "UI/Scene/SceneEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zorv::test
{
// The one place that knows how a processor hands out its scene handler.
inline Scene_editor_handler& scene_handler_of (ZorvanePlugAudioProcessor& processor)
{
    return processor.scene_state();
}

// A mouse event at a position of the view, as JUCE would deliver it.
inline juce::MouseEvent pointer_event (SceneEditor& view, juce::Point<float> position, bool button_down = false)
{
    const auto now = juce::Time::getCurrentTime();
    const auto modifiers =
        button_down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &view,
             &view,
             now,
             position,
             now,
             1,
             false };
}

// Drives one pointer (the mouse by default, or a touch with any index) through the view.
struct PointerDriver
{
    SceneEditor& view;
    SceneEditor::Pointer pointer {};

    void move (juce::Point<float> p) { view.pointer_moved (pointer_event (view, p), pointer); }
    void down (juce::Point<float> p) { view.pointer_down (pointer_event (view, p, true), pointer); }
    void drag (juce::Point<float> p) { view.pointer_dragged (pointer_event (view, p, true), pointer); }
    void up (juce::Point<float> p) { view.pointer_up (pointer_event (view, p), pointer); }
};

// A view camera fixed at once, with no animation.
inline void set_camera (SceneEditor& view, double rx, double ry, bool three_dee, double zoom)
{
    view.camera.rx.set_current_and_target (rx);
    view.camera.ry.set_current_and_target (ry);
    view.camera.three_dee.set_current_and_target (three_dee ? 1.0 : 0.0);
    view.three_dee_button.setToggleState (three_dee, juce::dontSendNotification);
    view.camera.zoom = zoom;
}

// Paints the view alone (no child buttons) into an image of its size.
inline juce::Image paint_view (SceneEditor& view)
{
    juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    juce::Graphics g (image);
    view.paint (g);
    return image;
}
} // namespace zorv::test
