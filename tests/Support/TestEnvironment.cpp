/*
 * Gives the tests their process-wide setup and waiting helpers. isolate_home_folder points HOME at
 * a fresh folder. run_message_loop_during is built on run_message_loop_until: it waits on a flag
 * that a worker thread sets. LogCapture makes itself JUCE's current logger when built and puts
 * back the previous logger when destroyed, so nested captures must end in reverse order. Its lines
 * sit behind a mutex because messages may be logged from any thread while a test reads them.
 */
#include "Support/TestEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zorv::test
{
void isolate_home_folder()
{
    // mkdtemp overwrites the six X's in place, so the template must be a writable array; setenv
    // copies the resulting name, so it may go when the function returns.
    char folder_template[] = "/tmp/zorv-test-home-XXXXXX";
    const char* folder = ::mkdtemp (folder_template);
    if (folder == nullptr)
        throw std::runtime_error ("cannot create a temporary home folder");

    ::setenv ("HOME", folder, 1);
    ::unsetenv ("XDG_CONFIG_HOME");
}

bool run_message_loop_until (const std::function<bool()>& condition, int timeout_ms)
{
    // Deadline on the millisecond counter: a counter of 1000 and a timeout of 2000 give 3000.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeout_ms);
    while (! condition())
    {
        // The condition is tested once more at the deadline, so one that came true during the last
        // dispatch still counts as success.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return condition();
        // Dispatches messages for at most 5 ms before the condition is tested again.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

bool run_message_loop_during (const std::function<bool()>& work, int timeout_ms)
{
    std::atomic<bool> done { false };
    bool result = false;
    // The worker holds done and result by reference; join below keeps both alive until it ends,
    // and result is read only after join.
    std::thread worker (
        [&]
        {
            result = work();
            done = true;
        });
    const auto finished = run_message_loop_until ([&] { return done.load(); }, timeout_ms);
    worker.join();
    // A timeout gives false even if the work later succeeds.
    return finished && result;
}

LogCapture::LogCapture() : previous_logger (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

LogCapture::~LogCapture()
{
    juce::Logger::setCurrentLogger (previous_logger);
}

std::vector<std::string> LogCapture::messages() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return lines;
}

int LogCapture::count_containing (const std::string& text) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    int count = 0;
    for (const auto& line : lines)
        if (line.find (text) != std::string::npos)
            ++count;
    return count;
}

void LogCapture::logMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (mutex);
    lines.push_back (message.toStdString());
}
} // namespace zorv::test
