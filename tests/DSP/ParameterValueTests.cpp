// A host may hand a parameter a value that is not a number (a damaged automation lane or
// preset file; VST2 program files carry raw values). The parameter keeps its value: no tick,
// diff, text or log sees the value, and one line in the log says that it happened.

#include "Support/ParameterIds.h"
#include "Support/TestEnvironment.h"
#include "Support/TestableProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using zorv::test::TestableProcessor;

constexpr auto not_a_number = std::numeric_limits<float>::quiet_NaN();

// How a host's value reaches a parameter: the format wrappers call these. The first two hand
// in a 0..1 value, typed text one in the parameter's own units.
struct HostCall
{
    const char* name;
    std::function<void (juce::AudioProcessorParameter&, float)> hand_in;
    int lines_logged_for_not_a_number;
};

// The framework reads the text "nan" as a number; the parameters read it as their value.
const HostCall host_calls[] = {
    { "SetValueNotifyingHost", [] (juce::AudioProcessorParameter& p, float v) { p.setValueNotifyingHost (v); }, 1 },
    { "SetValue", [] (juce::AudioProcessorParameter& p, float v) { p.setValue (v); }, 1 },
    { "TypedText",
      [] (juce::AudioProcessorParameter& p, float v)
      { p.setValueNotifyingHost (p.getValueForText (juce::String (v))); },
      0 },
};
const HostCall* const normalised_calls[] = { &host_calls[0], &host_calls[1] };

bool is_polar (const std::string& id)
{
    return id == "azimuth" || id == "elevation" || id == "radius";
}

std::vector<float> normalised_values (TestableProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

class NotANumber : public testing::TestWithParam<std::tuple<const char*, HostCall>>
{
};

TEST_P (NotANumber, NeverEntersAParameterAndIsLoggedOnce)
{
    const std::string id = std::get<0> (GetParam());
    const auto& call = std::get<1> (GetParam());

    TestableProcessor processor;
    processor.link.on_connected();
    // In the mode in which the parameter places the source, at a value off its default.
    processor.set_value ("use_automatic_height", 0.0f);
    processor.set_value ("use_polar_coordinates", is_polar (id) ? 1.0f : 0.0f);
    auto& parameter = *processor.get_parameters().getParameter (id);
    if (! parameter.isBoolean())
        parameter.setValueNotifyingHost (0.25f);
    processor.network_tick();

    const zorv::test::LogCapture log;
    const auto values = normalised_values (processor);
    const auto source = processor.copy_plugin_state().source;
    const auto text = parameter.getCurrentValueAsText();

    for (int repeat = 0; repeat < 3; ++repeat)
    {
        call.hand_in (parameter, not_a_number);
        for (int tick = 0; tick < 3; ++tick)
            processor.network_tick();
    }

    EXPECT_EQ (normalised_values (processor), values);
    EXPECT_TRUE (processor.parameters_not_finite_or_outside_their_range().empty());
    EXPECT_EQ (processor.copy_plugin_state().source, source);
    EXPECT_EQ (parameter.getText (not_a_number, 64), text);
    EXPECT_EQ (log.count_containing ("not a number"), call.lines_logged_for_not_a_number);
    EXPECT_EQ (log.assertion_failures(), 0);
}

INSTANTIATE_TEST_SUITE_P (ParametersAndCalls,
                          NotANumber,
                          testing::Combine (testing::ValuesIn (zorv::test::all_parameter_ids),
                                            testing::ValuesIn (host_calls)),
                          [] (const testing::TestParamInfo<std::tuple<const char*, HostCall>>& info)
                          { return std::string (std::get<1> (info.param).name) + "_" + std::get<0> (info.param); });

// Values outside 0 to 1 are limited, the switches' too: a host reads back what it may set,
// and the log stays free of the range conversion's assertions. Both ways a wrapper hands a
// value in.
TEST (HostValues, OutsideTheNormalisedRangeAreLimited)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, float>> limits { { 2.0f, 1.0f }, { -1.0f, 0.0f },     { infinity, 1.0f },
                                                        { 5.0f, 1.0f }, { -3.0f, 0.0f },     { -infinity, 0.0f },
                                                        { 1.0f, 1.0f }, { 1.0000001f, 1.0f } };
    TestableProcessor processor;
    const zorv::test::LogCapture log;
    for (auto* parameter : processor.getParameters())
    {
        for (const auto* call : normalised_calls)
        {
            for (const auto& [value, limited] : limits)
            {
                // From the other end of the range, so that the limit is seen to move it.
                parameter->setValue (1.0f - limited);
                call->hand_in (*parameter, value);
                EXPECT_EQ (parameter->getValue(), limited)
                    << parameter->getName (64) << " " << call->name << " " << value;
            }
        }
    }
    EXPECT_EQ (log.assertion_failures(), 0);
}
} // namespace
