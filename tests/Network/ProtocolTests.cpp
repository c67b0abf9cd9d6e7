// The renderer protocol byte by byte: what the plug-in's client sends and how the
// plug-in's dispatch processor treats what the renderer sends.
#include "Support/ModelValues.h"
#include "Support/ThriftBytes.h"

#include "ZorvanePlugin.h"
#include "ZorvaneRenderer.h"

#include <thrift/TApplicationException.h>
#include <thrift/TOutput.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kx::model::zorvane;
using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TFramedTransport;
using apache::thrift::transport::TMemoryBuffer;
using zorv::test::Bytes;
using zorv::test::concat;

namespace
{
// Binary-protocol type bytes and message types.
constexpr std::uint8_t t_stop = 0, t_bool = 2, t_double = 4, t_i16 = 6, t_i32 = 8, t_string = 11, t_struct = 12,
                       t_list = 15;
// Message type codes, written as the fourth byte of the strict header.
constexpr std::uint8_t call = 1, reply = 2, exception = 3, oneway = 4;

// Big-endian, most significant byte first; e.g. be32 (0x27) is 00 00 00 27.
Bytes be32 (std::uint32_t v)
{
    return { static_cast<std::uint8_t> (v >> 24),
             static_cast<std::uint8_t> (v >> 16),
             static_cast<std::uint8_t> (v >> 8),
             static_cast<std::uint8_t> (v) };
}

// A length-prefixed string with no terminator; e.g. text ("ab") is 00 00 00 02 61 62.
Bytes text (const std::string& s)
{
    return concat ({ be32 (static_cast<std::uint32_t> (s.size())), Bytes (s.begin(), s.end()) });
}

// Field header: the type byte, then the id as two big-endian bytes whose high byte is fixed at 0.
Bytes field (std::uint8_t type, std::uint8_t id)
{
    return { type, 0, id };
}

// e.g. i16_field (9, 5) is 06 00 09 00 05, the source_index field inside apply_diff_5.
Bytes i16_field (std::uint8_t id, std::int16_t v)
{
    return { t_i16, 0, id, static_cast<std::uint8_t> (v >> 8), static_cast<std::uint8_t> (v) };
}

// Negative values go through the unsigned cast, so -1 is written as FF FF FF FF.
Bytes i32_field (std::uint8_t id, std::int32_t v)
{
    return concat ({ field (t_i32, id), be32 (static_cast<std::uint32_t> (v)) });
}

Bytes double_field (std::uint8_t id, double v)
{
    std::uint64_t bits;
    // The IEEE bits are copied out with memcpy and then written high word first.
    std::memcpy (&bits, &v, sizeof bits);
    return concat ({ field (t_double, id),
                     be32 (static_cast<std::uint32_t> (bits >> 32)),
                     be32 (static_cast<std::uint32_t> (bits)) });
}

// Ends a struct or an argument list.
const Bytes stop { t_stop };

// The strict (versioned) header: 80 01 00 <type>, the name, the sequence id.
Bytes header (const std::string& name, std::uint8_t type, std::int32_t seqid = 0)
{
    return concat ({ Bytes { 0x80, 0x01, 0x00, type }, text (name), be32 (static_cast<std::uint32_t> (seqid)) });
}

Bytes message (const std::string& name, std::uint8_t type, const Bytes& arguments, std::int32_t seqid = 0)
{
    return concat ({ header (name, type, seqid), arguments });
}

std::shared_ptr<TMemoryBuffer> buffer_holding (const Bytes& bytes)
{
    auto buffer = std::make_shared<TMemoryBuffer> (static_cast<std::uint32_t> (bytes.size() + 1));
    // Written bytes become the buffer's readable input, consumed from the front.
    buffer->write (bytes.data(), static_cast<std::uint32_t> (bytes.size()));
    return buffer;
}

Bytes contents (TMemoryBuffer& buffer)
{
    // Gives the bytes written and not yet read.
    const auto s = buffer.getBufferAsString();
    return Bytes (s.begin(), s.end());
}

// Used as a failure message so a mismatch shows the bytes; e.g. { 0x80, 0x01 } gives "80 01 ".
std::string hex (const Bytes& bytes)
{
    std::ostringstream out;
    for (auto b : bytes)
        out << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15] << ' ';
    return out.str();
}

SourceDiff diff_with_index (std::int16_t index)
{
    // Only source_index is set; every optional field is left unset and so is not written.
    SourceDiff diff;
    diff.source_index = index;
    return diff;
}

