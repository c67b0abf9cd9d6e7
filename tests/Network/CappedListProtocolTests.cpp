/*
 * Tests CappedListProtocol, a reader wrapped around a TBinaryProtocol, by writing bytes with a
 * plain TBinaryProtocol into a TMemoryBuffer and reading them back through the wrapper. The first
 * suite checks that lists, sets and maps hand out at most max_elements entries, and that a
 * container cut this way makes the rest of the message read as empty, with was_cut reporting it.
 * The second checks that fields the generated args struct does not know are skipped whole and
 * uncut, however large, so the sources after them still arrive. The last checks that strings,
 * binaries and message names keep only their first max_string_length bytes, and that over-limit,
 * negative or wrongly versioned heads throw.
 */
#include "Network/CappedListProtocol.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "ZorvanePlugin.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using kx::network::CappedListProtocol;

using Writer = std::function<void (TBinaryProtocol&, std::uint32_t)>;
using Reader = std::function<std::uint32_t (CappedListProtocol&)>; // opens, returns the size

// One container kind: how to write its head, how to open it through the capped reader and return
// the size it reports, how to close it, and how many i32 values each element takes (2 for a map's
// key and value).
struct ContainerCase
{
    const char* name;
    Writer write_begin;
    Reader read_begin;
    std::function<void (CappedListProtocol&)> read_end;
    int values_per_element;
};

// A container of `count` i32 elements (pairs for a map), then a field that follows it.
std::shared_ptr<TMemoryBuffer> encoded (const ContainerCase& c, std::uint32_t count)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol out (buffer);
    c.write_begin (out, count);
    // Values run 0, 1, 2 and so on across keys and values alike, so a map of 3 holds 0 to 5 and
    // the reader can check each value against its position.
    for (std::uint32_t i = 0; i < count * static_cast<std::uint32_t> (c.values_per_element); ++i)
        out.writeI32 (static_cast<std::int32_t> (i));
    // A field head and the i32 7 after the container show whether the reader resumes after the
    // elements or treats the message as ended.
    out.writeFieldBegin ("after", apache::thrift::protocol::T_I32, 2);
    out.writeI32 (7);
    return buffer;
}

// Empty fixture; each instance gets its ContainerCase through GetParam.
class CappedContainer : public testing::TestWithParam<ContainerCase>
{
};
} // namespace

TEST_P (CappedContainer, TakesAFullSceneThenTheMessageReadsAsEmpty)
{
    const auto& c = GetParam();
    // 3 is well under the cap, 256 and 257 sit on either side of it as the count > 256
    // expectations assume, and 100000 is far past it.
    for (const std::uint32_t count : { 3u, 256u, 257u, 100000u })
    {
        SCOPED_TRACE (count);
        // Each count gets a fresh buffer and reader, so a cut in one pass cannot carry into the
        // next.
        CappedListProtocol in (std::make_shared<TBinaryProtocol> (encoded (c, count)));
        const auto size = c.read_begin (in);
        // The announced size is clamped: for 257 the reader reports max_elements, not 257.
        ASSERT_EQ (size, std::min (count, CappedListProtocol::max_elements));
        // Only the reported elements are read; the elements past the cap are left for the reader
        // to deal with when the container is closed.
        for (std::uint32_t i = 0; i < size * static_cast<std::uint32_t> (c.values_per_element); ++i)
        {
            // Starting at -1 makes a read that leaves value untouched fail the check, since no
            // element is written as -1.
            std::int32_t value = -1;
            in.readI32 (value);
            ASSERT_EQ (value, static_cast<std::int32_t> (i));
        }
        c.read_end (in);
        // A cut is expected exactly when the count exceeds 256, so a container of 256 still reads
        // uncut.
        EXPECT_EQ (in.was_cut(), count > 256);

        // What follows reads as it is, unless the container was cut.
        std::string name;
        TType type {};
        std::int16_t id = 0;
        in.readFieldBegin (name, type, id);
        std::int32_t after = -1;
        in.readI32 (after);
        // After a cut, the next field head reads as T_STOP and the i32 as 0, so generated code
        // would see the message end with no more fields; uncut, the written field and its 7 come
        // through.
        EXPECT_EQ (type, count > 256 ? apache::thrift::protocol::T_STOP : apache::thrift::protocol::T_I32);
        EXPECT_EQ (after, count > 256 ? 0 : 7);
    }
}

