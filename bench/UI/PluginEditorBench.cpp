#include "DSP/PluginProcessor.h"
#include "UI/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <memory>

// Opening the editor as a host does: construction with its first layout, the first paint
// into an image, then closing it. The processor lives across iterations, as in a session.
// With an argument of 1 another editor stays open, so the shared look-and-feel already
// exists (a second instance's editor opening).
namespace
{
void BM_open_and_close_editor (benchmark::State& state)
{
    ZorvanePlugAudioProcessor processor;
    ZorvanePlugAudioProcessor other_processor;
    std::unique_ptr<juce::AudioProcessorEditor> other_editor;
    if (state.range (0) != 0)
        other_editor.reset (other_processor.createEditorIfNeeded());

    juce::Image image (juce::Image::ARGB, PluginEditor::default_width, PluginEditor::default_height, true);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
        }
        // As the plug-in wrappers close it.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        benchmark::ClobberMemory();
    }
    if (other_editor != nullptr)
        other_processor.editorBeingDeleted (other_editor.get());
    other_editor.reset();
}
BENCHMARK (BM_open_and_close_editor)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