//==============================================================================
// The 39 bytes of apply_source_diff with a diff that carries only source_index = 5.
const Bytes apply_diff_5 =
    concat ({ Bytes { 0x80, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x11 },
              Bytes { 'a', 'p', 'p', 'l', 'y', '_', 's', 'o', 'u', 'r', 'c', 'e', '_', 'd', 'i', 'f', 'f' },
              Bytes { 0x00, 0x00, 0x00, 0x00 },
              Bytes { 0x0C, 0x00, 0x01 },
              Bytes { 0x06, 0x00, 0x09, 0x00, 0x05 },
              Bytes { 0x00 },
              Bytes { 0x00 } });
} // namespace

//==============================================================================
TEST (RendererClientSending, ApplySourceDiffIsThe39ByteMessage)
{
    // 8 header bytes, 17 name bytes, 4 sequence id bytes, a 3-byte struct field header, the 5-byte
    // i16 field and two stops make 39.
    ASSERT_EQ (apply_diff_5.size(), 39u);
    auto buffer = std::make_shared<TMemoryBuffer>();
    // With a single protocol the client uses it for both directions; only the output is checked
    // here.
    ZorvaneRendererClient client (std::make_shared<TBinaryProtocol> (buffer));

    client.apply_source_diff (diff_with_index (5));

    EXPECT_EQ (contents (*buffer), apply_diff_5) << hex (contents (*buffer));
}

TEST (RendererClientSending, FramedTransportSendsOneFrameWithItsLength)
{
    auto wire = std::make_shared<TMemoryBuffer>();
    // The framed transport wraps the memory buffer, so each message reaches the wire with its
    // length in front.
    auto framed = std::make_shared<TFramedTransport> (wire);
    ZorvaneRendererClient client (std::make_shared<TBinaryProtocol> (framed));

    client.apply_source_diff (diff_with_index (5));
    client.drag_end (2);

    const auto drag_end_message = message ("drag_end", oneway, concat ({ i32_field (1, 2), stop }));
    // 0x27 is 39, the length of apply_diff_5; the expected bytes show each call flushed as its own
    // frame.
    const auto expected = concat ({ Bytes { 0x00, 0x00, 0x00, 0x27 },
                                    apply_diff_5,
                                    be32 (static_cast<std::uint32_t> (drag_end_message.size())),
                                    drag_end_message });
    EXPECT_EQ (contents (*wire), expected) << hex (contents (*wire));
}

// One send check: what names the instance, send makes the call, expected is the exact output.
struct SendCase
{
    const char* what;
    std::function<void (ZorvaneRendererClient&)> send;
    Bytes expected;
};

class RendererClientSend : public testing::TestWithParam<SendCase>
{
};

// Every operation writes one one-way message with sequence id 0 and never reads:
// the input side holds a byte that must still be there afterwards.
TEST_P (RendererClientSend, WritesOneOnewayMessageAndReadsNothing)
{
    // A sentinel byte on the input side; if the client tried to read a reply, this byte would be
    // consumed.
    auto input = buffer_holding ({ 0x55 });
    auto output = std::make_shared<TMemoryBuffer>();
    // Separate input and output protocols, so reads and writes can be checked apart.
    ZorvaneRendererClient client (std::make_shared<TBinaryProtocol> (input),
                                  std::make_shared<TBinaryProtocol> (output));

    GetParam().send (client);

    const auto written = contents (*output);
    EXPECT_EQ (written, GetParam().expected) << hex (written);
    ASSERT_GE (written.size(), 4u);
    // Byte 3 of the strict header is the message type.
    EXPECT_EQ (written[3], oneway);
    EXPECT_EQ (input->available_read(), 1u);
}

