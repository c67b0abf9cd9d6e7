#include "DSP/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
// Counts as connected without a renderer: the tick converts and diffs as it would on a
// live link, and the client that would send is absent, so only the plug-in's own work
// is measured.
struct ConnectedProcessor : ZorvanePlugAudioProcessor
{
    ConnectedProcessor()
    {
        renderer_link().on_connected();
        renderer_link().post_set_source_channel_result (1);
    }

    void move (float phase)
    {
        *source_parameters().x = std::sin (phase) * 0.5f;
        *source_parameters().y = std::cos (phase) * 0.5f;
    }
};

std::vector<std::unique_ptr<ConnectedProcessor>> make_instances (int count)
{
    std::vector<std::unique_ptr<ConnectedProcessor>> instances;
    for (int i = 0; i < count; ++i)
        instances.push_back (std::make_unique<ConnectedProcessor>());
    for (auto& instance : instances)
        instance->network_tick(); // the claim: everything after it is a change
    return instances;
}

void BM_IdleConnectedTick (benchmark::State& state)
{
    auto instances = make_instances (static_cast<int> (state.range (0)));
    for (auto _ : state)
        for (auto& instance : instances)
            instance->network_tick();
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_IdleConnectedTick)->Arg (1)->Arg (256);

void BM_MovingSourceTick (benchmark::State& state)
{
    auto instances = make_instances (static_cast<int> (state.range (0)));
    float phase = 0.0f;
    for (auto _ : state)
    {
        phase += 0.01f;
        for (auto& instance : instances)
        {
            instance->move (phase);
            instance->network_tick();
        }
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
}
BENCHMARK (BM_MovingSourceTick)->Arg (1)->Arg (256);
} // namespace
