#include "UI/WarningAlerts.h"

#include <algorithm>

WarningAlerts::WarningAlerts() : windows (std::make_shared<Windows>()) {}

WarningAlerts::~WarningAlerts()
{
    // Nothing open and nothing on its way: no window to close, and no lock to wait for.
    if (windows->outstanding.load() == 0)
        return;

    // The wrappers delete their instances under the message manager's lock; a host that ends
    // one otherwise gets it taken here, so that the windows go while no message runs. Once the
    // framework has shut down no message runs any more, and there is no lock to take.
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->currentThreadHasLockedMessageManager())
    {
        windows->close_all();
        return;
    }

    const juce::MessageManagerLock lock;
    windows->close_all();
    // An alert still on its way finds nothing to show in once this goes.
    windows.reset();
}

void WarningAlerts::show (const juce::String& title, const juce::String& message)
{
    ++windows->outstanding;
    const auto posted = juce::MessageManager::callAsync (
        [weak = std::weak_ptr<Windows> (windows), title, message]
        {
            if (const auto alive = weak.lock())
                alive->show (title, message, weak);
        });
    if (! posted)
        --windows->outstanding;
}

void WarningAlerts::close_all()
{
    windows->close_all();
}

void WarningAlerts::Windows::show (const juce::String& title,
                                   const juce::String& message,
                                   const std::weak_ptr<Windows>& self)
{
    // Without a display (none set, or none that opens) any window the framework makes
    // crashes the host; its list of displays is empty then.
    if (juce::Desktop::getInstance().isHeadless())
    {
        --outstanding;
        return;
    }

    auto& look_and_feel = juce::LookAndFeel::getDefaultLookAndFeel();
    std::unique_ptr<juce::AlertWindow> alert (look_and_feel.createAlertWindow (
        title, message, TRANS ("OK"), {}, {}, juce::MessageBoxIconType::WarningIcon, 1, nullptr));
    auto* shown = alert.get();
    open.push_back (std::move (alert));

    // The button ends the modal state; the alert is deleted then, unless it is gone already.
    shown->enterModalState (true,
                            juce::ModalCallbackFunction::create (
                                [self, shown] (int)
                                {
                                    if (const auto alive = self.lock())
                                        alive->close (shown);
                                }),
                            false);
}

void WarningAlerts::Windows::close (juce::AlertWindow* alert)
{
    const auto found =
        std::find_if (open.begin(), open.end(), [alert] (const auto& window) { return window.get() == alert; });
    if (found == open.end())
        return;
    const auto closing = std::move (*found);
    open.erase (found);
    --outstanding;
}

void WarningAlerts::Windows::close_all()
{
    // Deleted outside the list: a window's deletion may call back into it.
    auto closing = std::move (open);
    open.clear();
    outstanding -= static_cast<int> (closing.size());
    closing.clear();
}
