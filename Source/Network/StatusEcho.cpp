/*
 * Writes status texts straight through until lines_written_at_once have gone out in a tick, then
 * holds the rest as the first, the last and a count. end_tick flushes that summary and opens the
 * next tick.
 */
#include "Network/StatusEcho.h"

#include "Network/LinkLog.h"

#include <string>
#include <utility>
#include <vector>

StatusEcho::StatusEcho (std::ostream& stream_to_use) : stream (stream_to_use) {}

StatusEcho::~StatusEcho()
{
    end_tick();
}

void StatusEcho::write (const std::string& text)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // With lines_per_tick 4, a tick's first two texts are written at once and every later one
        // is held.
        if (written >= lines_written_at_once)
        {
            if (++held == 1)
                first_held = text;
            last_held = text;
            return;
        }
        ++written;
    }
    // The lock covers only the counting, so a slow stream never holds up other writers.
    kx::network::link_log::write_line (stream, text);
}

void StatusEcho::end_tick()
{
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        written = 0;
        // Example: three held texts end the tick with "(2 more not written)" and then the third
        // text.
        const auto count = std::exchange (held, 0);
        auto first = std::exchange (first_held, std::nullopt);
        auto last = std::exchange (last_held, std::nullopt);
        // Two lines are left: two texts fit, more are counted.
        if (count == 2)
            lines.push_back (std::move (*first));
        else if (count > 2)
            lines.push_back ("(" + std::to_string (count - 1) + " more not written)");
        if (count > 0)
            lines.push_back (std::move (*last));
    }
    for (const auto& line : lines)
        kx::network::link_log::write_line (stream, line);
}
