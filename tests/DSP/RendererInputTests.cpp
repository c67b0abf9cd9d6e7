// What the renderer sends, through a loopback renderer into a processor's own link: the
// parameters and the own source stay finite and within their ranges whatever arrives,
// numbers that are not finite are left out where they arrive, drags of other channels are
// dropped and a drag's end ends only the renderer's own drag, names arrive converted like
// every outside text, a scene costs no more than the scene holds and fields a newer renderer
// adds are read past, and each kind of odd data is logged once per connection.
#include "Model/ExternalText.h"
#include "Model/FiniteNumbers.h"
#include "Support/GestureCounter.h"
#include "Support/LinkedProcessor.h"
#include "Support/ModelValues.h"
#include "Support/RendererPeer.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using kx::model::zorvane::Position;
using kx::model::zorvane::Source;
using kx::model::zorvane::SourceDiff;
using zorv::test::Bytes;
using zorv::test::make_position;
using zorv::test::make_source;
using zorv::test::run_message_loop_until;

namespace
{
constexpr int wait_ms = 10000;
constexpr double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

const std::string not_finite_line = "numbers that are not finite";
const std::string other_channel_line = "does not own";
const std::string long_list_line = "longer than the 256 channels";

// A processor connected to a loopback renderer, its project log captured.
class RendererInput : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (run_message_loop_until ([&] { return ! peer.diffs().empty(); }, wait_ms));
        processor.set_value ("use_automatic_height", 0.0f);
    }

    // Sends while the plug-in reads, then waits until every call sent has run: the calls
    // run in order, so once a marker sent after them shows, all of them ran.
    bool send_and_run (const std::function<bool()>& send)
    {
        const auto marker = "marker " + std::to_string (++markers_sent);
        return zorv::test::run_message_loop_during ([&] { return send() && peer.post_error (marker); }, wait_ms) &&
               run_message_loop_until ([&] { return processor.get_status_text() == marker; }, wait_ms);
    }

    bool run_sent_calls()
    {
        return send_and_run ([] { return true; });
    }

    int own_channel() { return processor.scene.own_channel(); }

    Position parameter_position() { return make_position (x(), y(), z()); }
    double x() { return processor.value_of ("x"); }
    double y() { return processor.value_of ("y"); }
    double z() { return processor.value_of ("z"); }

    void expect_finite_and_in_range()
    {
        EXPECT_EQ (processor.parameters_not_finite_or_outside_their_range(), std::vector<std::string> {});
        const auto own = processor.copy_plugin_state().source;
        EXPECT_TRUE (has_only_finite_numbers (own));
        EXPECT_TRUE (std::abs (own.position.x) <= 1.0 && std::abs (own.position.z) <= 1.0);
        EXPECT_TRUE (own.position.y >= 0.0 && own.position.y <= 1.0);
        for (const auto& [channel, source] : processor.copy_remote_sources())
            EXPECT_TRUE (has_only_finite_numbers (source)) << channel;
    }

    zorv::test::LogCapture log;
    zorv::test::RendererPeer peer;
    zorv::test::LinkedProcessor processor { peer };
    int markers_sent = 0;
};

struct DragCase
{
    const char* name;
    Position target;
    bool taken;
    // The x, y and z parameters afterwards, when the drag is taken.
    float x, y, z;
};

class OwnSourceDragFromTheRenderer : public RendererInput, public testing::WithParamInterface<DragCase>
{
};
} // namespace

