#pragma once

#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

// Echoes an instance's status texts to a stream (stderr), each on a line of its own, but no
// more than lines_per_tick lines per tick: a renderer caught in an error loop sends far more
// than anyone can read, and every line written holds up the message thread. A tick's texts
// are written as they come while its lines allow; when more come, the tick ends with a count
// of those left out and its last text, the one the status line shows.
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
    // Written at once; the tick's last two lines wait for its end.
    static constexpr int lines_written_at_once = lines_per_tick - 2;

    std::ostream& stream;
    std::mutex mutex;
    int written = 0;
    // The texts that came once the lines written at once were used up: the first of them
    // and the last, and how many there were.
    long long held = 0;
    std::optional<std::string> first_held;
    std::optional<std::string> last_held;
};