// Each instance is named after the case's what field.
INSTANTIATE_TEST_SUITE_P (
    Operations,
    RendererClientSend,
    testing::Values (
        SendCase { "apply_source_diff",
                   [] (ZorvaneRendererClient& c) { c.apply_source_diff (diff_with_index (5)); },
                   apply_diff_5 },
        SendCase { "apply_source_diff_with_fields",
                   [] (ZorvaneRendererClient& c)
                   {
                       // Fields are written in id order (channel 3, colour 4, source_index 9), not
                       // in the order they are set, so source_index comes last.
                       auto diff = diff_with_index (3);
                       // __set_ marks an optional field as present; only then is it written.
                       // source_index is written after a plain assignment.
                       diff.__set_channel (3);
                       diff.__set_colour (0x00FF7FFE);
                       c.apply_source_diff (diff);
                   },
                   message ("apply_source_diff",
                            oneway,
                            concat ({ field (t_struct, 1),
                                      i16_field (3, 3),
                                      i32_field (4, 0x00FF7FFE),
                                      i16_field (9, 3),
                                      stop,
                                      stop })) },
        SendCase { "set_source_subscribe_to_scene_updates",
                   [] (ZorvaneRendererClient& c) { c.set_source_subscribe_to_scene_updates (true); },
                   message ("set_source_subscribe_to_scene_updates", oneway, Bytes { t_bool, 0, 1, 1, t_stop }) },
        SendCase { "drag_begin",
                   [] (ZorvaneRendererClient& c) { c.drag_begin (7); },
                   message ("drag_begin", oneway, concat ({ i32_field (1, 7), stop })) },
        SendCase { "source_dragged",
                   [] (ZorvaneRendererClient& c) { c.source_dragged (7, zorv::test::make_position (0.5, 0.25, -0.5)); },
                   message ("source_dragged",
                            oneway,
                            concat ({ i32_field (1, 7),
                                      field (t_struct, 2),
                                      double_field (1, 0.5),
                                      double_field (2, 0.25),
                                      double_field (3, -0.5),
                                      stop,
                                      stop })) },
        SendCase { "drag_end",
                   [] (ZorvaneRendererClient& c) { c.drag_end (-1); },
                   message ("drag_end", oneway, concat ({ i32_field (1, -1), stop })) }),
    [] (const auto& test) { return std::string (test.param.what); });

//==============================================================================
namespace
{
// Records every call as text, or throws from every call when asked to.
class RecordingHandler : public ZorvanePluginIf
{
public:
    // One line per handler call, in arrival order.
    std::vector<std::string> calls;
    // The latest post_source_states list, for checking decoded fields.
    std::vector<Source> last_sources;
    // When true, every call throws after it is recorded.
    bool throw_from_every_call = false;

    void drag_begin (const int32_t channel) override { record ("drag_begin(" + std::to_string (channel) + ")"); }
    void source_dragged (const int32_t channel, const Position& p) override
    {
        record ("source_dragged(" + std::to_string (channel) + ", " + zorv::test::print (p) + ")");
    }
    void drag_end (const int32_t channel) override { record ("drag_end(" + std::to_string (channel) + ")"); }
    void post_error (const std::string& message) override { record ("post_error(" + message + ")"); }
    void post_set_source_channel_result (const int32_t result) override
    {
        record ("post_set_source_channel_result(" + std::to_string (result) + ")");
    }
    void post_source_states (const std::vector<Source>& sources) override
    {
        last_sources = sources;
        record ("post_source_states(" + std::to_string (sources.size()) + ")");
    }
    void apply_source_diff (const SourceDiff& diff) override
    {
        record ("apply_source_diff(" + zorv::test::print (diff) + ")");
    }

private:
    // Records before throwing, so a throwing call still appears exactly once in calls.
    void record (const std::string& text)
    {
        calls.push_back (text);
        if (throw_from_every_call)
            throw std::runtime_error ("handler failed");
    }
};

// Keeps what Thrift's global output prints while a test runs.
class ThriftOutputCapture
{
public:
    // Clears the shared store so lines from earlier tests do not carry over, then routes Thrift's
    // global output into it.
    ThriftOutputCapture()
    {
        printed().clear();
        apache::thrift::GlobalOutput.setOutputFunction (&ThriftOutputCapture::keep);
    }
    ~ThriftOutputCapture()
    {
        // Puts back Thrift's default timestamped printer, whatever was installed before.
        apache::thrift::GlobalOutput.setOutputFunction (&apache::thrift::TOutput::errorTimeWrapper);
    }

    // A function-local static, because keep is a plain function pointer with no object to reach.
    static std::vector<std::string>& printed()
    {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    // Appends each line Thrift prints.
    static void keep (const char* message) { printed().emplace_back (message); }
};

class PluginDispatch : public testing::Test
{
protected:
    // Shared with the processor, so the test can read what the handler received.
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    ZorvanePluginProcessor processor { handler };
    // Empty until process or a test fills it.
    std::shared_ptr<TMemoryBuffer> input;
    std::shared_ptr<TMemoryBuffer> output = std::make_shared<TMemoryBuffer>();

    // Handles one message of the input; more may follow in the same buffer.
    bool process_next()
    {
        // New protocol wrappers are made on each call over the same buffers, so bytes left unread
        // stay for the next call. No connection context is passed.
        return processor.process (
            std::make_shared<TBinaryProtocol> (input), std::make_shared<TBinaryProtocol> (output), nullptr);
    }