// Each instance is named after its case, so a failure shows which container kind broke.
INSTANTIATE_TEST_SUITE_P (Kinds,
                          CappedContainer,
                          testing::Values (ContainerCase { "list",
                                                           [] (TBinaryProtocol& out, std::uint32_t n)
                                                           { out.writeListBegin (apache::thrift::protocol::T_I32, n); },
                                                           [] (CappedListProtocol& in)
                                                           {
                                                               TType type {};
                                                               std::uint32_t size = 0;
                                                               in.readListBegin (type, size);
                                                               return size;
                                                           },
                                                           [] (CappedListProtocol& in) { in.readListEnd(); },
                                                           1 },
                                           ContainerCase { "set",
                                                           [] (TBinaryProtocol& out, std::uint32_t n)
                                                           { out.writeSetBegin (apache::thrift::protocol::T_I32, n); },
                                                           [] (CappedListProtocol& in)
                                                           {
                                                               TType type {};
                                                               std::uint32_t size = 0;
                                                               in.readSetBegin (type, size);
                                                               return size;
                                                           },
                                                           [] (CappedListProtocol& in) { in.readSetEnd(); },
                                                           1 },
                                           ContainerCase { "map",
                                                           [] (TBinaryProtocol& out, std::uint32_t n) {
                                                               out.writeMapBegin (apache::thrift::protocol::T_I32,
                                                                                  apache::thrift::protocol::T_I32,
                                                                                  n);
                                                           },
                                                           [] (CappedListProtocol& in)
                                                           {
                                                               TType key {}, value {};
                                                               std::uint32_t size = 0;
                                                               in.readMapBegin (key, value, size);
                                                               return size;
                                                           },
                                                           [] (CappedListProtocol& in) { in.readMapEnd(); },
                                                           2 }),
                          [] (const testing::TestParamInfo<ContainerCase>& param_info)
                          { return std::string (param_info.param.name); });

//==============================================================================
namespace
{
using apache::thrift::protocol::T_I32;
using apache::thrift::protocol::T_LIST;
using apache::thrift::protocol::T_MAP;
using apache::thrift::protocol::T_SET;
using apache::thrift::protocol::T_STRING;
using apache::thrift::protocol::T_STRUCT;
using kx::model::zorvane::Source;

// An unknown field, as a newer renderer may add one: its type and its value.
struct UnknownFieldCase
{
    const char* name;
    TType type;
    // Writes only the value; arguments_with writes the field head around it with this type.
    std::function<void (TBinaryProtocol&)> write_value;
};

class UnknownField : public testing::TestWithParam<UnknownFieldCase>
{
};

void write_i32_list (TBinaryProtocol& out, std::uint32_t count)
{
    out.writeListBegin (T_I32, count);
    for (std::uint32_t i = 0; i < count; ++i)
        out.writeI32 (static_cast<std::int32_t> (i));
    out.writeListEnd();
}

// Three distinct sources, channels 10 to 12 and names "source 0" to "source 2", so comparing after
// the read shows that both order and content survived.
std::vector<Source> three_sources()
{
    std::vector<Source> sources (3);
    for (int i = 0; i < 3; ++i)
    {
        sources[static_cast<std::size_t> (i)].channel = i + 10;
        sources[static_cast<std::size_t> (i)].name = "source " + std::to_string (i);
    }
    return sources;
}

// post_source_states' arguments with the unknown field before the sources.
std::string arguments_with (const UnknownFieldCase& unknown, const std::vector<Source>& sources)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol out (buffer);
    out.writeStructBegin ("args");
    // Field id 7 is written ahead of sources at id 1, so the reader must skip the whole unknown
    // value before it reaches the list it knows.
    out.writeFieldBegin ("newer", unknown.type, 7);
    unknown.write_value (out);
    out.writeFieldEnd();
    out.writeFieldBegin ("sources", T_LIST, 1);
    out.writeListBegin (T_STRUCT, static_cast<std::uint32_t> (sources.size()));
    for (const auto& source : sources)
        source.write (&out);
    out.writeListEnd();
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
    return buffer->getBufferAsString();
}
} // namespace

// A field the reader does not know is read past whole, however long its containers: it is
// kept nowhere, and the sources after it still arrive.
TEST_P (UnknownField, BeforeTheSourcesIsReadPastWhole)
{
    const auto sources = three_sources();
    auto bytes = arguments_with (GetParam(), sources);
    CappedListProtocol in (std::make_shared<TBinaryProtocol> (std::make_shared<TMemoryBuffer> (
        reinterpret_cast<std::uint8_t*> (bytes.data()), static_cast<std::uint32_t> (bytes.size()))));
    // The generated args struct reads through the capped protocol, so its skipping of unknown
    // fields also passes through the wrapper.
    kx::model::zorvane::ZorvanePlugin_post_source_states_args read;
    read.read (&in);

    // Skipping must not count against the cap even for 100000 entries; a cut here would end the
    // message before the sources.
    EXPECT_FALSE (in.was_cut());
    // __isset.sources shows that the generated reader matched field 1 as a list and filled it.
    EXPECT_TRUE (read.__isset.sources);
    EXPECT_EQ (read.sources, sources);
}