TEST_P (OwnSourceDragFromTheRenderer, KeepsParametersAndSourceFiniteAndInRange)
{
    const auto& c = GetParam();
    processor.set_value ("x", 0.25f);
    processor.set_value ("y", -0.5f);
    processor.set_value ("z", 0.75f);
    ASSERT_TRUE (run_sent_calls());
    const auto before = parameter_position();

    zorv::test::GestureCounter gestures;
    processor.addListener (&gestures);
    const auto own = own_channel();
    ASSERT_TRUE (send_and_run (
        [&] { return peer.drag_begin (own) && peer.source_dragged (own, c.target) && peer.drag_end (own); }));
    processor.removeListener (&gestures);

    const auto after = c.taken ? make_position (c.x, c.y, c.z) : before;
    EXPECT_EQ (parameter_position(), after);
    // The source sits where the parameters put it: y is the height, z the negative depth.
    const auto stored = processor.copy_plugin_state().source.position;
    EXPECT_EQ (stored, make_position (after.x, after.z, -after.y));
    expect_finite_and_in_range();
    EXPECT_EQ (gestures.begun.size(), gestures.ended.size());
    EXPECT_EQ (log.count_containing (not_finite_line), c.taken ? 0 : 1);
    EXPECT_EQ (log.assertion_failures(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Positions,
    OwnSourceDragFromTheRenderer,
    testing::Values (DragCase { "inside_the_room", make_position (0.5, 0.25, -0.5), true, 0.5f, 0.5f, 0.25f },
                     DragCase { "x_not_a_number", make_position (not_a_number, 0.25, -0.5), false, 0, 0, 0 },
                     DragCase { "height_infinite", make_position (0.5, infinity, -0.5), false, 0, 0, 0 },
                     DragCase { "depth_minus_infinite", make_position (0.5, 0.25, -infinity), false, 0, 0, 0 },
                     DragCase {
                         "all_not_a_number", make_position (not_a_number, not_a_number, not_a_number), false, 0, 0, 0 },
                     DragCase { "far_outside", make_position (1.0e300, -1.0e300, 1.0e300), true, 1.0f, -1.0f, 0.0f },
                     DragCase { "just_outside", make_position (1.5, 2.0, -3.0), true, 1.0f, 1.0f, 1.0f }),
    [] (const testing::TestParamInfo<DragCase>& param_info) { return std::string (param_info.param.name); });

namespace
{
struct FieldCase
{
    const char* name;
    std::function<void (Source&)> spoil;
};

class SceneNumberNotFinite : public RendererInput, public testing::WithParamInterface<FieldCase>
{
};
} // namespace

// A source that carries a number that is not finite is left out of the scene; a diff's full
// position that is not finite is left out of the change, and the rest of it applies.
TEST_P (SceneNumberNotFinite, LeavesOutItsSourceAndIsLoggedOncePerConnection)
{
    const auto spoiled_channel = own_channel() + 1;
    const auto fine_channel = own_channel() + 2;
    auto spoiled = make_source (spoiled_channel, "spoiled");
    GetParam().spoil (spoiled);
    const auto fine = make_source (fine_channel, "fine");

    SourceDiff diff;
    diff.source_index = static_cast<std::int16_t> (fine_channel);
    diff.__set_name ("renamed");
    diff.__set_full_position (spoiled.position);
    diff.full_position.y = not_a_number;
    ASSERT_TRUE (send_and_run (
        [&]
        {
            return peer.post_source_states ({ spoiled, fine }) && peer.post_source_states ({ spoiled, fine }) &&
                   peer.post_source_states ({ spoiled, fine }) && peer.apply_source_diff (diff);
        }));

    const auto remote = processor.copy_remote_sources();
    EXPECT_EQ (remote.count (spoiled_channel), 0u);
    ASSERT_EQ (remote.count (fine_channel), 1u);
    EXPECT_EQ (remote.at (fine_channel).name.substr (0, 7), "renamed");
    EXPECT_EQ (remote.at (fine_channel).position, fine.position);
    expect_finite_and_in_range();
    EXPECT_EQ (log.count_containing (not_finite_line), 1);
    EXPECT_EQ (log.assertion_failures(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Fields,
    SceneNumberNotFinite,
    testing::Values (FieldCase { "position_x", [] (Source& s) { s.position.x = not_a_number; } },
                     FieldCase { "position_y", [] (Source& s) { s.position.y = infinity; } },
                     FieldCase { "position_z", [] (Source& s) { s.position.z = -infinity; } },
                     FieldCase { "red", [] (Source& s) { s.colour.red = not_a_number; } },
                     FieldCase { "green", [] (Source& s) { s.colour.green = infinity; } },
                     FieldCase { "blue", [] (Source& s) { s.colour.blue = -infinity; } },
                     FieldCase { "gain", [] (Source& s) { s.gain = infinity; } },
                     FieldCase { "lfe", [] (Source& s) { s.lfe = not_a_number; } },
                     FieldCase { "volume_attenuation", [] (Source& s) { s.volume_attenuation = -infinity; } },
                     FieldCase { "presence_attenuation", [] (Source& s) { s.presence_attenuation = not_a_number; } }),
    [] (const testing::TestParamInfo<FieldCase>& param_info) { return std::string (param_info.param.name); });

// The renderer relays drags of the own source only; drags of any other channel are dropped
// without an assertion, logged once per connection.
TEST_F (RendererInput, DragsOfOtherChannelsAreDroppedQuietly)
{
    zorv::test::GestureCounter gestures;
    processor.addListener (&gestures);
    const auto before = parameter_position();
    const int channels[] = { own_channel() + 1, 255, -1, 256, 1 << 20, std::numeric_limits<int>::min() };

    const auto drag_each = [&] (int rounds)
    {
        return send_and_run (
            [&]
            {
                bool sent = true;
                for (int i = 0; i < rounds && sent; ++i)
                {
                    const auto channel = channels[i % static_cast<int> (std::size (channels))];
                    sent = peer.drag_begin (channel) && peer.source_dragged (channel, make_position (0.5, 0.5, 0.5)) &&
                           peer.drag_end (channel);
                }
                return sent;
            });
    };
    ASSERT_TRUE (drag_each (1000));
    EXPECT_EQ (log.count_containing (other_channel_line), 1);

    // A new connection logs it once more.
    peer.close_connection();
    ASSERT_TRUE (
        run_message_loop_until ([&] { return peer.connection_count() == 2 && processor.is_connected(); }, wait_ms));
    ASSERT_TRUE (drag_each (10));
    EXPECT_EQ (log.count_containing (other_channel_line), 2);

    processor.removeListener (&gestures);
    EXPECT_TRUE (gestures.begun.empty());
    EXPECT_EQ (parameter_position(), before);
    EXPECT_EQ (log.assertion_failures(), 0);
}

// The own source moved to another channel while the renderer dragged it: the drag's end
// still closes the host's gesture.
TEST_F (RendererInput, ADragBegunBeforeAChannelChangeStillEnds)
{
    zorv::test::GestureCounter gestures;
    processor.addListener (&gestures);
    const auto old_channel = own_channel();
    ASSERT_TRUE (send_and_run ([&] { return peer.drag_begin (old_channel); }));
    processor.scene.change_own_channel (old_channel + 5);
    ASSERT_TRUE (send_and_run (
        [&]
        { return peer.source_dragged (old_channel, make_position (0.5, 0.5, 0.5)) && peer.drag_end (old_channel); }));
    processor.removeListener (&gestures);

    EXPECT_EQ (gestures.begun.size(), 6u);
    EXPECT_EQ (gestures.ended, gestures.begun);
    EXPECT_EQ (log.assertion_failures(), 0);
}

// The renderer went away in the middle of its drag: the host's gesture closes all the same.
TEST_F (RendererInput, ADragOfARendererThatGoesAwayEnds)
{
    zorv::test::GestureCounter gestures;
    processor.addListener (&gestures);
    ASSERT_TRUE (send_and_run ([&] { return peer.drag_begin (own_channel()); }));
    ASSERT_EQ (gestures.begun.size(), 6u);
    peer.close_connection();
    EXPECT_TRUE (run_message_loop_until ([&] { return gestures.ended.size() == 6u; }, wait_ms));
    processor.removeListener (&gestures);
    EXPECT_EQ (gestures.ended, gestures.begun);
}

namespace
{
// A post_source_states frame as long as the framed transport takes (16384000 bytes after its
// length): a full scene on channels 0 to 255, then default sources of one byte each.
Bytes largest_scene_frame()
{
    constexpr std::uint32_t largest_body = 16384000;
    Bytes sources;
    for (int channel = 0; channel < 256; ++channel)
    {
        const auto source = zorv::test::to_bytes (make_source (channel, "full"));
        sources.insert (sources.end(), source.begin(), source.end());
    }

    const std::string method = "post_source_states";
    const auto head = zorv::test::concat ({ Bytes { 0x80, 0x01, 0x00, 0x04 },
                                            zorv::test::frame_header (static_cast<std::uint32_t> (method.size())),
                                            Bytes (method.begin(), method.end()),
                                            zorv::test::frame_header (0),
                                            Bytes { 15, 0, 1, 12 } });
    const auto list_header_and_end = 4 + 1;
    const auto default_sources = largest_body - head.size() - list_header_and_end - sources.size();
    const auto count = static_cast<std::uint32_t> (256 + default_sources);

    auto frame = zorv::test::concat (
        { zorv::test::frame_header (largest_body), head, zorv::test::frame_header (count), sources });
    frame.resize (frame.size() + default_sources, 0); // each a struct with nothing but its end
    frame.push_back (0);                              // the end of the arguments
    return frame;
}
} // namespace

// The largest frame the transport takes, holding millions of sources, becomes one full scene.
TEST_F (RendererInput, TheLargestSceneFrameTakesAFullSceneAtMost)
{
    const auto frame = largest_scene_frame();
    ASSERT_EQ (frame.size(), 16384004u);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (send_and_run ([&] { return peer.send_raw (frame); }));

    const auto remote = processor.copy_remote_sources();
    EXPECT_EQ (remote.size(), 255u); // every channel but the own one
    EXPECT_EQ (remote.count (own_channel()), 0u);
    EXPECT_EQ (log.count_containing (long_list_line), 1);
    EXPECT_TRUE (processor.is_connected());
}

namespace
{
// The user's drag of the own source in this instance's scene view, as the view makes it.
struct EditorDrag
{
    zorv::test::LinkedProcessor& processor;

    void begin()
    {
        auto* own = processor.own_source_in_scene();
        processor.scene.with_write_lock ([&] { processor.scene.begin_drag (own, 0); });
    }
    void end() { processor.scene.with_write_lock ([&] { processor.scene.end_drag (0); }); }
};

// What the renderer sends around the user's drag, and whether its drag_end may close the
// host's gesture: only one ending the renderer's own drag of the channel it names.
struct RendererEndCase
{
    const char* name;
    std::function<bool (zorv::test::RendererPeer&, int own)> send;
};

class RendererDragEnd : public RendererInput, public testing::WithParamInterface<RendererEndCase>
{
};
} // namespace

// The user drags the own source in the editor while the renderer sends drag ends: the host's
// gesture stays open until the user lets go, and closes once.
TEST_P (RendererDragEnd, LeavesTheUsersDragOpen)
{
    zorv::test::GestureCounter gestures;
    processor.addListener (&gestures);
    EditorDrag drag { processor };
    drag.begin();
    ASSERT_EQ (gestures.begun.size(), 6u);

    const auto own = own_channel();
    ASSERT_TRUE (send_and_run ([&] { return GetParam().send (peer, own); }));
    EXPECT_TRUE (gestures.ended.empty());

    drag.end();
    processor.removeListener (&gestures);
    EXPECT_EQ (gestures.begun.size(), 6u);
    EXPECT_EQ (gestures.ended, gestures.begun);
    EXPECT_EQ (log.assertion_failures(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Ends,
    RendererDragEnd,
    testing::Values (
        RendererEndCase { "own_channel_without_a_drag", [] (zorv::test::RendererPeer& p, int own) { return p.drag_end (own); } },
        RendererEndCase { "minus_one_without_a_drag", [] (zorv::test::RendererPeer& p, int) { return p.drag_end (-1); } },
        RendererEndCase { "other_channel_without_a_drag",
                          [] (zorv::test::RendererPeer& p, int own) { return p.drag_end (own + 1); } },
        // The renderer's own drag ends; the user's goes on.
        RendererEndCase { "its_own_drag",
                          [] (zorv::test::RendererPeer& p, int own) { return p.drag_begin (own) && p.drag_end (own); } }),
    [] (const testing::TestParamInfo<RendererEndCase>& param_info) { return std::string (param_info.param.name); });

// Without a renderer drag open, a drag_end of any channel closes nothing; the renderer's own
// drag still ends by its drag_end alone.
TEST_F (RendererInput, ADragEndWithoutItsDragClosesNothing)
{
    zorv::test::GestureCounter gestures;
    processor.addListener (&gestures);
    const auto own = own_channel();
    ASSERT_TRUE (send_and_run ([&] { return peer.drag_end (-1) && peer.drag_end (own); }));
    EXPECT_TRUE (gestures.ended.empty());

    ASSERT_TRUE (send_and_run ([&] { return peer.drag_begin (own) && peer.drag_end (-1); }));
    EXPECT_EQ (gestures.begun.size(), 6u);
    EXPECT_TRUE (gestures.ended.empty());
    ASSERT_TRUE (send_and_run ([&] { return peer.drag_end (own); }));
    processor.removeListener (&gestures);
    EXPECT_EQ (gestures.ended, gestures.begun);
    EXPECT_EQ (log.assertion_failures(), 0);
}

//==============================================================================
namespace
{
struct NameCase
{
    const char* name;
    std::string bytes;
    std::string stored;
};

class RenamedByTheRenderer : public RendererInput, public testing::WithParamInterface<NameCase>
{
};

std::string visible (const std::string& field)
{
    return field.substr (0, field.find ('\0'));
}
} // namespace

// A renamed source keeps the name as one conversion of outside text makes it, like the
// same bytes in a whole scene: whole characters within the name field.
TEST_P (RenamedByTheRenderer, KeepsTheConvertedName)
{
    const auto& c = GetParam();
    const auto channel = own_channel() + 1;
    SourceDiff rename;
    rename.source_index = static_cast<std::int16_t> (channel);
    rename.__set_name (c.bytes);
    ASSERT_TRUE (send_and_run (
        [&]
        {
            return peer.post_source_states ({ make_source (channel, "before"), make_source (channel + 1, c.bytes) }) &&
                   peer.apply_source_diff (rename);
        }));

    const auto remote = processor.copy_remote_sources();
    ASSERT_EQ (remote.count (channel), 1u);
    EXPECT_EQ (visible (remote.at (channel).name), c.stored);
    EXPECT_EQ (remote.at (channel).name.size(), 128u);
    // The same bytes in a whole scene show the same, within the field.
    EXPECT_EQ (kx::model::external_text::valid_utf8 (remote.at (channel + 1).name, 127), c.stored);
    EXPECT_EQ (log.assertion_failures(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Names,
    RenamedByTheRenderer,
    testing::Values (NameCase { "lead_byte_before_ascii", "Vocals \xE0\x41 tail", "Vocals \xEF\xBF\xBD" "A tail" },
                     NameCase { "lead_byte_before_a_bracket", "Bass \xC3\x28 x", "Bass \xEF\xBF\xBD( x" },
                     NameCase { "well_formed", "Caf\xC3\xA9", "Caf\xC3\xA9" },
                     NameCase { "longer_than_the_field", std::string (300, 'n'), std::string (127, 'n') },
                     NameCase { "replacement_across_the_end",
                                std::string (125, 'r') + "\x80",
                                std::string (125, 'r') }),
    [] (const testing::TestParamInfo<NameCase>& param_info) { return std::string (param_info.param.name); });

//==============================================================================
namespace
{
// post_source_states with a field no reader knows before the sources: a list of `count`
// integers, as a newer renderer may send.
Bytes scene_after_unknown_list (const std::vector<Source>& sources, std::uint32_t count)
{
    const std::string method = "post_source_states";
    Bytes unknown { 15, 0, 7, 8 };
    const auto length = zorv::test::frame_header (count);
    unknown.insert (unknown.end(), length.begin(), length.end());
    unknown.resize (unknown.size() + 4 * count, 1);

    Bytes encoded;
    for (const auto& source : sources)
    {
        const auto bytes = zorv::test::to_bytes (source);
        encoded.insert (encoded.end(), bytes.begin(), bytes.end());
    }
    const auto message = zorv::test::concat ({ Bytes { 0x80, 0x01, 0x00, 0x04 },
                                               zorv::test::frame_header (static_cast<std::uint32_t> (method.size())),
                                               Bytes (method.begin(), method.end()),
                                               zorv::test::frame_header (0),
                                               unknown,
                                               Bytes { 15, 0, 1, 12 },
                                               zorv::test::frame_header (static_cast<std::uint32_t> (sources.size())),
                                               encoded,
                                               Bytes { 0 } });
    return zorv::test::concat ({ zorv::test::frame_header (static_cast<std::uint32_t> (message.size())), message });
}
} // namespace

// A field that a newer renderer adds is read past whole, however long its list: the scene
// after it arrives, and nothing is logged as cut.
TEST_F (RendererInput, AnUnknownLongListBeforeTheScenePassesIt)
{
    const auto own = own_channel();
    const std::vector<Source> scene { make_source (own + 1, "one"), make_source (own + 2, "two") };
    for (const std::uint32_t count : { 300u, 100000u })
    {
        SCOPED_TRACE (count);
        ASSERT_TRUE (send_and_run ([&] { return peer.send_raw (scene_after_unknown_list (scene, count)); }));
        const auto remote = processor.copy_remote_sources();
        EXPECT_EQ (remote.size(), 2u);
        EXPECT_EQ (remote.count (own + 1), 1u);
        EXPECT_EQ (remote.count (own + 2), 1u);
    }
    EXPECT_EQ (log.count_containing (long_list_line), 0);
    EXPECT_TRUE (processor.is_connected());
}
