/*
 * Tests the Thrift binary wire form of the scene and plugin records against byte sequences built
 * by hand. Each field is written as a type byte, a big-endian two-byte id and a big-endian value,
 * and a struct ends with a stop byte. The tests cover which optional fields the __isset flags
 * send, that a missing required field fails, and that mistyped or unknown fields are skipped. They
 * also check that partial and old records change only what arrived, and that malformed sizes
 * throw. Default values and the printed text of records are checked as well.
 */
#include "Support/ThriftBytes.h"

#include "zorvane_types.h"
#include "zorvaneplug_types.h"

#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include <gtest/gtest.h>

using namespace kx::model::zorvane;
using namespace kx::model::zorvaneplug;
using zorv::test::Bytes;
using zorv::test::print;
using zorv::test::read_into;
using zorv::test::to_bytes;

namespace
{
// Binary-protocol type bytes.
constexpr std::uint8_t t_stop = 0, t_bool = 2, t_i16 = 6, t_i32 = 8, t_string = 11, t_struct = 12;

// The id's high byte is written as 0, so these helpers only build ids up to 255.
Bytes field_i16 (std::uint8_t id, std::int16_t value)
{
    return { t_i16, 0, id, static_cast<std::uint8_t> (value >> 8), static_cast<std::uint8_t> (value & 0xff) };
}

Bytes field_i32 (std::uint8_t id, std::int32_t value)
{
    return { t_i32,
             0,
             id,
             static_cast<std::uint8_t> (value >> 24),
             static_cast<std::uint8_t> (value >> 16),
             static_cast<std::uint8_t> (value >> 8),
             static_cast<std::uint8_t> (value) };
}

Bytes field_bool (std::uint8_t id, bool value)
{
    return { t_bool, 0, id, static_cast<std::uint8_t> (value ? 1 : 0) };
}

// A string is a four-byte big-endian length followed by its raw bytes, with no terminator.
Bytes field_string (std::uint8_t id, const std::string& text)
{
    const auto size = static_cast<std::uint32_t> (text.size());
    Bytes bytes { t_string,
                  0,
                  id,
                  static_cast<std::uint8_t> (size >> 24),
                  static_cast<std::uint8_t> (size >> 16),
                  static_cast<std::uint8_t> (size >> 8),
                  static_cast<std::uint8_t> (size) };
    bytes.insert (bytes.end(), text.begin(), text.end());
    return bytes;
}

const Bytes stop { t_stop };
} // namespace

TEST (SourceDiffWireForm, FreshDiffIsSixBytes)
{
    // These bytes are an i16 type byte (0x06), field id 9 (0x00 0x09) and the value −1 (0xFF
    // 0xFF), then stop. A fresh diff therefore sends only its source_index.
    EXPECT_EQ (to_bytes (SourceDiff {}), (Bytes { 0x06, 0x00, 0x09, 0xFF, 0xFF, 0x00 }));
}

TEST (SourceDiffWireForm, FlagsAloneDecideWhatIsSent)
{
    SourceDiff zero_colour;
    zero_colour.__set_colour (0);
    // __set_colour raises the flag, so colour goes out even at 0. Fields are written in id order,
    // with the required field 9 after it.
    EXPECT_EQ (to_bytes (zero_colour), zorv::test::concat ({ field_i32 (4, 0), field_i16 (9, -1), stop }));

    SourceDiff value_without_flag;
    // Direct assignment leaves the __isset flags down, so these values are never written.
    value_without_flag.gain = 1234;
    value_without_flag.name = "ignored";
    EXPECT_EQ (to_bytes (value_without_flag), to_bytes (SourceDiff {}));
}

TEST (SourceDiffWireForm, MissingSourceIndexFailsAsInvalidData)
{
    SourceDiff diff;
    try
    {
        // Only gain (field 5) arrives before stop. The required-field check fails only after the
        // struct has ended.
        read_into (diff, zorv::test::concat ({ field_i16 (5, 77), stop }));
        FAIL() << "a diff without source_index must not read";
    }
    catch (const apache::thrift::protocol::TProtocolException& e)
    {
        EXPECT_EQ (e.getType(), apache::thrift::protocol::TProtocolException::INVALID_DATA);
        EXPECT_STREQ (e.what(), "TProtocolException: Invalid data");
    }
    // What arrived before the failure stays in the object.
    EXPECT_TRUE (diff.__isset.gain);
    EXPECT_EQ (diff.gain, 77);
}

TEST (SourceDiffWireForm, RoundTripKeepsEveryField)
{
    SourceDiff diff;
    // source_index is assigned without a setter, because required fields are written whatever
    // their flag says.
    diff.source_index = 12;
    diff.__set_name ("Lead ");
    CompactPosition position;
    position.__set_x (16383);
    position.__set_z (-5);
    diff.__set_position (position);
    diff.__set_colour (0x00FF7FFE);
    diff.__set_direct_output_channel (3);
    Position full;
    full.x = 1.5;
    diff.__set_full_position (full);

    SourceDiff read_back;
    read_into (read_back, to_bytes (diff));
    EXPECT_EQ (read_back, diff);
    // The nested optional y was never set, and the round trip does not raise its flag.
    EXPECT_FALSE (read_back.position.__isset.y);
}

TEST (SourceReading, MistypedAndUnknownFieldsAreSkipped)
{
    Source source;
    // Field 3 arrives as i16, while channel is read from an i32 (as the next test shows), so that
    // field is skipped and channel keeps its default of −1.
    read_into (source, zorv::test::concat ({ field_i16 (3, 7), field_i32 (9, 99), field_string (1, "Pad"), stop }));
    EXPECT_EQ (source.channel, -1);
    EXPECT_EQ (source.name, "Pad");
    EXPECT_TRUE (source.__isset.name);
}

