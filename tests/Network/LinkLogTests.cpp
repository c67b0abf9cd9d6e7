#include "Network/LinkLog.h"
#include "Support/HostileTexts.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zorv::test
{
class LinkLogLines : public testing::TestWithParam<HostileText>
{
};

// Lines quote renderer texts and host addresses: they go out as well-formed UTF-8, to the
// standard streams and to the project's log alike.
TEST_P (LinkLogLines, GoOutAsWellFormedUtf8)
{
    const auto& c = GetParam();

    std::ostringstream stream;
    kx::network::link_log::write_line (stream, "status: " + c.bytes);
    EXPECT_EQ (stream.str(), "status: " + c.shown + "\n");

    const LogCapture log;
    kx::network::link_log::log ("library: " + c.bytes);
    EXPECT_EQ (log.messages(), std::vector<std::string> { "library: " + c.shown });
}

// A renderer's text may hold line breaks and terminal sequences: it still goes out as one line,
// with them escaped, to the standard streams and to the project's log alike.
TEST (LinkLogLine, KeepsATextOfSeveralLinesOnOne)
{
    const std::string text = "three\nlines\r\nand \x1b[2J, a cleared screen";
    const std::string line = "three\\nlines\\r\\nand \\u001b[2J, a cleared screen";

    std::ostringstream stream;
    kx::network::link_log::write_line (stream, text);
    EXPECT_EQ (stream.str(), line + "\n");

    const LogCapture log;
    kx::network::link_log::log (text);
    EXPECT_EQ (log.messages(), std::vector<std::string> { line });
}

INSTANTIATE_TEST_SUITE_P (Texts,
                          LinkLogLines,
                          testing::ValuesIn (hostile_texts()),
                          [] (const testing::TestParamInfo<HostileText>& param_info)
                          { return std::string (param_info.param.name); });
} // namespace zorv::test
