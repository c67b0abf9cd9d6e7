#include "Network/CappedListProtocol.h"

namespace kx::network
{
using apache::thrift::protocol::TType;

CappedListProtocol::CappedListProtocol (std::shared_ptr<apache::thrift::protocol::TProtocol> binary_protocol)
    : TProtocolDecorator (binary_protocol), inner (std::move (binary_protocol))
{
}

uint32_t CappedListProtocol::limit (uint32_t result, uint32_t& size)
{
    ++depth;
    if (size > max_elements)
    {
        size = max_elements;
        cut_depth = depth;
    }
    return result;
}

void CappedListProtocol::close()
{
    if (depth == cut_depth)
    {
        ended = true;
        cut_depth = -1;
    }
    --depth;
}

uint32_t CappedListProtocol::open_empty (TType& element_type, uint32_t& size)
{
    ++depth;
    element_type = apache::thrift::protocol::T_STOP;
    size = 0;
    return 0;
}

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
    return read_unless_ended (value, [this] (std::string& v) { return inner->readString (v); });
}

uint32_t CappedListProtocol::readBinary_virt (std::string& value)
{
    return read_unless_ended (value, [this] (std::string& v) { return inner->readBinary (v); });
}
} // namespace kx::network
