/*
 * Wraps a binary Thrift protocol so that decoding one message holds bounded memory. Each container
 * begin passes through limit, which trims an over-long count to max_elements and remembers that
 * container's depth. When that container ends, every later field read returns T_STOP, every
 * container is empty and every value is default, so the generated reader winds down without taking
 * more bytes. Strings keep at most max_string_length bytes, and the rest is read past.
 */
#include "Network/CappedListProtocol.h"

#include "Model/ExternalText.h"
#include "Model/SourceStateSynchroniser.h"

#include <thrift/protocol/TBinaryProtocol.h>

#include <algorithm>

namespace kx::network
{
using apache::thrift::protocol::TType;

// A line reads at most three bytes past its length (the rest of its last character).
static_assert (CappedListProtocol::max_string_length >= kx::model::external_text::max_line_length + 3 &&
               CappedListProtocol::max_string_length >= kx::model::zorvane::name_field_size);

// The decorator forwards the calls not overridden here; inner is also kept to reach its transport
// directly for string bodies.
CappedListProtocol::CappedListProtocol (std::shared_ptr<apache::thrift::protocol::TProtocol> binary_protocol,
                                        std::int32_t string_size_limit_to_use)
    : TProtocolDecorator (binary_protocol),
      inner (std::move (binary_protocol)),
      string_size_limit (string_size_limit_to_use)
{
}

// Depth rises for every container, cut or not, so close can match it. Nothing is cut inside a
// skip, which must consume every element the bytes hold. A list of 300 reads as 256, and its end
// stops the message.
uint32_t CappedListProtocol::limit (uint32_t result, uint32_t& size)
{
    ++depth;
    if (skipping == 0 && size > max_elements)
    {
        size = max_elements;
        cut_depth = depth;
    }
    return result;
}

// Only the cut container's end sets ended; cut_depth returns to -1 while ended keeps was_cut true.
void CappedListProtocol::close()
{
    if (depth == cut_depth)
    {
        ended = true;
        cut_depth = -1;
    }
    --depth;
}

// Raises depth like limit so the matching end's close stays balanced, and reports zero elements
// without reading.
uint32_t CappedListProtocol::open_empty (TType& element_type, uint32_t& size)
{
    ++depth;
    element_type = apache::thrift::protocol::T_STOP;
    size = 0;
    return 0;
}

// Once ended, a scalar read yields a default value and zero bytes, leaving the transport
// untouched.
template <typename Value, typename Read>
uint32_t CappedListProtocol::read_unless_ended (Value& value, Read&& read)
{
    if (ended)
    {
        value = Value();
        return 0;
    }
    return read (value);
}

// T_STOP makes the generated reader finish the struct it is in, so enclosing structs end in turn.
uint32_t CappedListProtocol::readFieldBegin_virt (std::string& name, TType& field_type, int16_t& field_id)
{
    if (ended)
    {
        field_type = apache::thrift::protocol::T_STOP;
        field_id = 0;
        return 0;
    }
    return inner->readFieldBegin (name, field_type, field_id);
}

// The container ends (which read nothing in the binary protocol) still reach it, so that
// its own bookkeeping stays balanced.
uint32_t CappedListProtocol::readListBegin_virt (TType& element_type, uint32_t& size)
{
    if (ended)
        return open_empty (element_type, size);
    return limit (inner->readListBegin (element_type, size), size);
}

uint32_t CappedListProtocol::readListEnd_virt()
{
    close();
    return inner->readListEnd();
}

uint32_t CappedListProtocol::readSetBegin_virt (TType& element_type, uint32_t& size)
{
    if (ended)
        return open_empty (element_type, size);
    return limit (inner->readSetBegin (element_type, size), size);
}

uint32_t CappedListProtocol::readSetEnd_virt()
{
    close();
    return inner->readSetEnd();
}

uint32_t CappedListProtocol::readMapBegin_virt (TType& key_type, TType& value_type, uint32_t& size)
{
    if (ended)
    {
        value_type = apache::thrift::protocol::T_STOP;
        return open_empty (key_type, size);
    }
    return limit (inner->readMapBegin (key_type, value_type, size), size);
}

uint32_t CappedListProtocol::readMapEnd_virt()
{
    close();
    return inner->readMapEnd();
}

uint32_t CappedListProtocol::readBool_virt (bool& value)
{
    return read_unless_ended (value, [this] (bool& v) { return inner->readBool (v); });
}

// A vector<bool> element arrives as a proxy that the template's Value& cannot bind, so this
// repeats its logic.
uint32_t CappedListProtocol::readBool_virt (std::vector<bool>::reference value)
{
    if (ended)
    {
        value = false;
        return 0;
    }
    return inner->readBool (value);
}

uint32_t CappedListProtocol::readByte_virt (int8_t& value)
{
    return read_unless_ended (value, [this] (int8_t& v) { return inner->readByte (v); });
}

uint32_t CappedListProtocol::readI16_virt (int16_t& value)
{
    return read_unless_ended (value, [this] (int16_t& v) { return inner->readI16 (v); });
}

uint32_t CappedListProtocol::readI32_virt (int32_t& value)
{
    return read_unless_ended (value, [this] (int32_t& v) { return inner->readI32 (v); });
}

uint32_t CappedListProtocol::readI64_virt (int64_t& value)
{
    return read_unless_ended (value, [this] (int64_t& v) { return inner->readI64 (v); });
}

uint32_t CappedListProtocol::readDouble_virt (double& value)
{
    return read_unless_ended (value, [this] (double& v) { return inner->readDouble (v); });
}

uint32_t CappedListProtocol::readString_virt (std::string& value)
{
    return read_unless_ended (value, [this] (std::string& v) { return read_string (v); });
}

uint32_t CappedListProtocol::readBinary_virt (std::string& value)
{
    return read_unless_ended (value, [this] (std::string& v) { return read_string (v); });
}

uint32_t CappedListProtocol::skip_virt (TType type)
{
    if (ended)
        return 0;
    // Read past through this protocol, so that its strings are not held either.
    ++skipping;
    // Leave lowers skipping on every exit, a throw included, so cutting does not stay switched
    // off.
    struct Leave
    {
        int& count;
        ~Leave() { --count; }
    } const leave { skipping };
    // The library's skip calls back into this object, so nested containers are counted but not
    // trimmed, and strings are read past.
    return apache::thrift::protocol::skip (*this, type);
}

// As the binary protocol reads a message's head (without strict reading), but the name
// is a string like any other.
uint32_t CappedListProtocol::readMessageBegin_virt (std::string& name,
                                                    apache::thrift::protocol::TMessageType& message_type,
                                                    int32_t& sequence_id)
{
    using apache::thrift::protocol::TBinaryProtocol;
    using apache::thrift::protocol::TProtocolException;

    std::int32_t head = 0;
    auto result = inner->readI32 (head);
    // A negative head is the versioned form: its version bits must match, its low byte is the
    // type, and the name follows as a sized string.
    if (head < 0)
    {
        if ((head & TBinaryProtocol::VERSION_MASK) != TBinaryProtocol::VERSION_1)
            throw TProtocolException (TProtocolException::BAD_VERSION, "Bad version identifier");
        message_type = static_cast<apache::thrift::protocol::TMessageType> (head & 0xff);
        result += read_string (name);
    }
    else
    {
        // Otherwise the head was the name's length, and the type byte follows the name.
        std::int8_t type = 0;
        result += read_string_body (name, head);
        result += inner->readByte (type);
        message_type = static_cast<apache::thrift::protocol::TMessageType> (type);
    }
    return result + inner->readI32 (sequence_id);
}

uint32_t CappedListProtocol::read_string (std::string& value)
{
    std::int32_t size = 0;
    const auto result = inner->readI32 (size);
    return result + read_string_body (value, size);
}

// Throws before taking any byte. A body of 10000 bytes keeps the first 1027 and reads past 8973 in
// chunks of 4096, 4096 and 781.
uint32_t CappedListProtocol::read_string_body (std::string& value, std::int32_t size)
{
    using apache::thrift::protocol::TProtocolException;
    if (size < 0)
        throw TProtocolException (TProtocolException::NEGATIVE_SIZE);
    if (string_size_limit > 0 && size > string_size_limit)
        throw TProtocolException (TProtocolException::SIZE_LIMIT);

    auto& transport = *inner->getTransport();
    const auto length = static_cast<std::uint32_t> (size);
    value.resize (std::min (length, max_string_length));
    if (! value.empty())
        transport.readAll (reinterpret_cast<std::uint8_t*> (&value[0]), static_cast<std::uint32_t> (value.size()));

    std::uint8_t passed[4096];
    for (auto rest = length - static_cast<std::uint32_t> (value.size()); rest > 0;)
    {
        const auto count = std::min (rest, static_cast<std::uint32_t> (sizeof (passed)));
        transport.readAll (passed, count);
        rest -= count;
    }
    // The full announced length, so the count matches what the transport consumed; read_string
    // adds the size's 4 bytes.
    return length;
}
} // namespace kx::network
