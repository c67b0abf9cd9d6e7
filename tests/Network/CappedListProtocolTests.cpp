#include "Network/CappedListProtocol.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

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
    for (std::uint32_t i = 0; i < count * static_cast<std::uint32_t> (c.values_per_element); ++i)
        out.writeI32 (static_cast<std::int32_t> (i));
    out.writeFieldBegin ("after", apache::thrift::protocol::T_I32, 2);
    out.writeI32 (7);
    return buffer;
}

class CappedContainer : public testing::TestWithParam<ContainerCase>
{
};
} // namespace

TEST_P (CappedContainer, TakesAFullSceneThenTheMessageReadsAsEmpty)
{
    const auto& c = GetParam();
    for (const std::uint32_t count : { 3u, 256u, 257u, 100000u })
    {
        SCOPED_TRACE (count);
        CappedListProtocol in (std::make_shared<TBinaryProtocol> (encoded (c, count)));
        const auto size = c.read_begin (in);
        ASSERT_EQ (size, std::min (count, CappedListProtocol::max_elements));
        for (std::uint32_t i = 0; i < size * static_cast<std::uint32_t> (c.values_per_element); ++i)
        {
            std::int32_t value = -1;
            in.readI32 (value);
            ASSERT_EQ (value, static_cast<std::int32_t> (i));
        }
        c.read_end (in);
        EXPECT_EQ (in.was_cut(), count > 256);

        // What follows reads as it is, unless the container was cut.
        std::string name;
        TType type {};
        std::int16_t id = 0;
        in.readFieldBegin (name, type, id);
        std::int32_t after = -1;
        in.readI32 (after);
        EXPECT_EQ (type, count > 256 ? apache::thrift::protocol::T_STOP : apache::thrift::protocol::T_I32);
        EXPECT_EQ (after, count > 256 ? 0 : 7);
    }
}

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
