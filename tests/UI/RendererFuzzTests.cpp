// Frames a renderer could send, filled with hostile values and now and then damaged, for a
// fixed number of rounds from a fixed seed, through a loopback renderer into a processor
// with its editor open. After every round: every parameter and every number of the scene
// is finite and in range, the status line is well-formed, and the log has grown by no more
// than a few lines per connection.
#include "Model/FiniteNumbers.h"
#include "Support/HostileTexts.h"
#include "Support/LinkedProcessor.h"
#include "Support/ModelValues.h"
#include "Support/Screenshots.h"
#include "Support/TestEnvironment.h"
#include "UI/PluginEditor.h"
#include "UI/UiTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>

using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using kx::model::zorvane::ZorvanePluginClient;
using zorv::test::Bytes;
using zorv::test::run_message_loop_until;

namespace
{
constexpr unsigned seed = 1528;
constexpr int rounds = 60;
constexpr int frames_per_round = 20;
// Bounds the whole test on a loaded machine and in sanitizer builds.
constexpr auto time_budget = std::chrono::seconds (40);
constexpr int wait_ms = 10000;
// Each connection logs at most one line per kind of odd renderer data, and one line of
// the library's when a link fails.
constexpr int log_lines_per_connection = 8;

class Generator
{
public:
    Generator (std::uint32_t seed_to_use, int own_channel_to_use)
        : random (seed_to_use), own_channel (own_channel_to_use)
    {
    }

    int below (int bound) { return std::uniform_int_distribution<int> (0, bound - 1) (random); }

    std::string text()
    {
        std::string result (static_cast<std::size_t> (below (8) == 0 ? 200 + below (2000) : below (40)), '\0');
        for (auto& c : result)
            c = static_cast<char> (below (256));
        return result;
    }

    double number()
    {
        static const double special[] = { std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          1.0e300,
                                          -1.0e300,
                                          std::numeric_limits<double>::denorm_min(),
                                          -0.0,
                                          1.0,
                                          -1.0 };
        if (below (3) == 0)
            return special[below (static_cast<int> (std::size (special)))];
        return std::uniform_real_distribution<double> (-2.0, 2.0) (random);
    }

    Position position() { return zorv::test::make_position (number(), number(), number()); }

    int channel()
    {
        switch (below (6))
        {
            case 0:
                return own_channel;
            case 1:
                return below (2) == 0 ? -1 - below (1000) : 256 + below (100000);
            default:
                return below (256);
        }
    }

    Source source()
    {
        auto result = zorv::test::make_source (channel(), text());
        result.position = position();
        result.colour.red = number();
        result.colour.green = number();
        result.colour.blue = number();
        result.gain = number();
        result.lfe = number();
        result.volume_attenuation = number();
        result.presence_attenuation = number();
        result.direct_output_channel = below (300) - 2;
        return result;
    }

    SourceDiff diff()
    {
        SourceDiff result;
        result.source_index = static_cast<std::int16_t> (channel());
        if (below (2) == 0)
            result.__set_name (text());
        if (below (4) == 0)
            result.__set_channel (static_cast<std::int16_t> (channel()));
        if (below (2) == 0)
            result.__set_colour (static_cast<std::int32_t> (random()));
        if (below (2) == 0)
        {
            kx::model::zorvane::CompactPosition compact;
            compact.__set_x (static_cast<std::int16_t> (random()));
            compact.__set_z (static_cast<std::int16_t> (random()));
            result.__set_position (compact);
        }
        if (below (2) == 0)
            result.__set_full_position (position());
        if (below (2) == 0)
            result.__set_gain (static_cast<std::int16_t> (random()));
        return result;
    }

    // One call as the renderer would encode it. A claim answer of 0 ends the link on
    // purpose, which the link's own tests cover; it is left out here.
    Bytes frame()
    {
        return zorv::test::plugin_call_frame (
            [&] (ZorvanePluginClient& client)
            {
                switch (below (8))
                {
                    case 0:
                        client.post_error (text());
                        break;
                    case 1:
                        client.post_set_source_channel_result (below (2) == 0 ? 1 : 2 + below (1000));
                        break;
                    case 2:
                    {
                        std::vector<Source> sources (
                            static_cast<std::size_t> (below (6) == 0 ? below (300) : below (8)));
                        for (auto& s : sources)
                            s = source();
                        client.post_source_states (sources);
                        break;
                    }
                    case 3:
                        client.apply_source_diff (diff());
                        break;
                    case 4:
                        client.drag_begin (channel());
                        break;
                    case 5:
                    case 6:
                        client.source_dragged (channel(), position());
                        break;
                    default:
                        client.drag_end (channel());
                        break;
                }
            });
    }

