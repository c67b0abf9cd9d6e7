#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zorv::test
{
// The hosted plug-in runs its own message thread, so the host only has to wait.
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
