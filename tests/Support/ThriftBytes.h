/*
 * Converts Thrift records to and from binary-protocol bytes through in-memory buffers, so tests
 * can build, inspect and splice encoded messages. to_bytes and read_into are inverses for one
 * record type. concat joins several encodings, or hand-made fragments, into one stream, and print
 * gives a record's streamed text for failure messages.
 */
#pragma once

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zorv::test
{
using Bytes = std::vector<std::uint8_t>;

// The binary-protocol bytes of one record.
template <typename Record>
Bytes to_bytes (const Record& record)
{
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol (buffer);
    record.write (&protocol);
    const auto text = buffer->getBufferAsString();
    return Bytes (text.begin(), text.end());
}

// Reads bytes into an existing record, so tests can see which fields a read touches.
template <typename Record>
void read_into (Record& record, const Bytes& bytes)
{
    // The bytes go into the buffer before the protocol is made, so the read starts at their first
    // byte.
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer> (bytes.size());
    buffer->write (bytes.data(), static_cast<std::uint32_t> (bytes.size()));
    apache::thrift::protocol::TBinaryProtocol protocol (buffer);
    record.read (&protocol);
}

template <typename Record>
std::string print (const Record& record)
{
    std::ostringstream stream;
    stream << record;
    return stream.str();
}

inline Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes result;
    for (const auto& part : parts)
        result.insert (result.end(), part.begin(), part.end());
    return result;
}
} // namespace zorv::test
