#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zorv::test
{
// Points HOME at a fresh temporary folder and drops XDG_CONFIG_HOME, so that no
// test reads or writes the real user's settings, logs or crash folder.
void isolate_home_folder();

// Pumps the message loop until the condition holds or the time runs out.
bool run_message_loop_until (const std::function<bool()>& condition, int timeout_ms);

// Runs the work on a thread of its own while this thread pumps the message loop: a renderer
// peer's sends can fill the socket, which the plug-in empties only on the message loop.
// Returns the work's result, false when it has not finished in time (it is waited for all
// the same, so it must end by itself).
bool run_message_loop_during (const std::function<bool()>& work, int timeout_ms);

// Collects everything written to JUCE's logger while it exists, assertion
// failures included (the build logs them instead of stopping).
class LogCapture : private juce::Logger
{
public:
    LogCapture();
    ~LogCapture() override;

    std::vector<std::string> messages() const;
    int count_containing (const std::string& text) const;
    int assertion_failures() const { return count_containing ("JUCE Assertion failure"); }

private:
    void logMessage (const juce::String& message) override;

    juce::Logger* previous_logger = nullptr;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};
} // namespace zorv::test
