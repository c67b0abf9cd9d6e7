#include "UI/QuilloLookAndFeel.h"

#include <benchmark/benchmark.h>

// Painting costs of the look-and-feel's busiest shapes: a text button with its fitted text,
// and a call-out box whose drop shadow comes from the cache after the first paint.
namespace
{
void BM_paint_text_button (benchmark::State& state)
{
    QuilloLookAndFeel laf { juce::Colour (0xff00b8b1) };
    juce::TextButton button ("APPLY");
    button.setLookAndFeel (&laf);
    button.setSize (140, 50);
    juce::Image image (juce::Image::ARGB, 140, 50, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        button.paintEntireComponent (g, false);
    }
    button.setLookAndFeel (nullptr);
}
BENCHMARK (BM_paint_text_button);

void BM_paint_call_out_background (benchmark::State& state)
{
    const auto cached = state.range (0) != 0;
    QuilloLookAndFeel laf { juce::Colour (0xff00b8b1) };
    juce::Component parent, content;
    parent.setSize (800, 600);
    content.setSize (260, 120);
    juce::CallOutBox box (content, { 380, 10, 40, 20 }, &parent);
    juce::Path path;
    path.addRectangle (box.getLocalBounds().reduced (20).toFloat());
    juce::Image canvas (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    juce::Image cache;
    for (auto _ : state)
    {
        if (! cached)
            cache = {};
        juce::Graphics g (canvas);
        laf.drawCallOutBoxBackground (box, g, path, cache);
    }
}
BENCHMARK (BM_paint_call_out_background)->Arg (0)->Arg (1);
} // namespace
