#pragma once

#include <thrift/protocol/TProtocolDecorator.h>

#include <cstdint>
#include <memory>

namespace kx::network
{
// Reads one renderer message through the binary protocol, within what the plug-in keeps
// of it:
// - no list, set or map the reader takes holds more elements than a scene has channels: a
//   longer one is cut there, and the rest of the message reads as empty (no more fields,
//   no more elements);
// - no string (the method name included) holds more than max_string_length bytes: the
//   rest of a longer one is read past, never held.
// A field the reader does not know is read past whole, however long its lists: it is kept
// nowhere. What a frame costs to decode is then bounded by what the plug-in keeps, not by
// what the frame can carry.
class CappedListProtocol : public apache::thrift::protocol::TProtocolDecorator
{
public:
    static constexpr std::uint32_t max_elements = 256;
    // More than a name field and than what status and log lines read of a text, so cutting
    // here changes nothing the plug-in shows or logs.
    static constexpr std::uint32_t max_string_length = 1027;

    // Strings announced longer than string_size_limit (when not 0) are refused, as the
    // binary protocol refuses them.
    explicit CappedListProtocol (std::shared_ptr<apache::thrift::protocol::TProtocol> binary_protocol,
                                 std::int32_t string_size_limit = 0);

    // Whether the message read so far was cut.
    bool was_cut() const noexcept { return cut_depth >= 0 || ended; }

    uint32_t readMessageBegin_virt (std::string& name,
                                    apache::thrift::protocol::TMessageType& message_type,
                                    int32_t& sequence_id) override;
    uint32_t
    readFieldBegin_virt (std::string& name, apache::thrift::protocol::TType& field_type, int16_t& field_id) override;
    uint32_t readListBegin_virt (apache::thrift::protocol::TType& element_type, uint32_t& size) override;
    uint32_t readListEnd_virt() override;
    uint32_t readSetBegin_virt (apache::thrift::protocol::TType& element_type, uint32_t& size) override;
    uint32_t readSetEnd_virt() override;
    uint32_t readMapBegin_virt (apache::thrift::protocol::TType& key_type,
                                apache::thrift::protocol::TType& value_type,
                                uint32_t& size) override;
    uint32_t readMapEnd_virt() override;

    uint32_t readBool_virt (bool& value) override;
    uint32_t readBool_virt (std::vector<bool>::reference value) override;
    uint32_t readByte_virt (int8_t& value) override;
    uint32_t readI16_virt (int16_t& value) override;
    uint32_t readI32_virt (int32_t& value) override;
    uint32_t readI64_virt (int64_t& value) override;
    uint32_t readDouble_virt (double& value) override;
    uint32_t readString_virt (std::string& value) override;
    uint32_t readBinary_virt (std::string& value) override;
    uint32_t skip_virt (apache::thrift::protocol::TType type) override;

private:
    // Counts an open container and cuts it when it is too long.
    uint32_t limit (uint32_t result, uint32_t& size);
    // A container of the part of the message that reads as empty.
    uint32_t open_empty (apache::thrift::protocol::TType& element_type, uint32_t& size);
    // Closes a container; the message ends with the one that was cut.
    void close();

    template <typename Value, typename Read>
    uint32_t read_unless_ended (Value& value, Read&& read);
    uint32_t read_string (std::string& value);
    uint32_t read_string_body (std::string& value, std::int32_t size);

    std::shared_ptr<apache::thrift::protocol::TProtocol> inner;
    std::int32_t string_size_limit;
    // Inside a field being read past: its containers are not cut.
    int skipping = 0;
    // Containers open now, and the depth of the one that was cut (-1 for none).
    int depth = 0;
    int cut_depth = -1;
    // Past the end of the cut container: nothing more is read.
    bool ended = false;
};
} // namespace kx::network
