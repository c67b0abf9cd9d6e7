// Drags of one source in a row count by their last position; everything else runs as it
// came, and nothing is ever moved past another call.
#include "DSP/RendererCallBatch.h"
#include "Network/NetworkTestSupport.h"
#include "Support/ModelValues.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using kx::model::zorvane::Position;
using kx::model::zorvane::SourceDiff;
using zorv::test::make_position;
using zorv::test::print;
using zorv::test::RecordingPlugin;

const auto a = make_position (0.1, 0.2, 0.3);
const auto b = make_position (0.4, 0.5, 0.6);
const auto c = make_position (0.7, 0.8, 0.9);
const auto not_finite = make_position (std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);

// Builds the line each case expects the recording target to hold for one source_dragged call: the
// call's name, the channel and the printed position, separated by single spaces.
std::string dragged (int channel, const Position& position)
{
    return "source_dragged " + std::to_string (channel) + " " + print (position);
}

struct BatchCase
{
    const char* name;
    // Gets the batch through the plugin interface, so each case drives it the way any caller of
    // that interface would.
    std::function<void (kx::model::zorvane::ZorvanePluginIf&)> calls;
    // The lines the recording target must hold after finish, in the order they ran.
    std::vector<std::string> expected;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo (const BatchCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class RendererCallBatchTest : public testing::TestWithParam<BatchCase>
{
};
} // namespace

TEST_P (RendererCallBatchTest, RunsWhatMattersInOrder)
{
    RecordingPlugin target;
    RendererCallBatch batch (target);
    // Calls go to the batch, not the target; a drag it still holds reaches the target only through
    // a later call or finish.
    GetParam().calls (batch);
    batch.finish();
    EXPECT_EQ (target.calls, GetParam().expected);

    // Finishing again runs nothing twice.
    batch.finish();
    // A second finish with nothing new leaves the record unchanged, so a held drag is passed on
    // once and no more.
    EXPECT_EQ (target.calls, GetParam().expected);
}

// The last argument names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P (
    Sequences,
    RendererCallBatchTest,
    testing::Values (
        BatchCase { "drags_in_a_row_keep_the_last",
                    [] (auto& t)
                    {
                        t.drag_begin (3);
                        t.source_dragged (3, a);
                        // Two drags in a row: only the second drag of the pair counts, and the
                        // third call in this run replaces it too, so only c runs between begin and
                        // end.
                        t.source_dragged (3, b);
                        t.source_dragged (3, c);
                        t.drag_end (3);
                    },
                    { "drag_begin 3", dragged (3, c), "drag_end 3" } },
        BatchCase { "a_held_drag_runs_at_the_end",
                    [] (auto& t)
                    {
                        t.source_dragged (3, a);
                        // Nothing follows these drags, so b runs only because finish hands it on.
                        t.source_dragged (3, b);
                    },
                    { dragged (3, b) } },
        BatchCase { "another_call_runs_the_held_drag_first",
                    [] (auto& t)
                    {
                        t.source_dragged (3, a);
                        // Any other call first runs the held drag a, then itself, so no call
                        // overtakes another.
                        t.post_error ("between");
                        t.source_dragged (3, b);
                        t.apply_source_diff (SourceDiff());
                        t.source_dragged (3, c);
                        t.post_set_source_channel_result (1);
                        t.post_source_states ({});
                    },
                    { dragged (3, a),
                      "post_error between",
                      dragged (3, b),
                      "apply_source_diff " + print (SourceDiff()),
                      dragged (3, c),
                      "post_set_source_channel_result 1",
                      "post_source_states" } },
        BatchCase { "drags_of_other_sources_are_kept_apart",
                    [] (auto& t)
                    {
                        t.source_dragged (3, a);
                        // A drag of channel 4 ends channel 3's run: a runs, and channel 3's later
                        // c is not merged back into it.
                        t.source_dragged (4, b);
                        t.source_dragged (4, c);
                        t.source_dragged (3, c);
                    },
                    { dragged (3, a), dragged (4, c), dragged (3, c) } },
        BatchCase { "a_position_that_is_not_finite_leaves_the_one_before_it",
                    [] (auto& t)
                    {
                        t.source_dragged (3, a);
                        // A position that is not finite does not replace a; both run, a first.
                        t.source_dragged (3, not_finite);
                    },
                    { dragged (3, a), dragged (3, not_finite) } },
        BatchCase { "a_new_drag_after_an_end_starts_again",
                    [] (auto& t)
                    {
                        t.drag_begin (3);
                        t.source_dragged (3, a);
                        t.drag_end (3);
                        // After drag_end, a new drag_begin starts a fresh run, in which b and c
                        // collapse to c.
                        t.drag_begin (3);
                        t.source_dragged (3, b);
                        t.source_dragged (3, c);
                        t.drag_end (3);
                    },
                    { "drag_begin 3", dragged (3, a), "drag_end 3", "drag_begin 3", dragged (3, c), "drag_end 3" } }),
    [] (const testing::TestParamInfo<BatchCase>& param_info) { return std::string (param_info.param.name); });
