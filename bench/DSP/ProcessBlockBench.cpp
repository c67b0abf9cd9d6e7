#include "DSP/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int block_size = 512;

// The floor: clearing a stereo block is the least any callback can cost.
void BM_ClearStereoBlock (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, block_size);
    for (auto _ : state)
    {
        // AudioBuffer::clear() skips a buffer it already knows to be clear; write pointers do not.
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (channel), block_size);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ClearStereoBlock);

void BM_ProcessStereoBlock (benchmark::State& state)
{
    ZorvanePlugAudioProcessor processor;
    processor.prepareToPlay (48000.0, block_size);
    juce::AudioBuffer<float> buffer (2, block_size);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ProcessStereoBlock);
} // namespace
