#pragma once

#include "Support/TestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zorv::test
{
// Shows a component as a window of its own on the display while it lives.
class ScopedDesktopWindow
{
public:
    ScopedDesktopWindow (juce::Component& component_to_show, juce::Point<int> screen_position)
        : component (component_to_show)
    {
        component.setTopLeftPosition (screen_position);
        component.addToDesktop (0);
        component.setVisible (true);
        run_message_loop_until ([this] { return component.isShowing(); }, 2000);
    }

    ~ScopedDesktopWindow()
    {
        if (component.isOnDesktop())
            component.removeFromDesktop();
    }

    juce::ComponentPeer* peer() const { return component.getPeer(); }

private:
    juce::Component& component;

    JUCE_DECLARE_NON_COPYABLE (ScopedDesktopWindow)
};

// A left click at a point of `target`, delivered through its window as the platform would.
inline void click (juce::Component& target, juce::Point<int> local_position)
{
    auto* peer = target.getPeer();
    if (peer == nullptr)
        return;

    const auto position = peer->getComponent().getLocalPoint (&target, local_position).toFloat();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::ModifierKeys modifiers)
    {
        peer->handleMouseEvent (mouse,
                                position,
                                modifiers,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation,
                                ++time);
    };
    send (juce::ModifierKeys());
    send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    send (juce::ModifierKeys());
}

inline void click_centre (juce::Component& target)
{
    click (target, target.getLocalBounds().getCentre());
}

// Runs the message loop for a while, for events that should not happen.
inline void run_message_loop_for (int milliseconds)
{
    run_message_loop_until ([] { return false; }, milliseconds);
}
} // namespace zorv::test
