#include "DSP/PluginProcessor.h"
#include "UI/PluginEditor.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>

// What an open editor costs while nothing on it changes: one second of the message loop
// per iteration with the editor in a window on the X display (run under xvfb-run), the
// instance linked either to no renderer (every retry reports its failure again) or to a
// quiet one (accepts, then says nothing). Reported: the process's CPU time per second of
// loop (cpu_share; the connect thread's retries included, so compare with the editor
// closed), the editor's paint passes per second (paints) and the area they covered, in
// thousands of pixels per second (painted_kpx).
namespace
{
int ignore_x_error (Display*, XErrorEvent*)
{
    return 0;
}

double process_cpu_seconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) * 1e-9;
}

// Counts every paint pass over the editor without drawing or taking clicks.
struct PaintCounter : juce::Component
{
    explicit PaintCounter (juce::Component& editor)
    {
        setInterceptsMouseClicks (false, false);
        setBounds (editor.getLocalBounds());
        editor.addAndMakeVisible (*this);
    }
    void paint (juce::Graphics& g) override
    {
        ++paints;
        pixels += static_cast<double> (g.getClipBounds().getWidth()) * g.getClipBounds().getHeight();
    }
    int paints = 0;
    double pixels = 0.0;
};

int free_loopback_port()
{
    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    return probe.getBoundPort();
}

void BM_idle_editor (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs an X display: run under xvfb-run");
        return;
    }
    XSetErrorHandler (ignore_x_error);

    const auto with_renderer = state.range (0) != 0;
    const auto editor_open = state.range (1) != 0;

    juce::StreamingSocket quiet_renderer;
    const auto port = with_renderer && quiet_renderer.createListener (0, "127.0.0.1") ? quiet_renderer.getBoundPort()
                                                                                      : free_loopback_port();
    ZorvanePlugAudioProcessor processor;
    {
        kx::model::zorvaneplug::End_point end_point;
        end_point.host = "127.0.0.1";
        end_point.port = port;
        processor.scene_state().set_end_point (end_point);
    }
    processor.connect_to_renderer();

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<PaintCounter> counter;
    if (editor_open)
    {
        editor.reset (processor.createEditorIfNeeded());
        counter = std::make_unique<PaintCounter> (*editor);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    // Past the first paint, the first fades and the first connection attempts.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2000);

    double cpu_seconds = 0.0;
    int paints = 0;
    double pixels = 0.0;
    for (auto _ : state)
    {
        const auto paints_before = counter != nullptr ? counter->paints : 0;
        const auto pixels_before = counter != nullptr ? counter->pixels : 0.0;
        const auto cpu_before = process_cpu_seconds();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        cpu_seconds += process_cpu_seconds() - cpu_before;
        paints += (counter != nullptr ? counter->paints : 0) - paints_before;
        pixels += (counter != nullptr ? counter->pixels : 0.0) - pixels_before;
    }
    const auto iterations = static_cast<double> (state.iterations());
    state.counters["cpu_share"] = cpu_seconds / iterations;
    state.counters["paints"] = paints / iterations;
    state.counters["painted_kpx"] = pixels / iterations / 1000.0;

    if (editor != nullptr)
    {
        counter.reset();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }
}
BENCHMARK (BM_idle_editor)
    ->ArgNames ({ "renderer", "editor" })
    ->Args ({ 0, 0 })
    ->Args ({ 0, 1 })
    ->Args ({ 1, 0 })
    ->Args ({ 1, 1 })
    ->Iterations (5)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);
} // namespace