INSTANTIATE_TEST_SUITE_P (
    Kinds,
    UnknownField,
    testing::Values (UnknownFieldCase { "list_of_300", T_LIST, [] (TBinaryProtocol& out) { write_i32_list (out, 300); } },
                     UnknownFieldCase { "list_of_100000", T_LIST, [] (TBinaryProtocol& out) { write_i32_list (out, 100000); } },
                     UnknownFieldCase { "set_of_300",
                                        T_SET,
                                        [] (TBinaryProtocol& out)
                                        {
                                            out.writeSetBegin (T_I32, 300);
                                            for (int i = 0; i < 300; ++i)
                                                out.writeI32 (i);
                                            out.writeSetEnd();
                                        } },
                     UnknownFieldCase { "map_of_300",
                                        T_MAP,
                                        [] (TBinaryProtocol& out)
                                        {
                                            // Maps i32 keys to strings, so skipping has to step
                                            // over a length-prefixed value for each of the 300
                                            // entries.
                                            out.writeMapBegin (T_I32, T_STRING, 300);
                                            for (int i = 0; i < 300; ++i)
                                            {
                                                out.writeI32 (i);
                                                out.writeString (std::string ("value"));
                                            }
                                            out.writeMapEnd();
                                        } },
                     UnknownFieldCase { "structs_holding_lists_of_300",
                                        T_LIST,
                                        [] (TBinaryProtocol& out)
                                        {
                                            // 300 structs, each holding a 300-entry list, so the
                                            // outer list and every inner list all pass the cap
                                            // while being skipped.
                                            out.writeListBegin (T_STRUCT, 300);
                                            for (int i = 0; i < 300; ++i)
                                            {
                                                out.writeStructBegin ("inner");
                                                out.writeFieldBegin ("values", T_LIST, 1);
                                                write_i32_list (out, 300);
                                                out.writeFieldEnd();
                                                out.writeFieldStop();
                                                out.writeStructEnd();
                                            }
                                            out.writeListEnd();
                                        } },
                     UnknownFieldCase { "string_of_a_megabyte",
                                        T_STRING,
                                        [] (TBinaryProtocol& out) { out.writeString (std::string (1 << 20, 's')); } }),
    [] (const testing::TestParamInfo<UnknownFieldCase>& param_info) { return std::string (param_info.param.name); });

// A known list of the wrong type is read past too, and still not cut.
TEST (UnknownField, AKnownFieldOfAnotherTypeIsReadPastUncut)
{
    const auto bytes_of = [] (std::uint32_t count)
    {
        auto buffer = std::make_shared<TMemoryBuffer>();
        TBinaryProtocol out (buffer);
        // Field id 1 is the sources field, but sent as a set instead of the list the struct
        // expects, so the generated reader skips it.
        out.writeFieldBegin ("sources", T_SET, 1);
        out.writeSetBegin (T_I32, count);
        for (std::uint32_t i = 0; i < count; ++i)
            out.writeI32 (1);
        out.writeSetEnd();
        out.writeFieldStop();
        return buffer->getBufferAsString();
    };
    auto bytes = bytes_of (300);
    CappedListProtocol in (std::make_shared<TBinaryProtocol> (std::make_shared<TMemoryBuffer> (
        reinterpret_cast<std::uint8_t*> (bytes.data()), static_cast<std::uint32_t> (bytes.size()))));
    kx::model::zorvane::ZorvanePlugin_post_source_states_args read;
    read.read (&in);
    EXPECT_FALSE (in.was_cut());
    // The mismatched field is skipped and not taken, so sources stays unset.
    EXPECT_FALSE (read.__isset.sources);
}

