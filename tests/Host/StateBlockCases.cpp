#include "StateBlockCases.h"

#include "PluginLogs.h"
#include "Support/HostileTexts.h"
#include "Support/ThriftBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorv::test
{
namespace
{
using kx::model::zorvaneplug::Plugin_state;

constexpr auto not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<double>::infinity();
const juce::String failed_load = "Failed to load Plugin State";

Bytes first_bytes (const Bytes& block, std::size_t count)
{
    return Bytes (block.begin(), block.begin() + static_cast<std::ptrdiff_t> (std::min (count, block.size())));
}

// The valid block with one value changed.
std::function<Bytes (const Bytes&)> changed (std::function<void (Plugin_state&)> change)
{
    return [change] (const Bytes& valid)
    {
        auto state = read_block (valid);
        if (! state)
            return Bytes();
        change (*state);
        return to_bytes (*state);
    };
}

std::function<Bytes (const Bytes&)> literal (Bytes bytes)
{
    return [bytes] (const Bytes&) { return bytes; };
}
} // namespace

std::vector<HostileBlock> hostile_blocks()
{
    return {
        { "empty", literal ({}), "" },
        { "allOnes", literal (Bytes (64, 0xff)), "invalid TType" },
        { "structHeaderAlone", literal ({ 0x0c, 0x00, 0x01 }), "No more data to read." },
        { "firstTenBytes", [] (const Bytes& valid) { return first_bytes (valid, 10); }, "No more data to read." },
        { "cutInTheMiddle",
          [] (const Bytes& valid) { return first_bytes (valid, valid.size() / 2); },
          "No more data to read." },
        // A record of defaults, whose source has no channel.
        { "stopByteAlone", literal ({ 0x00 }), "source.channel is -1, outside 0 to 255" },
        { "channel256",
          changed ([] (Plugin_state& s) { s.source.channel = 256; }),
          "source.channel is 256, outside 0 to 255" },
        { "channelNone",
          changed ([] (Plugin_state& s) { s.source.channel = -1; }),
          "source.channel is -1, outside 0 to 255" },
        { "xNaN",
          changed ([] (Plugin_state& s) { s.source.position.x = not_a_number; }),
          "source.position.x is nan, not a finite number" },
        { "heightInfinite",
          changed ([] (Plugin_state& s) { s.source.position.y = infinity; }),
          "source.position.y is inf, not a finite number" },
        { "volumeAttenuationNaN",
          changed ([] (Plugin_state& s) { s.source.volume_attenuation = not_a_number; }),
          "source.volume_attenuation is nan, not a finite number" },
        { "presenceAttenuationNaN",
          changed ([] (Plugin_state& s) { s.source.presence_attenuation = not_a_number; }),
          "source.presence_attenuation is nan, not a finite number" },
        { "volumeAttenuationAbove",
          changed ([] (Plugin_state& s) { s.source.volume_attenuation = 6.0; }),
          "source.volume_attenuation is 6, outside 0 to 5" },
        { "gainHuge",
          changed ([] (Plugin_state& s) { s.source.gain = 1.0e300; }),
          "source.gain is 1e+300, outside 0 to 1" },
        { "lfeNegative",
          changed ([] (Plugin_state& s) { s.source.lfe = -0.5; }),
          "source.lfe is -0.5, outside 0 to 4" },
        { "blueNaN",
          changed ([] (Plugin_state& s) { s.source.colour.blue = not_a_number; }),
          "source.colour.blue is nan, not a finite number" },
        { "directOutputAbove",
          changed ([] (Plugin_state& s) { s.source.direct_output_channel = 129; }),
          "source.direct_output_channel is 129, outside -1 to 128" },
        { "portZero",
          changed ([] (Plugin_state& s) { s.end_point.port = 0; }),
          "end_point.port is 0, outside 1 to 65535" },
    };
}

HostileBlock hostile_block (const std::string& name)
{
    for (auto& block : hostile_blocks())
        if (block.name == name)
            return block;
    ADD_FAILURE() << "no hostile block named " << name;
    return { "none", literal ({}), "" };
}

std::optional<Plugin_state> read_block (const Bytes& block)
{
    auto buffer =
        std::make_shared<apache::thrift::transport::TMemoryBuffer> (const_cast<std::uint8_t*> (block.data()),
                                                                    static_cast<std::uint32_t> (block.size()),
                                                                    apache::thrift::transport::TMemoryBuffer::OBSERVE);
    // No longer strings than the plug-in reads, so a damaged length allocates nothing here.
    const auto limit = std::max<std::int32_t> (1 << 20, static_cast<std::int32_t> (block.size()));
    apache::thrift::protocol::TBinaryProtocol protocol (buffer, limit, limit, false, true);
    Plugin_state state;
    try
    {
        state.read (&protocol);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
    return state;
}

std::vector<float> parameter_values (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    const auto& parameters = instance.getParameters();
    for (int i = 0; i < std::min (12, parameters.size()); ++i)
        values.push_back (parameters[i]->getValue());
    return values;
}

void expect_parameters_finite_and_in_range (juce::AudioPluginInstance& instance)
{
    const auto& parameters = instance.getParameters();
    ASSERT_GE (parameters.size(), 12);
    for (int i = 0; i < 12; ++i)
    {
        auto& parameter = *parameters[i];
        const auto value = parameter.getValue();
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter.getName (64) << " " << value;
        const auto text = parameter.getCurrentValueAsText().toLowerCase();
        EXPECT_FALSE (text.contains ("nan") || (text.contains ("inf") && text != "-inf db"))
            << parameter.getName (64) << " shows " << text;
    }
}

void expect_each_hostile_block_refused (const HostedPluginFile& plugin,
                                        juce::AudioPluginInstance& instance,
                                        const std::function<void()>& after_each)
{
    const auto valid = plugin.save_block (instance);
    ASSERT_TRUE (read_block (valid).has_value());
    const auto values = parameter_values (instance);
    const PluginLogs logs;

    for (const auto& hostile : hostile_blocks())
    {
        SCOPED_TRACE (hostile.name);
        const auto failures = logs.count (failed_load);
        const auto lines = logs.count (failed_load + ": " + hostile.reason);

        plugin.load_block (instance, hostile.make (valid));
        after_each();

        const auto expected = hostile.reason.empty() ? 0 : 1;
        EXPECT_EQ (logs.count (failed_load), failures + expected);
        EXPECT_EQ (logs.count (failed_load + ": " + hostile.reason), lines + expected);
        EXPECT_EQ (plugin.save_block (instance), valid);
        EXPECT_EQ (parameter_values (instance), values);
        expect_parameters_finite_and_in_range (instance);
    }
}

void expect_each_odd_text_loaded (const HostedPluginFile& plugin,
                                  juce::AudioPluginInstance& instance,
                                  const std::function<void()>& after_each)
{
    const auto valid = plugin.save_block (instance);
    const auto valid_state = read_block (valid);
    ASSERT_TRUE (valid_state.has_value());
    const PluginLogs logs;
    const auto failures = logs.count (failed_load);

    // Every text of the table in each field that holds text from a block. None of them is a
    // host name, so the renderer address fails in the resolver without a query.
    const std::function<std::string&(Plugin_state&)> fields[] = {
        [] (Plugin_state& s) -> std::string& { return s.source.name; },
        [] (Plugin_state& s) -> std::string& { return s.filter; },
        [] (Plugin_state& s) -> std::string& { return s.end_point.host; },
    };
    const auto text_of = [] (const std::string& field) { return field.substr (0, field.find ('\0')); };
    for (const auto& field : fields)
    {
        for (const auto& text : hostile_texts())
        {
            SCOPED_TRACE (text.name);
            auto state = *valid_state;
            field (state) = text.bytes;
            plugin.load_block (instance, to_bytes (state));
            after_each();

            const auto loaded = read_block (plugin.save_block (instance));
            ASSERT_TRUE (loaded.has_value());
            EXPECT_EQ (loaded->filter, state.filter);
            EXPECT_EQ (loaded->end_point, state.end_point);
            // The name field holds 128 bytes.
            EXPECT_EQ (text_of (loaded->source.name), text_of (state.source.name.substr (0, 128)));
            expect_parameters_finite_and_in_range (instance);
        }
    }
    EXPECT_EQ (logs.count (failed_load), failures);

    plugin.load_block (instance, valid);
    after_each();
    EXPECT_EQ (read_block (plugin.save_block (instance)), valid_state);
}
} // namespace zorv::test
