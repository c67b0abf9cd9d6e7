#pragma once

#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

// Echoes an instance's status texts to a stream (stderr), each on a line of its own, but no
// more than a few per tick: a renderer caught in an error loop sends far more than anyone can
// read, and every line written holds up the message thread. Once the tick is over, the texts
// left out are counted in one line, followed by the tick's last text, the one the status line
// shows.
class StatusEcho
{
public:
    static constexpr int lines_per_tick = 4;

    explicit StatusEcho (std::ostream& stream_to_use);
    ~StatusEcho();

    // Any thread.
    void write (const std::string& text);
    // At the end of each tick, on the message thread.
    void end_tick();

private:
    std::ostream& stream;
    std::mutex mutex;
    int written = 0;
    long long left_out = 0;
    std::optional<std::string> last;
};