//==============================================================================
namespace
{
struct StringCase
{
    const char* name;
    std::size_t length;
};

class CappedString : public testing::TestWithParam<StringCase>
{
};

// Cycles a to z so that a kept prefix differs from a shifted slice: length 28 gives a through z,
// then ab.
std::string numbered_text (std::size_t length)
{
    std::string text (length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char> ('a' + i % 26);
    return text;
}
} // namespace

// A string keeps its first max_string_length bytes; the rest is read past, so what follows
// reads as it stands. The method name is a string like any other.
TEST_P (CappedString, KeepsItsBeginningAndWhatFollowsReads)
{
    const auto text = numbered_text (GetParam().length);
    // substr clamps to the string's end, so at or under the cap, kept is the whole text, empty
    // included.
    const auto kept = text.substr (0, CappedListProtocol::max_string_length);

    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol out (buffer);
    // The message name is the same text, to check that readMessageBegin caps names the way
    // readString does.
    out.writeMessageBegin (text, apache::thrift::protocol::T_ONEWAY, 9);
    out.writeString (text);
    out.writeBinary (text);
    // An i32 7 after the three strings shows that the bytes past each cap were used up, not left
    // to be read as the next value.
    out.writeI32 (7);

    CappedListProtocol in (std::make_shared<TBinaryProtocol> (buffer));
    std::string name, value, binary;
    apache::thrift::protocol::TMessageType type {};
    std::int32_t sequence_id = 0, after = 0;
    in.readMessageBegin (name, type, sequence_id);
    in.readString (value);
    in.readBinary (binary);
    in.readI32 (after);

    EXPECT_EQ (name, kept);
    EXPECT_EQ (type, apache::thrift::protocol::T_ONEWAY);
    EXPECT_EQ (sequence_id, 9);
    EXPECT_EQ (value, kept);
    EXPECT_EQ (binary, kept);
    EXPECT_EQ (after, 7);
    // Capping a string is not a cut: was_cut stays false even in the 5 MiB case.
    EXPECT_FALSE (in.was_cut());
}

// Lengths on either side of max_string_length, plus the empty string and 5 MiB; one_over is the
// shortest length that drops a byte.
INSTANTIATE_TEST_SUITE_P (Lengths,
                          CappedString,
                          testing::Values (StringCase { "empty", 0 },
                                           StringCase { "a_name", 18 },
                                           StringCase { "at_the_cap", CappedListProtocol::max_string_length },
                                           StringCase { "one_over", CappedListProtocol::max_string_length + 1 },
                                           StringCase { "megabytes", 5u << 20 }),
                          [] (const testing::TestParamInfo<StringCase>& param_info)
                          { return std::string (param_info.param.name); });

// Refused as the binary protocol refuses them.
TEST (CappedString, LongerThanTheLimitOrNegativeIsRefused)
{
    // The reader below is built with a limit of 100, so 101 is one over it and -1 is a negative
    // length; each is written as a bare i32 ahead of a real 200-byte string.
    for (const std::int32_t announced : { 101, -1 })
    {
        SCOPED_TRACE (announced);
        auto buffer = std::make_shared<TMemoryBuffer>();
        TBinaryProtocol out (buffer);
        out.writeI32 (announced);
        out.writeString (std::string (200, 'x'));
        // The second constructor argument sets the limit the announced length is checked against.
        CappedListProtocol in (std::make_shared<TBinaryProtocol> (buffer), 100);
        std::string value;
        EXPECT_THROW (in.readString (value), apache::thrift::protocol::TProtocolException);
    }
}

// An old renderer's message head without a version reads the same way.
TEST (CappedString, UnversionedMessageHeadKeepsItsBeginning)
{
    // The name is expected back trimmed to max_string_length, the same as in the versioned head.
    const auto name = numbered_text (5000);
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol out (buffer);
    // The head is written by hand in the older layout with no version word: a positive length, the
    // raw name bytes, one type byte, then the sequence id.
    out.writeI32 (static_cast<std::int32_t> (name.size()));
    // The name bytes go straight into the buffer with no second length prefix, since the length
    // was already written.
    buffer->write (reinterpret_cast<const std::uint8_t*> (name.data()), static_cast<std::uint32_t> (name.size()));
    out.writeByte (apache::thrift::protocol::T_ONEWAY);
    out.writeI32 (3);

    CappedListProtocol in (std::make_shared<TBinaryProtocol> (buffer));
    std::string read_name;
    apache::thrift::protocol::TMessageType type {};
    std::int32_t sequence_id = 0;
    in.readMessageBegin (read_name, type, sequence_id);
    EXPECT_EQ (read_name, name.substr (0, CappedListProtocol::max_string_length));
    EXPECT_EQ (type, apache::thrift::protocol::T_ONEWAY);
    EXPECT_EQ (sequence_id, 3);
}

TEST (CappedString, WrongVersionIsRefused)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol out (buffer);
    // The test expects this first word to be refused as a version, so readMessageBegin throws
    // before reading the name that follows.
    out.writeI32 (static_cast<std::int32_t> (0x80020004));
    out.writeString (std::string ("post_error"));
    out.writeI32 (0);
    CappedListProtocol in (std::make_shared<TBinaryProtocol> (buffer));
    std::string name;
    apache::thrift::protocol::TMessageType type {};
    std::int32_t sequence_id = 0;
    EXPECT_THROW (in.readMessageBegin (name, type, sequence_id), apache::thrift::protocol::TProtocolException);
}
