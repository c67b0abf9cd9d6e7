#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zorv::test
{
// Polls a condition, such as what the renderer has received, until it holds or the time is
// up. Hosted instances tick on the plug-in's own message thread, so the host only waits.
inline bool wait_until (const std::function<bool()>& condition, int timeout_ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeout_ms);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
} // namespace zorv::test
