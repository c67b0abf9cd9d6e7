/*
 * Builds damaged plug-in state blocks and checks that a hosted plug-in refuses them, or loads odd
 * texts, without harm. Each HostileBlock pairs a name, a maker that derives bytes from the
 * plug-in's valid saved block, and the reason the log must show; an empty reason means no failure
 * line may appear. hostile_blocks covers truncated, garbage and out-of-range records;
 * hostile_vst3_trailers adds wrapper trailers with lying sizes or trees. The expect functions load
 * each case, run the caller's after_each, then compare log counts, the re-saved block and the
 * parameters with their values before.
 */
#include "StateBlockCases.h"

#include "PluginLogs.h"
#include "Support/HostileTexts.h"
#include "Support/ThriftBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

namespace zorv::test
{
namespace
{
using kx::model::zorvaneplug::Plugin_state;

constexpr auto not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<double>::infinity();
// The prefix of every failed-load log line; the specific reason follows after ": ".
const juce::String failed_load = "Failed to load Plugin State";

Bytes first_bytes (const Bytes& block, std::size_t count)
{
    // The count is clamped to the block's size, so asking for more bytes than exist gives the
    // whole block.
    return Bytes (block.begin(), block.begin() + static_cast<std::ptrdiff_t> (std::min (count, block.size())));
}

// The valid block with one value changed.
std::function<Bytes (const Bytes&)> changed (std::function<void (Plugin_state&)> change)
{
    // If the valid block does not parse, the maker returns an empty block, which then tests the
    // same thing as the "empty" case.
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
    // Ignores the valid block: these bytes are the same whatever the plug-in saved.
    return [bytes] (const Bytes&) { return bytes; };
}

// The VST3 wrapper appends its private data to the plug-in's block: a 64-bit zero, a tree, the
// tree's size (64 bits, little-endian) and this name, which ends the block.
const std::string private_data_name = "JUCEPrivateData";
// The 64-bit zero, the 64-bit size field and the 15 characters of the name: 31 bytes around the
// tree.
constexpr std::size_t trailer_frame = 8 + 8 + 15;

void append_le64 (Bytes& bytes, std::uint64_t value)
{
    // Lowest byte first; for example 29 is written as 29 followed by seven zeros.
    for (int i = 0; i < 8; ++i)
        bytes.push_back (static_cast<std::uint8_t> (value >> (8 * i)));
}

// The plug-in's own block out of a VST3 block, followed by a trailer with the given tree and
// size field (by default the tree's own size).
Bytes with_trailer (const Bytes& valid, const Bytes& tree, std::optional<std::uint64_t> size = std::nullopt)
{
    // Parsing and re-serialising keeps only the record itself, so any trailer already on a VST3
    // valid block is dropped before the new one is added.
    const auto state = read_block (valid);
    if (! state)
        return {};
    auto block = to_bytes (*state);
    append_le64 (block, 0);
    block.insert (block.end(), tree.begin(), tree.end());
    // By default the size field is the tree's own length, 29 bytes for bypass_tree.
    append_le64 (block, size.value_or (tree.size()));
    block.insert (block.end(), private_data_name.begin(), private_data_name.end());
    return block;
}

// The tree as the wrapper writes it: its name, one property "Bypass" (false), no children.
const Bytes bypass_tree { 'J', 'U',  'C',  'E', 'P', 'r', 'i', 'v', 'a', 't', 'e',  'D',  'a', 't', 'a',
                          0,   0x01, 0x01, 'B', 'y', 'p', 'a', 's', 's', 0,   0x01, 0x01, 3,   0 };

std::function<Bytes (const Bytes&)> trailer_sized (std::uint64_t size)
{
    // The tree stays the one the wrapper writes; only the size field lies.
    return [size] (const Bytes& valid) { return with_trailer (valid, bypass_tree, size); };
}

// A tree the wrapper never writes, whose reader would trust what it holds.
std::function<Bytes (const Bytes&)> trailer_tree (Bytes tree)
{
    // The size field matches the tree; only the tree's contents lie.
    return [tree] (const Bytes& valid) { return with_trailer (valid, tree); };
}
} // namespace

std::vector<HostileBlock> hostile_blocks()
{
    // Truncated and garbage cases come first, then one out-of-range or non-finite value per field;
    // each reason is the exact text the log line must end with, such as "source.gain is 1e+300,
    // outside 0 to 1".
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

// Every case here expects an empty reason: the trailer must be ignored without a failure line, and
// the re-saved block must stay the valid one.
std::vector<HostileBlock> hostile_vst3_trailers()
{
    // 0x04 then four bytes: the reader's "compressed" int, here 2^31 - 1.
    const Bytes huge_count { 0x04, 0xff, 0xff, 0xff, 0x7f };
    // A name as the tree stores it: its characters followed by a terminating zero byte.
    auto name = [] (const std::string& text)
    {
        Bytes bytes (text.begin(), text.end());
        bytes.push_back (0);
        return bytes;
    };
    // Concatenates the parts in order into one byte string.
    auto join = [] (std::initializer_list<Bytes> parts)
    {
        Bytes bytes;
        for (const auto& part : parts)
            bytes.insert (bytes.end(), part.begin(), part.end());
        return bytes;
    };
    // The trees below start with this name, so only what follows it is malformed.
    const auto tree_name = name (private_data_name);

    // The plug-in's block itself is the valid one, or absent: either way nothing changes.
    return {
        { "trailerSizeTwoGigabytes", trailer_sized (std::uint64_t { 1 } << 31), "" },
        { "trailerSizeNegative", trailer_sized (static_cast<std::uint64_t> (-1)), "" },
        { "trailerSizeMinus32", trailer_sized (static_cast<std::uint64_t> (-32)), "" },
        { "trailerSizeZero", trailer_sized (0), "" },
        { "trailerSizeWholeBlock",
          [] (const Bytes& valid)
          {
              const auto plain = with_trailer (valid, bypass_tree);
              // The size field claims the whole trailered block; for example, a 100-byte record
              // gives 100 + 29 + 31 = 160, far more than the 29-byte tree before it.
              return with_trailer (valid, bypass_tree, plain.size());
          },
          "" },
        { "trailerSizeAllButItsFrame",
          [] (const Bytes& valid)
          {
              const auto plain = with_trailer (valid, bypass_tree);
              // Here 160 - 31 = 129: the size covers the record and the tree together, reaching
              // back past the tree's start.
              return with_trailer (valid, bypass_tree, plain.size() - trailer_frame);
          },
          "" },
        { "trailerWithoutAState",
          [] (const Bytes&)
          {
              // Only the trailer, with no record before it.
              Bytes block;
              append_le64 (block, 0);
              block.insert (block.end(), bypass_tree.begin(), bypass_tree.end());
              append_le64 (block, bypass_tree.size());
              block.insert (block.end(), private_data_name.begin(), private_data_name.end());
              return block;
          },
          "" },
        { "trailerTreeHugeChildCount", trailer_tree (join ({ tree_name, { 0x00 }, huge_count })), "" },
        { "trailerTreeHugeArray",
          trailer_tree (join ({ tree_name, { 0x01, 0x01 }, name ("Bypass"), { 0x01, 0x06, 7 }, huge_count, { 0 } })),
          "" },
        { "trailerTreeHugeBinary",
          trailer_tree (join ({ tree_name, { 0x01, 0x01 }, name ("Bypass"), huge_count, { 8, 0 } })),
          "" },
        { "trailerTreeMalformedName",
          trailer_tree (join ({ name ("JUCE\xE0\x41"), { 0x01, 0x01 }, name ("B\xC1\xBF"), { 0x01, 0x01, 2, 0 } })),
          "" },
    };
}

// An unknown name adds a non-fatal test failure and returns an empty case with no reason, so the
// calling test still runs.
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
    // OBSERVE reads the caller's bytes in place without copying or owning them, so the block must
    // outlive the protocol; the pointer is const-cast only to fit the constructor.
    auto buffer =
        std::make_shared<apache::thrift::transport::TMemoryBuffer> (const_cast<std::uint8_t*> (block.data()),
                                                                    static_cast<std::uint32_t> (block.size()),
                                                                    apache::thrift::transport::TMemoryBuffer::OBSERVE);
    // No longer strings than the plug-in reads, so a damaged length allocates nothing here.
    const auto limit = std::max<std::int32_t> (1 << 20, static_cast<std::int32_t> (block.size()));
    // The two limits bound string and container lengths the protocol will read.
    apache::thrift::protocol::TBinaryProtocol protocol (buffer, limit, limit, false, true);
    Plugin_state state;
    try
    {
        // Any exception, from truncated bytes, a bad type or a length over the limit, gives no
        // state, so malformed and missing records look the same.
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
    // At most the first 12 parameters are recorded.
    for (int i = 0; i < std::min (12, parameters.size()); ++i)
        values.push_back (parameters[i]->getValue());
    return values;
}

void expect_parameters_finite_and_in_range (juce::AudioPluginInstance& instance)
{
    const auto& parameters = instance.getParameters();
    // A failed ASSERT returns only from this helper; the calling test goes on.
    ASSERT_GE (parameters.size(), 12);
    for (int i = 0; i < 12; ++i)
    {
        auto& parameter = *parameters[i];
        const auto value = parameter.getValue();
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter.getName (64) << " " << value;
        const auto text = parameter.getCurrentValueAsText().toLowerCase();
        // The text is lower-cased first, so "-inf db" is the one reading containing "inf" that
        // passes.
        EXPECT_FALSE (text.contains ("nan") || (text.contains ("inf") && text != "-inf db"))
            << parameter.getName (64) << " shows " << text;
    }
}

void expect_each_hostile_block_refused (const HostedPluginFile& plugin,
                                        juce::AudioPluginInstance& instance,
                                        const std::function<void()>& after_each)
{
    // The baseline every hostile case must leave in place: the re-saved block and parameters must
    // equal these afterwards.
    const auto valid = plugin.save_block (instance);
    ASSERT_TRUE (read_block (valid).has_value());
    const auto values = parameter_values (instance);
    const PluginLogs logs;

    auto hostiles = hostile_blocks();
    // Only the VST3 format adds the trailer cases, since only its wrapper appends a trailer.
    if (std::string (plugin.name) == "VST3")
        for (auto& trailer : hostile_vst3_trailers())
            hostiles.push_back (std::move (trailer));
    for (const auto& hostile : hostiles)
    {
        SCOPED_TRACE (hostile.name);
        // Counts are taken before each load, so lines left by earlier tests or cases do not
        // matter; only the change is checked.
        const auto failures = logs.count (failed_load);
        const auto lines = logs.count (failed_load + ": " + hostile.reason);

        plugin.load_block (instance, hostile.make (valid));
        after_each();

        // With an empty reason neither count may change; otherwise each grows by exactly one line.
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
    // The part of a text before its first zero byte, since the name field keeps no bytes after
    // one.
    const auto text_of = [] (const std::string& field) { return field.substr (0, field.find ('\0')); };
    for (const auto& field : fields)
    {
        for (const auto& text : hostile_texts())
        {
            SCOPED_TRACE (text.name);
            // A fresh copy of the valid state for each text, so only one field differs from the
            // valid block.
            auto state = *valid_state;
            field (state) = text.bytes;
            plugin.load_block (instance, to_bytes (state));
            after_each();

            const auto loaded = read_block (plugin.save_block (instance));
            ASSERT_TRUE (loaded.has_value());
            // The filter and the end point must come back byte for byte, whatever the text holds.
            EXPECT_EQ (loaded->filter, state.filter);
            EXPECT_EQ (loaded->end_point, state.end_point);
            // The name field holds 128 bytes.
            EXPECT_EQ (text_of (loaded->source.name), text_of (state.source.name.substr (0, 128)));
            expect_parameters_finite_and_in_range (instance);
        }
    }
    // No odd text may be logged as a failed load.
    EXPECT_EQ (logs.count (failed_load), failures);

    // Loading the valid block again must restore exactly the state saved at the start.
    plugin.load_block (instance, valid);
    after_each();
    EXPECT_EQ (read_block (plugin.save_block (instance)), valid_state);
}
} // namespace zorv::test
