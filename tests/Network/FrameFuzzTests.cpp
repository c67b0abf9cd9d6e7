/*
 * Checks the frame decoding on generated input: a seeded Generator builds random plugin calls as
 * replayable Call closures, encode turns each into a frame through the generated client, and
 * Dispatcher runs the frame through NetworkClientThread::dispatch_frame into a processor whose
 * handler enqueues into its own IncomingCallQueue, then drains that queue into call strings. Valid
 * frames must decode to exactly the strings that a RecordingPlugin records for the same Call.
 * Frames damaged by mutate may be refused by an exception but must never yield more than one call,
 * and the run must see both outcomes.
 */
#include "Network/NetworkClientThread.h"
#include "Network/NetworkTestSupport.h"
#include "Support/RendererPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace zorv::test
{
namespace
{
using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using kx::model::zorvane::ZorvanePluginClient;
using kx::model::zorvane::ZorvanePluginIf;
using kx::network::IncomingCallQueue;
using kx::network::NetworkClientThread;

using Call = std::function<void (ZorvanePluginIf&)>;

// A fixed seed makes every run generate the same calls and the same mutations; only the time bound
// can cut a run short.
constexpr std::uint32_t seed = 20240611;
// Caps the mutated loop; on a fast build this count ends it before time_budget does.
constexpr int case_count = 20000;
// Throwing is slow where exceptions unwind through libunwind: the time bound keeps the
// loop short in sanitizer builds too.
constexpr auto time_budget = std::chrono::seconds (3);

class Generator
{
public:
    // The engine is seeded once, and every draw below advances it, so the order of draws fixes
    // what each later case gets.
    explicit Generator (std::uint32_t seed_to_use) : random (seed_to_use) {}

    // Uniform over 0 to bound - 1: below (4) gives 0, 1, 2 or 3. The bound must be at least 1.
    int below (int bound) { return std::uniform_int_distribution<int> (0, bound - 1) (random); }
    std::uint8_t byte() { return static_cast<std::uint8_t> (below (256)); }

    std::string text()
    {
        // Between 0 and 39 characters, each drawn from all 256 byte values, so a text can hold NUL
        // bytes and byte sequences that are not UTF-8.
        std::string result (static_cast<std::size_t> (below (40)), '\0');
        for (auto& c : result)
            c = static_cast<char> (byte());
        return result;
    }

    double number()
    {
        // Cases 0 and 1 give NaN and infinity, each with a chance of one in four; the other half
        // of the draws are ordinary values in [-2, 2).
        switch (below (4))
        {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return std::numeric_limits<double>::infinity();
            default:
                return std::uniform_real_distribution<double> (-2.0, 2.0) (random);
        }
    }

    Position position()
    {
        Position result;
        result.x = number();
        result.y = number();
        result.z = number();
        return result;
    }

    Source source()
    {
        Source result;
        result.name = text();
        result.position = position();
        // Channels run from -20 to 279, so some of them are negative.
        result.channel = below (300) - 20;
        result.gain = number();
        result.direct_output_channel = below (10) - 1;
        return result;
    }

    SourceDiff diff()
    {
        SourceDiff result;
        // Each optional field below is set with a chance of one half through its __set_ call, so
        // the encoder sees some diffs with no optional field and some with all of them.
        result.source_index = static_cast<std::int16_t> (below (300));
        if (below (2) == 0)
            result.__set_name (text());
        if (below (2) == 0)
            result.__set_channel (static_cast<std::int16_t> (below (256)));
        if (below (2) == 0)
            result.__set_colour (below (0x1000000));
        if (below (2) == 0)
            result.__set_full_position (position());
        return result;
    }

    Call call()
    {
        // All arguments are drawn here and captured by value, so one Call replays the same
        // arguments both when it records what is expected and when it encodes the frame.
        switch (below (7))
        {
            case 0:
                return [message = text()] (ZorvanePluginIf& target) { target.post_error (message); };
            case 1:
                return [result = below (5) - 1] (ZorvanePluginIf& target)
                { target.post_set_source_channel_result (result); };
            case 2:
            {
                std::vector<Source> sources (static_cast<std::size_t> (below (6)));
                for (auto& source : sources)
                    source = this->source();
                return [sources] (ZorvanePluginIf& target) { target.post_source_states (sources); };
            }
            case 3:
                return [diff = diff()] (ZorvanePluginIf& target) { target.apply_source_diff (diff); };
            case 4:
                return [channel = below (256)] (ZorvanePluginIf& target) { target.drag_begin (channel); };
            case 5:
                return [channel = below (256), position = position()] (ZorvanePluginIf& target)
                { target.source_dragged (channel, position); };
            default:
                return [channel = below (256)] (ZorvanePluginIf& target) { target.drag_end (channel); };
        }
    }

    std::mt19937 random;
};

Bytes encode (const Call& call)
{
    // The generated client is itself a ZorvanePluginIf, so the same Call that records into a
    // RecordingPlugin also writes its frame.
    return plugin_call_frame ([&] (ZorvanePluginClient& client) { call (client); });
}

void set_length (Bytes& frame)
{
    // The header counts only the bytes after it: a frame resized to 10 bytes gets a header of 6.
    const auto header = frame_header (static_cast<std::uint32_t> (frame.size() - 4));
    std::copy (header.begin(), header.end(), frame.begin());
}

// A frame the renderer could never have meant: random, damaged or mislabelled.
Bytes mutate (Generator& generator, Bytes frame)
{
    // Seven kinds, each drawn with a chance of one in seven; all of them except case 4 leave the
    // header matching the length, and the damage lies in the body.
    switch (generator.below (7))
    {
        case 0:
        {
            // Up to 79 random bytes; fewer than 4 do not even make a whole header.
            Bytes noise (static_cast<std::size_t> (generator.below (80)));
            for (auto& b : noise)
                b = generator.byte();
            return noise;
        }
        case 1:
            // Between one and four random positions get a random byte, and the header can be among
            // them.
            for (int flips = 1 + generator.below (4); flips > 0; --flips)
                frame[static_cast<std::size_t> (generator.below (int (frame.size())))] = generator.byte();
            return frame;
        case 2:
            // The body keeps between 0 and its old length minus 1 bytes, so it is always cut
            // short, and set_length keeps the header consistent with the cut.
            frame.resize (4 + static_cast<std::size_t> (generator.below (int (frame.size()) - 4)));
            set_length (frame);
            return frame;
        case 3:
            // Between one and twenty random bytes are added after a call that is otherwise whole.
            for (int extra = 1 + generator.below (20); extra > 0; --extra)
                frame.push_back (generator.byte());
            set_length (frame);
            return frame;
        case 4:
        {
            // A header with any length below 4096 that does not match the bytes that follow it.
            const auto header = frame_header (static_cast<std::uint32_t> (generator.random()) % 4096);
            std::copy (header.begin(), header.end(), frame.begin());
            return frame;
        }
        case 5:
        {
            // A huge length inside the message, where a string or list size may sit.
            const auto at = 4 + static_cast<std::size_t> (generator.below (int (frame.size()) - 7));
            const std::uint32_t sizes[] = { 0x7fffffffu, 0xffffffffu, 0x00ffffffu, 0x80000000u };
            const auto header = frame_header (sizes[generator.below (4)]);
            std::copy (header.begin(), header.end(), frame.begin() + long (at));
            return frame;
        }
        default:
        {
            // Deeply nested structs for the skipping code.
            Bytes nested = Bytes { 0x80, 0x01, 0x00, 0x04, 0, 0, 0, 10 };
            for (char c : std::string ("post_error"))
                nested.push_back (static_cast<std::uint8_t> (c));
            nested.insert (nested.end(), { 0, 0, 0, 0 });
            for (int depth = 0; depth < 200; ++depth)
                nested.insert (nested.end(), { 0x0c, 0x00, 0x07 });
            // One frame whose body is a post_error header followed by 200 levels of struct fields,
            // built by hand without the generated client.
            return concat ({ frame_header (static_cast<std::uint32_t> (nested.size())), nested });
        }
    }
}

struct Dispatcher
{
    Dispatcher() : processor (std::make_shared<kx::network::EnqueingPluginHandler> (&queue)) {}

    // True when the frame was taken; the calls it produced are run at once.
    bool dispatch (Bytes frame, std::vector<std::string>& calls)
    {
        // A frame counts as refused only when dispatch_frame throws; its return value is not used
        // here.
        bool taken = true;
        try
        {
            NetworkClientThread::dispatch_frame (processor, frame.data(), static_cast<std::uint32_t> (frame.size()));
        }
        catch (const std::exception&)
        {
            taken = false;
        }
        // The queue is drained whether or not the frame was taken, so calls from one case never
        // carry over into the next.
        calls = drain (queue);
        return taken;
    }

    // Declared before processor, so the queue is already built when the constructor hands its
    // address to the handler.
    IncomingCallQueue queue;
    kx::model::zorvane::ZorvanePluginProcessor processor;
};

TEST (FrameFuzzTest, EveryValidFrameDecodesToExactlyItsCall)
{
    Generator generator (seed);
    Dispatcher dispatcher;
    // Reuses one Dispatcher for all 500 calls: every decode starts from the same processor that
    // earlier frames went through.
    for (int i = 0; i < 500; ++i)
    {
        const auto call = generator.call();
        RecordingPlugin expected;
        call (expected);

        std::vector<std::string> calls;
        ASSERT_TRUE (dispatcher.dispatch (encode (call), calls));
        // Compares the full list of strings, so a missing call, an extra call or a changed
        // argument all fail the test.
        ASSERT_EQ (calls, expected.calls);
    }
}

TEST (FrameFuzzTest, ArbitraryAndMutatedFramesNeverCrashTheDispatch)
{
    Generator generator (seed + 1);
    Dispatcher dispatcher;
    // The loop ends at case_count or at this deadline, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + time_budget;

    int taken = 0;
    int refused = 0;
    for (int i = 0; i < case_count && std::chrono::steady_clock::now() < deadline; ++i)
    {
        std::vector<std::string> calls;
        // Each case encodes a fresh valid call and then mutates it, so every kind of damage is
        // tried on every kind of method.
        if (dispatcher.dispatch (mutate (generator, encode (generator.call())), calls))
            ++taken;
        else
            ++refused;
        // A damaged frame may still decode to a call, but never to two.
        ASSERT_LE (calls.size(), 1u);
    }

    // With this seed both outcomes must occur, which shows that the mutations reach the decoder
    // and that some of them pass it.
    EXPECT_GT (taken, 0);
    EXPECT_GT (refused, 0);
}
} // namespace
} // namespace zorv::test