    // Now and then a frame damaged byte by byte: most of these end the link, which then
    // connects again.
    Bytes mutated_frame()
    {
        auto bytes = frame();
        if (below (40) != 0)
            return bytes;
        for (int flips = 1 + below (3); flips > 0; --flips)
            bytes[4 + static_cast<std::size_t> (below (static_cast<int> (bytes.size()) - 4))] =
                static_cast<std::uint8_t> (below (256));
        return bytes;
    }

    std::mt19937 random;
    const int own_channel;
};

class RendererFuzz : public testing::Test
{
protected:
    void check_after_round (int round)
    {
        SCOPED_TRACE (round);
        EXPECT_EQ (processor.parameters_not_finite_or_outside_their_range(), std::vector<std::string> {});
        const auto own = processor.copy_plugin_state().source;
        EXPECT_TRUE (has_only_finite_numbers (own));
        // The automatic height's grid may put a coordinate a hair beyond the parameter's end.
        constexpr double grid = 1.0e-7;
        EXPECT_LE (std::abs (own.position.x), 1.0 + grid);
        EXPECT_LE (std::abs (own.position.z), 1.0 + grid);
        EXPECT_TRUE (own.position.y >= 0.0 && own.position.y <= 1.0);
        for (const auto& [channel, source] : processor.copy_remote_sources())
            EXPECT_TRUE (has_only_finite_numbers (source)) << channel;

        EXPECT_TRUE (zorv::test::is_valid_utf8 (editor->status_label->getText().toStdString()));
        const auto lines = log.messages();
        EXPECT_LE (static_cast<int> (lines.size()), log_lines_per_connection * peer.connection_count());
        EXPECT_EQ (log.assertion_failures(), 0);
    }

    zorv::test::LogCapture log;
    zorv::test::RendererPeer peer;
    zorv::test::LinkedProcessor processor { peer };
    std::unique_ptr<PluginEditor> editor { static_cast<PluginEditor*> (processor.createEditor()) };
    zorv::test::ScopedDesktopWindow window { *editor, { 10, 10 } };
};
} // namespace

TEST_F (RendererFuzz, HostileFramesLeaveEveryValueFiniteAndTheLogSmall)
{
    ASSERT_TRUE (run_message_loop_until ([&] { return ! peer.diffs().empty(); }, wait_ms));
    Generator generate (seed, processor.scene.own_channel());
    const auto deadline = std::chrono::steady_clock::now() + time_budget;

    int round = 0;
    for (; round < rounds && std::chrono::steady_clock::now() < deadline; ++round)
    {
        // Sent while the plug-in reads; a frame whose link a damaged frame ended is lost.
        const auto connection = peer.connection_count() - 1;
        const auto marker = "round " + std::to_string (round);
        zorv::test::run_message_loop_during (
            [&]
            {
                for (int i = 0; i < frames_per_round; ++i)
                    peer.send_raw (generate.mutated_frame(), connection);
                peer.post_error (marker, connection);
                return true;
            },
            wait_ms);

        // Every call of the round has run once the marker shows, unless a damaged frame
        // ended the link: then the next connection is waited for.
        ASSERT_TRUE (run_message_loop_until (
            [&] { return processor.get_status_text() == marker || ! peer.is_open (connection); }, wait_ms));
        if (processor.get_status_text() != marker)
        {
            ASSERT_TRUE (run_message_loop_until (
                [&] { return peer.connection_count() > connection + 1 && processor.is_connected(); }, wait_ms));
        }

        check_after_round (round);
        if (HasFailure())
            break;
    }
    EXPECT_GT (round, 0);
    zorv::test::write_screenshot (editor->createComponentSnapshot (editor->getLocalBounds()), "renderer_fuzz_editor");
}
