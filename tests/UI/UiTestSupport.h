#pragma once

#include "Support/TestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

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

// Runs the message loop until every message posted before the call has been delivered, so
// what handled events left for later (a text editor's focus loss, an async update) is done.
inline bool run_posted_messages (int timeout_ms = 2000)
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return run_message_loop_until ([delivered] { return *delivered; }, timeout_ms);
}
} // namespace zorv::test
