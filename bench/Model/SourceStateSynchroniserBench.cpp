/*
 * Times compute_diff on an unchanged and on a moving source, and apply_diff of the moving source's
 * diff, all starting from the fixed source that make_source builds; each compute call starts its
 * estimate at zero and passes 3, the same number as the source's channel.
 */
#include "Model/SourceStateSynchroniser.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace kx::model::zorvane;

Source make_source()
{
    Source source;
    source.channel = 3;
    source.name = "04 Lead vocal";
    // Pads the name with NULs up to name_field_size, so every diff compares names of that fixed
    // width.
    source.name.resize (name_field_size, '\0');
    source.position.x = 0.25;
    source.position.y = 0.1;
    source.position.z = -0.5;
    source.gain = 0.8;
    return source;
}

// What every connected instance pays on each 20 ms tick while nothing changes.
void BM_ComputeDiffEqualSources (benchmark::State& state)
{
    const auto old_state = make_source();
    const auto new_state = make_source();
    for (auto _ : state)
    {
        int estimate = 0;
        auto diff = compute_diff (old_state, new_state, 3, estimate);
        benchmark::DoNotOptimize (diff);
        benchmark::DoNotOptimize (estimate);
    }
}
BENCHMARK (BM_ComputeDiffEqualSources);

// A source being dragged or automated: two coordinates and the derived levels move.
void BM_ComputeDiffMovingSource (benchmark::State& state)
{
    auto old_state = make_source();
    auto new_state = make_source();
    new_state.position.x = 0.26;
    new_state.position.z = -0.49;
    new_state.gain = 0.79;
    for (auto _ : state)
    {
        int estimate = 0;
        auto diff = compute_diff (old_state, new_state, 3, estimate);
        benchmark::DoNotOptimize (diff);
        benchmark::DoNotOptimize (estimate);
    }
}
BENCHMARK (BM_ComputeDiffMovingSource);

void BM_ApplyDiffMovingSource (benchmark::State& state)
{
    auto new_state = make_source();
    new_state.position.x = 0.26;
    new_state.position.z = -0.49;
    new_state.gain = 0.79;
    int estimate = 0;
    // The diff is computed once outside the loop, so only apply_diff is timed; target is never
    // reset, so after the first iteration the same diff is applied to an already updated source.
    const auto diff = compute_diff (make_source(), new_state, 3, estimate);
    auto target = make_source();
    for (auto _ : state)
    {
        apply_diff (target, diff);
        benchmark::DoNotOptimize (target);
    }
}
BENCHMARK (BM_ApplyDiffMovingSource);
} // namespace
