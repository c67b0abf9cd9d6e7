#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zorv::test
{
// Asks the message loop for a round trip every few milliseconds from a thread of its own, as
// a host's own messages do, and keeps the longest wait for an answer. A request still
// unanswered when the probe ends counts with the time it has waited so far.
class MessageLoopProbe
{
public:
    MessageLoopProbe()
    {
        thread = std::thread ([this] { ask_until_stopped(); });
    }

    ~MessageLoopProbe() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    std::chrono::milliseconds longest_wait() const { return std::chrono::milliseconds (longest_ms.load()); }
    int answers() const { return answered_count.load(); }

private:
    void ask_until_stopped()
    {
        using clock = std::chrono::steady_clock;
        while (! stopping)
        {
            auto answered = std::make_shared<std::atomic<bool>> (false);
            const auto asked = clock::now();
            juce::MessageManager::callAsync ([answered] { *answered = true; });
            while (! *answered && ! stopping)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (clock::now() - asked).count();
            longest_ms = std::max<long long> (longest_ms.load(), waited);
            if (*answered)
                ++answered_count;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    std::atomic<bool> stopping { false };
    std::atomic<long long> longest_ms { 0 };
    std::atomic<int> answered_count { 0 };
    std::thread thread;
};
} // namespace zorv::test