    bool process (const Bytes& bytes)
    {
        // Replaces the input; the output keeps anything written before.
        input = buffer_holding (bytes);
        return process_next();
    }

    // Everything the processor wrote and nothing has yet read.
    Bytes reply() { return contents (*output); }
};

std::string default_diff_text()
{
    // What a missing diff argument decodes to: a default-constructed SourceDiff.
    return "apply_source_diff(" + zorv::test::print (SourceDiff {}) + ")";
}
} // namespace

TEST_F (PluginDispatch, EveryMethodReachesTheHandler)
{
    SourceDiff diff;
    diff.source_index = 4;
    // gain is set through __set_, so it is written as an optional field.
    diff.__set_gain (-1);

    // source_dragged leaves out field 2, so y comes out 0 in the expected text.
    const Bytes messages = concat (
        { message ("drag_begin", oneway, concat ({ i32_field (1, 7), stop })),
          message ("source_dragged",
                   oneway,
                   concat ({ i32_field (1, 7),
                             field (t_struct, 2),
                             double_field (1, 0.5),
                             double_field (3, -0.5),
                             stop,
                             stop })),
          message ("drag_end", oneway, concat ({ i32_field (1, 7), stop })),
          message ("post_error", oneway, concat ({ field (t_string, 1), text ("Channel already taken"), stop })),
          message ("post_set_source_channel_result", oneway, concat ({ i32_field (1, 1), stop })),
          message ("apply_source_diff", oneway, concat ({ field (t_struct, 1), zorv::test::to_bytes (diff), stop })) });
    input = buffer_holding (messages);

    // Six messages in one buffer, handled one per call; each must return true.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE (process_next());

    const std::vector<std::string> expected {
        "drag_begin(7)",
        "source_dragged(7, Position(x=0.5, y=0, z=-0.5))",
        "drag_end(7)",
        "post_error(Channel already taken)",
        "post_set_source_channel_result(1)",
        "apply_source_diff(" + zorv::test::print (diff) + ")",
    };
    EXPECT_EQ (handler->calls, expected);
    EXPECT_TRUE (reply().empty());
    // All six messages were consumed in full.
    EXPECT_EQ (input->available_read(), 0u);
}

struct MissingArgumentCase
{
    // The method to send with an empty argument list.
    const char* method;
    // The default-valued call the handler should see.
    std::string expected_call;
};

class PluginDispatchMissingArgument : public PluginDispatch, public testing::WithParamInterface<MissingArgumentCase>
{
};

TEST_P (PluginDispatchMissingArgument, GivesTheDefault)
{
    // The argument struct is only a stop byte, so every argument is absent and the handler gets
    // default values, e.g. drag_begin (0).
    ASSERT_TRUE (process (message (GetParam().method, oneway, stop)));
    EXPECT_EQ (handler->calls, std::vector<std::string> { GetParam().expected_call });
    EXPECT_TRUE (reply().empty());
}

INSTANTIATE_TEST_SUITE_P (
    Methods,
    PluginDispatchMissingArgument,
    testing::Values (MissingArgumentCase { "drag_begin", "drag_begin(0)" },
                     MissingArgumentCase { "source_dragged", "source_dragged(0, Position(x=0, y=0, z=0))" },
                     MissingArgumentCase { "drag_end", "drag_end(0)" },
                     MissingArgumentCase { "post_error", "post_error()" },
                     MissingArgumentCase { "post_set_source_channel_result", "post_set_source_channel_result(0)" },
                     MissingArgumentCase { "post_source_states", "post_source_states(0)" },
                     MissingArgumentCase { "apply_source_diff", default_diff_text() }),
    [] (const auto& test) { return std::string (test.param.method); });

TEST_F (PluginDispatch, DiffWithoutSourceIndexFailsAndTheHandlerIsNotCalled)
{
    // A diff struct holding only field 5 (an i16 of 77) and no source_index (field 9).
    const auto diff_without_index = concat ({ i16_field (5, 77), stop });
    try
    {
        process (message ("apply_source_diff", oneway, concat ({ field (t_struct, 1), diff_without_index, stop })));
        FAIL() << "a diff without source_index must not dispatch";
    }
    catch (const TProtocolException& e)
    {
        // The missing source_index fails the read as invalid data before the handler is called.
        EXPECT_EQ (e.getType(), TProtocolException::INVALID_DATA);
        EXPECT_STREQ (e.what(), "TProtocolException: Invalid data");
    }
    EXPECT_TRUE (handler->calls.empty());
    EXPECT_TRUE (reply().empty());
}

TEST_F (PluginDispatch, EmptySourceListArrivesEmpty)
{
    ASSERT_TRUE (process (
        message ("post_source_states", oneway, concat ({ field (t_list, 1), Bytes { t_struct }, be32 (0), stop }))));
    EXPECT_EQ (handler->calls, std::vector<std::string> { "post_source_states(0)" });
    EXPECT_TRUE (handler->last_sources.empty());
}

TEST_F (PluginDispatch, ListElementsTakeTheSourceDefaultsForWhatIsLeftOut)
{
    // A source with name and channel set; gain is left out, and the check below shows it decodes
    // as 1.0.
    const auto named = concat ({ field (t_string, 1), text ("Pad"), i32_field (3, 12), stop });
    ASSERT_TRUE (process (message ("post_source_states",
                                   oneway,
                                   concat ({ field (t_list, 1), Bytes { t_struct }, be32 (2), named, stop, stop }))));
    ASSERT_EQ (handler->last_sources.size(), 2u);
    EXPECT_EQ (handler->last_sources[0].name, "Pad");
    EXPECT_EQ (handler->last_sources[0].channel, 12);
    EXPECT_EQ (handler->last_sources[0].gain, 1.0);
    // A bare element equals Source {}.
    EXPECT_EQ (handler->last_sources[1], Source {});
}

class PluginDispatchUnknownName : public PluginDispatch, public testing::WithParamInterface<const char*>
{
};

// The arguments are skipped, so the next message in the stream is read correctly.
TEST_P (PluginDispatchUnknownName, RepliesWithTheExceptionMessage)
{
    // Each case is a name the plug-in does not dispatch: a renderer method, wrong case, a made-up
    // name, and the empty string.
    const std::string name = GetParam();
    // Sequence id 77 must come back in the exception reply; a valid drag_end follows in the same
    // buffer.
    input = buffer_holding (
        concat ({ message (name, oneway, concat ({ i32_field (1, 7), double_field (2, 1.0), stop }), 77),
                  message ("drag_end", oneway, concat ({ i32_field (1, 3), stop })) }));

    ASSERT_TRUE (process_next());
    EXPECT_TRUE (handler->calls.empty());

    const std::string text_of_exception = "Invalid method name: '" + name + "'";
    // The exception reply echoes the name and sequence id 77, then carries the message as field 1
    // and type 1 as field 2.
    const auto expected = concat (
        { header (name, exception, 77), field (t_string, 1), text (text_of_exception), i32_field (2, 1), stop });
    EXPECT_EQ (reply(), expected) << hex (reply());

    // The same reply read back as Thrift reads it.
    TBinaryProtocol reader (output);
    // The same bytes read back through Thrift's own decoder.
    std::string read_name;
    apache::thrift::protocol::TMessageType type;
    std::int32_t seqid = 0;
    reader.readMessageBegin (read_name, type, seqid);
    TApplicationException x;
    x.read (&reader);
    EXPECT_EQ (read_name, name);
    EXPECT_EQ (type, apache::thrift::protocol::T_EXCEPTION);
    EXPECT_EQ (seqid, 77);
    // Type 1 in the reply bytes is UNKNOWN_METHOD.
    EXPECT_EQ (x.getType(), TApplicationException::UNKNOWN_METHOD);
    EXPECT_STREQ (x.what(), text_of_exception.c_str());

    // The next message decodes cleanly only if the unknown message's arguments were skipped in
    // full.
    ASSERT_TRUE (process_next());
    EXPECT_EQ (handler->calls, std::vector<std::string> { "drag_end(3)" });
}

INSTANTIATE_TEST_SUITE_P (
    Names,
    PluginDispatchUnknownName,
    testing::Values ("set_source_subscribe_to_scene_updates", "Drag_begin", "POST_ERROR", "nothing", ""),
    [] (const auto& test)
    {
        // Test names cannot be empty, so "" is shown as "empty".
        const std::string name = test.param;
        return name.empty() ? std::string ("empty") : name;
    });

TEST_F (PluginDispatch, CallIsHandledLikeOnewayAndGetsNoReply)
{
    // A call message with sequence id 9 reaches the handler, but no reply is written.
    ASSERT_TRUE (process (message ("post_error", call, concat ({ field (t_string, 1), text ("boom"), stop }), 9)));
    EXPECT_EQ (handler->calls, std::vector<std::string> { "post_error(boom)" });
    EXPECT_TRUE (reply().empty());
}

TEST_F (PluginDispatch, OldHeaderWithoutVersionWordIsRead)
{
    const std::string name = "drag_begin";
    // The header without a version word: it starts with the name length, whose high bit is clear,
    // then the type byte and the sequence id.
    const auto old_header = concat ({ text (name), Bytes { oneway }, be32 (0) });
    ASSERT_TRUE (process (concat ({ old_header, i32_field (1, 5), stop })));
    EXPECT_EQ (handler->calls, std::vector<std::string> { "drag_begin(5)" });
}

TEST_F (PluginDispatch, WrongVersionWordFailsBeforeDispatch)
{
    // Version word 80 02 instead of 80 01.
    const auto bytes =
        concat ({ Bytes { 0x80, 0x02, 0x00, oneway }, text ("drag_begin"), be32 (0), i32_field (1, 5), stop });
    try
    {
        process (bytes);
        FAIL() << "a wrong version word must not dispatch";
    }
    catch (const TProtocolException& e)
    {
        EXPECT_EQ (e.getType(), TProtocolException::BAD_VERSION);
        // Rejected while the header is read, before any method lookup.
        EXPECT_STREQ (e.what(), "Bad version identifier");
    }
    EXPECT_TRUE (handler->calls.empty());
    EXPECT_TRUE (reply().empty());
}

class PluginDispatchMessageType : public PluginDispatch, public testing::WithParamInterface<std::uint8_t>
{
};

TEST_P (PluginDispatchMessageType, OtherThanCallOrOnewayIsNotDispatched)
{
    // Captures Thrift's log for this test's scope.
    const ThriftOutputCapture thrift_output;
    const auto arguments = concat ({ i32_field (1, 5), stop });

    // process returns false for these types instead of throwing.
    EXPECT_FALSE (process (message ("drag_begin", GetParam(), arguments)));

    EXPECT_TRUE (handler->calls.empty());
    EXPECT_TRUE (reply().empty());
    // Only the header was consumed; the argument bytes are left in the buffer.
    EXPECT_EQ (input->available_read(), arguments.size()) << "the rest of the message stays unread";
    const auto expected_log = "received invalid message type " + std::to_string (GetParam()) + " from client";
    // Exactly one log line, naming the type as a decimal number.
    EXPECT_EQ (ThriftOutputCapture::printed(), std::vector<std::string> { expected_log });
}

// Types 0, reply, exception, 5 and 0xFF; only call and oneway dispatch.
INSTANTIATE_TEST_SUITE_P (
    Types,
    PluginDispatchMessageType,
    testing::Values (std::uint8_t { 0 }, reply, exception, std::uint8_t { 5 }, std::uint8_t { 0xFF }));

class PluginDispatchThrowingHandler : public PluginDispatch, public testing::WithParamInterface<const char*>
{
};

TEST_P (PluginDispatchThrowingHandler, ExceptionIsSwallowed)
{
    // Each handler method throws after recording.
    handler->throw_from_every_call = true;
    const std::string method = GetParam();
    bool handled = false;
    // The handler's exception must not escape process, and process still reports the message as
    // handled.
    EXPECT_NO_THROW (handled = process (message (method, oneway, stop)));

    EXPECT_TRUE (handled);
    // Exactly one call was recorded before the throw.
    EXPECT_EQ (handler->calls.size(), 1u);
    EXPECT_TRUE (reply().empty());
}

INSTANTIATE_TEST_SUITE_P (Methods,
                          PluginDispatchThrowingHandler,
                          testing::Values ("drag_begin",
                                           "source_dragged",
                                           "drag_end",
                                           "post_error",
                                           "post_set_source_channel_result",
                                           "post_source_states",
                                           "apply_source_diff"),
                          [] (const auto& test) { return std::string (test.param); });

TEST_F (PluginDispatch, TruncatedMessageThrowsAndCallsNothing)
{
    // Ends with the four bytes of the value 5 and the stop byte.
    const auto full = message ("drag_begin", oneway, concat ({ i32_field (1, 5), stop }));
    // Dropping the last 3 bytes cuts the i32 value in half, so the read runs out of input partway
    // through it.
    EXPECT_THROW (process (Bytes (full.begin(), full.end() - 3)), apache::thrift::transport::TTransportException);
    // Nothing reaches the handler because the arguments never finish decoding.
    EXPECT_TRUE (handler->calls.empty());
}
