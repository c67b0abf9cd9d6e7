#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

// The warning alerts of one instance, as windows of its own. An alert left to the framework
// outlived its instance: the framework deleted it when the last instance of the library went,
// on the thread that ended that instance (a host's), while the plug-in's own message thread
// could still paint it. These go with their owner (or earlier, with the editor) instead.
class WarningAlerts
{
public:
    WarningAlerts();
    // Closes what is open or on its way; see close_all.
    ~WarningAlerts();

    // Callable from any thread: the alert appears on the message thread, unless its owner or
    // close_all has ended it by then. Nothing appears where there is no display.
    void show (const juce::String& title, const juce::String& message);

    // Closes every alert open now. Only on the message thread, or with its lock held.
    void close_all();

    // Alerts open, or asked for and not yet shown (any thread).
    int outstanding() const noexcept { return windows->outstanding.load(); }

private:
    // What an alert on its way reaches through a weak pointer: gone with the owner.
    struct Windows
    {
        // Touched on the message thread (or under its lock) only.
        std::vector<std::unique_ptr<juce::AlertWindow>> open;
        // Asked for and not shown, plus open: none means no alert exists or will.
        std::atomic<int> outstanding { 0 };

        void show (const juce::String& title, const juce::String& message, const std::weak_ptr<Windows>& self);
        void close (juce::AlertWindow* alert);
        void close_all();
    };

    std::shared_ptr<Windows> windows;

    JUCE_DECLARE_NON_COPYABLE (WarningAlerts)
};
