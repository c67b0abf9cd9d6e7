#include "Network/StatusEcho.h"

#include "Network/LinkLog.h"

#include <string>
#include <utility>

StatusEcho::StatusEcho (std::ostream& stream_to_use) : stream (stream_to_use) {}

StatusEcho::~StatusEcho()
{
    end_tick();
}

void StatusEcho::write (const std::string& text)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (written >= lines_per_tick - 1)
        {
            if (last.has_value())
                ++left_out;
            last = text;
            return;
        }
        ++written;
    }
    kx::network::link_log::write_line (stream, text);
}

void StatusEcho::end_tick()
{
    long long count = 0;
    std::optional<std::string> last_text;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        written = 0;
        count = std::exchange (left_out, 0);
        last_text = std::exchange (last, std::nullopt);
    }
    if (count > 0)
        kx::network::link_log::write_line (stream, "(" + std::to_string (count) + " more not written)");
    if (last_text.has_value())
        kx::network::link_log::write_line (stream, *last_text);
}
