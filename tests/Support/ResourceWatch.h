#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace zorv::test
{
// One "VmRSS:"-style line of /proc/self/status, in bytes.
inline std::size_t process_memory (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (field) + ":";
    while (std::getline (status, line))
        if (line.compare (0, prefix.size(), prefix) == 0)
            return std::stoul (line.substr (prefix.size())) * 1024;
    return 0;
}

// What a piece of work takes of this process: its wall time, and how far the resident memory
// rose at its peak above the level at the start (the kernel's high-water mark, reset at the
// start). A watchdog ends the process when the work runs three times past a ceiling, so that
// a regression fails at once instead of hanging the test or exhausting the machine's memory.
class ResourceWatch
{
public:
    ResourceWatch (std::chrono::milliseconds time_ceiling, std::size_t memory_ceiling)
    {
        // "5" resets the high-water mark to the present resident size.
        std::ofstream ("/proc/self/clear_refs") << "5";
        start_memory = process_memory ("VmRSS");
        watchdog = std::thread (
            [this, time_ceiling, memory_ceiling]
            {
                while (! stopped.load())
                {
                    const auto over_time = std::chrono::steady_clock::now() - start > 3 * time_ceiling;
                    const auto over_memory = process_memory ("VmRSS") > start_memory + 3 * memory_ceiling;
                    if (over_time || over_memory)
                    {
                        std::fprintf (
                            stderr, "The watched work ran far past its %s ceiling\n", over_time ? "time" : "memory");
                        std::abort();
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                }
            });
    }

    ~ResourceWatch() { stop(); }

    void stop()
    {
        if (stopped.exchange (true))
            return;
        elapsed = std::chrono::steady_clock::now() - start;
        const auto peak = process_memory ("VmHWM");
        growth = peak > start_memory ? peak - start_memory : 0;
        watchdog.join();
    }

    double seconds() const { return std::chrono::duration<double> (elapsed).count(); }
    std::size_t peak_growth() const { return growth; }

    ResourceWatch (const ResourceWatch&) = delete;
    ResourceWatch& operator= (const ResourceWatch&) = delete;

private:
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::size_t start_memory = 0;
    std::atomic<bool> stopped { false };
    std::chrono::steady_clock::duration elapsed {};
    std::size_t growth = 0;
    std::thread watchdog;
};

// The ceilings of one start, in the tables of settings files.
struct StartCeiling
{
    std::chrono::milliseconds time;
    std::size_t memory;
};

constexpr std::size_t megabytes (std::size_t count)
{
    return count << 20;
}

// Does the work and expects it within the ceilings; what it took goes into the test's record
// (start_ms, peak_growth_kb).
template <typename Work>
auto within (const StartCeiling& ceiling, Work&& work)
{
    ResourceWatch watch (ceiling.time, ceiling.memory);
    auto result = work();
    watch.stop();
    testing::Test::RecordProperty ("start_ms", static_cast<int> (watch.seconds() * 1000));
    testing::Test::RecordProperty ("peak_growth_kb", static_cast<int> (watch.peak_growth() >> 10));
    EXPECT_LE (watch.seconds(), std::chrono::duration<double> (ceiling.time).count());
    EXPECT_LE (watch.peak_growth(), ceiling.memory);
    return result;
}
} // namespace zorv::test
