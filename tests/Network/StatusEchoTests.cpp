// Status texts echoed to a stream: at most lines_per_tick lines per tick, every text while the
// tick's lines allow, else its first texts, a count of those left out and the tick's last
// text, the one the status line shows.
#include "Model/ExternalText.h"
#include "Network/StatusEcho.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
struct EchoCase
{
    const char* name;
    int texts;
    std::string expected;
};

void PrintTo (const EchoCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class StatusEchoTest : public testing::TestWithParam<EchoCase>
{
};

std::vector<std::string> lines_of (const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream (text);
    for (std::string line; std::getline (stream, line);)
        lines.push_back (line);
    return lines;
}
} // namespace

TEST_P (StatusEchoTest, WritesAFewLinesPerTickAndTheLast)
{
    std::ostringstream stream;
    {
        StatusEcho echo (stream);
        for (int round = 0; round < 2; ++round)
        {
            for (int i = 1; i <= GetParam().texts; ++i)
                echo.write ("text " + std::to_string (i));
            echo.end_tick();
        }
    }
    EXPECT_EQ (stream.str(), GetParam().expected + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (
    Counts,
    StatusEchoTest,
    testing::Values (EchoCase { "none", 0, "" },
                     EchoCase { "one", 1, "text 1\n" },
                     EchoCase { "one_held", 3, "text 1\ntext 2\ntext 3\n" },
                     EchoCase {
                         "as_many_as_a_tick_writes", StatusEcho::lines_per_tick, "text 1\ntext 2\ntext 3\ntext 4\n" },
                     EchoCase { "one_more", 5, "text 1\ntext 2\n(2 more not written)\ntext 5\n" },
                     EchoCase { "thousands", 10000, "text 1\ntext 2\n(9997 more not written)\ntext 10000\n" }),
    [] (const testing::TestParamInfo<EchoCase>& param_info) { return std::string (param_info.param.name); });

// A text reported between ticks, on the connect thread, is written by the next tick at the
// latest, and by the echo's end.
TEST (StatusEcho, AHeldTextIsWrittenWhenTheEchoEnds)
{
    std::ostringstream stream;
    {
        StatusEcho echo (stream);
        for (int i = 1; i <= 6; ++i)
            echo.write ("text " + std::to_string (i));
    }
    EXPECT_EQ (stream.str(), "text 1\ntext 2\n(3 more not written)\ntext 6\n");
}

// The costliest input for the bound: several threads report long texts of nothing but line
// breaks and terminal controls, as fast as they can, while ticks go by. However the reports
// fall between the ticks, no tick adds more than its lines, and each is one line of at most
// a line's length.
TEST (StatusEcho, KeepsToItsLinesPerTickAndALineEachUnderReportsFromSeveralThreads)
{
    std::string controls;
    while (controls.size() < 8 * 1024)
        controls += "\n\r\x1b[2J\xc2\x9b";

    std::ostringstream stream;
    int ticks = 0;
    std::atomic<long long> reports { 0 };
    {
        StatusEcho echo (stream);
        std::atomic<bool> stop { false };
        std::vector<std::thread> reporters;
        for (int thread = 0; thread < 4; ++thread)
            reporters.emplace_back (
                [&, thread]
                {
                    for (int i = 0; ! stop; ++i, ++reports)
                        echo.write (std::to_string (thread) + "." + std::to_string (i) + controls);
                });
        while (reports < 5000)
        {
            echo.end_tick();
            ++ticks;
            std::this_thread::yield();
        }
        stop = true;
        for (auto& reporter : reporters)
            reporter.join();
    } // the echo's end is one more tick

    const auto lines = lines_of (stream.str());
    EXPECT_GT (lines.size(), 0u);
    EXPECT_LE (lines.size(), static_cast<std::size_t> (StatusEcho::lines_per_tick * (ticks + 1)));
    for (const auto& line : lines)
    {
        EXPECT_LE (line.size(), kx::model::external_text::max_line_length);
        EXPECT_EQ (line.find_first_of ("\r\x1b\x7f"), std::string::npos);
        EXPECT_EQ (line.find ("\xc2\x9b"), std::string::npos);
    }
}