TEST (SourceReading, PartialRecordChangesOnlyWhatArrived)
{
    Source source;
    source.name = "kept";
    source.gain = 0.25;
    source.direct_output_channel = 4;
    // Reading assigns only the fields present, and it does not reset the others first.
    read_into (source, zorv::test::concat ({ field_i32 (3, 17), stop }));
    EXPECT_EQ (source.channel, 17);
    EXPECT_EQ (source.name, "kept");
    EXPECT_EQ (source.gain, 0.25);
    EXPECT_EQ (source.direct_output_channel, 4);
}

TEST (SourceReading, TruncatedAndNegativeSizesThrow)
{
    Source source;
    const auto bytes = to_bytes (Source {});
    // Five bytes end partway through the first field's header or value, so the transport throws
    // because it runs out of bytes.
    EXPECT_THROW (read_into (source, Bytes (bytes.begin(), bytes.begin() + 5)),
                  apache::thrift::transport::TTransportException);

    // The length 0xFFFFFFFE, read as signed 32-bit, is −2.
    Bytes negative_name { t_string, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE };
    try
    {
        read_into (source, negative_name);
        FAIL() << "a negative string size must not read";
    }
    catch (const apache::thrift::protocol::TProtocolException& e)
    {
        EXPECT_STREQ (e.what(), "TProtocolException: Negative size");
    }
}

TEST (PluginStateReading, OldRecordWithoutFieldsFiveAndSixKeepsDefaults)
{
    Plugin_state old_writer;
    old_writer.hide_other_sources = true;
    old_writer.filter = "Drums";
    auto bytes = to_bytes (old_writer);

    // Cut fields 5 and 6 (two bool fields of four bytes each) before the stop byte.
    const Bytes tail = zorv::test::concat ({ field_bool (5, true), field_bool (6, false), stop });
    // This asserts the tail before erasing it, so that a change in the written layout cannot make
    // the erase cut other fields.
    ASSERT_TRUE (std::equal (tail.begin(), tail.end(), bytes.end() - static_cast<long> (tail.size())));
    bytes.erase (bytes.end() - static_cast<long> (tail.size()), bytes.end());
    // The stop byte is removed along with the tail, so it has to be put back.
    bytes.push_back (t_stop);

    Plugin_state state;
    read_into (state, bytes);
    EXPECT_TRUE (state.use_automatic_height);
    EXPECT_FALSE (state.use_polar_coordinates);
    EXPECT_TRUE (state.hide_other_sources);
    EXPECT_EQ (state.filter, "Drums");
}

TEST (PluginStateWriting, EveryFieldIsAlwaysWritten)
{
    const auto bytes = to_bytes (Plugin_state {});
    Plugin_state state;
    state.use_automatic_height = false;
    state.use_polar_coordinates = true;
    // Reading a default-written record restores both booleans. Writing the record always sends
    // these fields, even when they hold their defaults.
    read_into (state, bytes);
    EXPECT_TRUE (state.use_automatic_height);
    EXPECT_FALSE (state.use_polar_coordinates);
    EXPECT_EQ (state.end_point.port, 1528);
}

struct PrintCase
{
    std::string name;
    std::string printed;
    std::string expected;
};

class RecordText : public testing::TestWithParam<PrintCase>
{
};

TEST_P (RecordText, PrintsTheFieldsInIdOrder)
{
    EXPECT_EQ (GetParam().printed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (
    Defaults,
    RecordText,
    testing::Values (
        PrintCase {
            "Source",
            print (Source {}),
            "Source(name=, position=Position(x=0, y=0, z=0), channel=-1, colour=Colour(red=1, green=1, blue=1), "
            "gain=1, lfe=0, volume_attenuation=0, presence_attenuation=0, direct_output_channel=-1)" },
        PrintCase { "SourceDiff",
                    print (SourceDiff {}),
                    "SourceDiff(name=<null>, position=<null>, channel=<null>, colour=<null>, gain=<null>, lfe=<null>, "
                    "volume_attenuation=<null>, presence_attenuation=<null>, source_index=-1, "
                    "direct_output_channel=<null>, full_position=<null>)" },
        PrintCase { "End_point", print (End_point {}), "End_point(host=127.0.0.1, port=1528)" },
        PrintCase { "DoubleDigits",
                    []
                    {
                        // 0.1 is printed with 17 significant digits, enough to read back as the
                        // same double.
                        Position p;
                        p.x = 0.1;
                        return print (p);
                    }(),
                    "Position(x=0.10000000000000001, y=0, z=0)" }),
    [] (const testing::TestParamInfo<PrintCase>& info) { return info.param.name; });

TEST (RecordDefaults, IssetFlagsFollowTheIdlDefaults)
{
    const Source source;
    // The flags start raised only for fields that hold a default: here channel, gain and
    // direct_output_channel.
    EXPECT_FALSE (source.__isset.name);
    EXPECT_FALSE (source.__isset.position);
    EXPECT_TRUE (source.__isset.channel);
    EXPECT_FALSE (source.__isset.colour);
    EXPECT_TRUE (source.__isset.gain);
    EXPECT_TRUE (source.__isset.direct_output_channel);

    const Plugin_state state;
    EXPECT_FALSE (state.__isset.end_point);
    EXPECT_TRUE (state.__isset.use_automatic_height);
    EXPECT_TRUE (state.__isset.use_polar_coordinates);
    // The end_point flag is down, yet its members already hold their default values.
    EXPECT_EQ (state.end_point.host, "127.0.0.1");
    EXPECT_EQ (state.source.colour.red, 1.0);
}
