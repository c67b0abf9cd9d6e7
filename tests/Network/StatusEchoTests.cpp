// Status texts echoed to a stream: a few per tick as they come, then a count of those left
// out and the tick's last text, the one the status line shows.
#include "Network/StatusEcho.h"

#include <gtest/gtest.h>

#include <sstream>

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
    testing::Values (
        EchoCase { "none", 0, "" },
        EchoCase { "one", 1, "text 1\n" },
        EchoCase { "as_many_as_a_tick_writes", 4, "text 1\ntext 2\ntext 3\ntext 4\n" },
        EchoCase { "one_more", 5, "text 1\ntext 2\ntext 3\n(1 more not written)\ntext 5\n" },
        EchoCase { "thousands", 10000, "text 1\ntext 2\ntext 3\n(9996 more not written)\ntext 10000\n" }),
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
    EXPECT_EQ (stream.str(), "text 1\ntext 2\ntext 3\n(2 more not written)\ntext 6\n");
}
