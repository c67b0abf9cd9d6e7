#include "UI/Scene/SceneEditor.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <memory>
#include <sys/resource.h>
#include <vector>

namespace
{
using Source = Scene_editor_handler::Source;

constexpr int view_width = 1220;
constexpr int view_height = 980;

// A scene owner of its own, so the view's cost is measured without a processor.
class Bench_scene : public Scene_editor_handler
{
public:
    explicit Bench_scene (int count)
    {
        juce::Random random (1528);
        for (int channel = 0; channel < count; ++channel)
        {
            Source source;
            source.channel = channel;
            source.name = juce::String::formatted ("Source %03d", channel + 1).toStdString();
            source.name.resize (128, '\0');
            source.position.x = random.nextDouble() * 2.0 - 1.0;
            source.position.y = random.nextDouble();
            source.position.z = random.nextDouble() * 2.0 - 1.0;
            const auto colour = juce::Colour::fromHSV (random.nextFloat(), 0.7f, 0.9f, 1.0f);
            source.colour.red = colour.getFloatRed();
            source.colour.green = colour.getFloatGreen();
            source.colour.blue = colour.getFloatBlue();
            source.gain = 0.5 + 0.5 * random.nextDouble();
            sources.push_back (source);
        }
    }

    void with_write_lock (const std::function<void()>& fn) override
    {
        const juce::ScopedWriteLock locked (lock);
        fn();
    }
    void with_read_lock (const std::function<void()>& fn) override
    {
        const juce::ScopedReadLock locked (lock);
        fn();
    }
    void for_each_source (const std::function<bool (const Source&)>& fn) override
    {
        for (const auto& source : sources)
            if (! fn (source))
                return;
    }
    glm::mat4 get_transform() override { return glm::scale (glm::mat4 (1.0f), glm::vec3 (10.0f)); }

private:
    juce::ReadWriteLock lock;
    std::vector<Source> sources;
};

struct Bench_view
{
    explicit Bench_view (int sources, bool three_dee) : scene (sources)
    {
        view.setSize (view_width, view_height);
        view.own_channel = 0;
        view.camera.rx.set_current_and_target (three_dee ? -35.0 : 0.0);
        view.camera.ry.set_current_and_target (three_dee ? -25.0 : -90.0);
        view.camera.three_dee.set_current_and_target (three_dee ? 1.0 : 0.0);
        view.camera.zoom = three_dee ? 1.0 : 1.5;
        view.timerCallback(); // the first poll takes the scene
        paint();              // and the first paint fills the name cache
    }

    void paint()
    {
        juce::Graphics g (image);
        view.paint (g);
    }

    Bench_scene scene;
    SceneEditor view { &scene };
    juce::Image image { juce::Image::ARGB, view_width, view_height, true };
};

// CPU time of this thread as the scheduler's accounting has it: on a busy virtual machine
// the thread clock also counts the time the host ran something else.
double thread_cpu_ms()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    const auto ms = [] (const timeval& t) { return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0; };
    return ms (usage.ru_utime) + ms (usage.ru_stime);
}

double mean_paint_ms (Bench_view& bench, int count)
{
    const auto start = thread_cpu_ms();
    for (int i = 0; i < count; ++i)
        bench.paint();
    return (thread_cpu_ms() - start) / count;
}

// One paint of 256 visible sources at the editor's size; "vs_empty_room" is its ratio to a
// paint of the same view without sources, measured in the same run (both in thread CPU time,
// "paint_ms" and "empty_room_ms"). Argument: 0 top view,
// 1 perspective view.
void BM_PaintVisibleSources (benchmark::State& state)
{
    const bool three_dee = state.range (0) != 0;
    Bench_view empty (0, three_dee);
    Bench_view full (static_cast<int> (state.range (1)), three_dee);
    const auto empty_ms = mean_paint_ms (empty, 100);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        full.paint();
    const auto full_ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count() /
                         static_cast<double> (state.iterations());

    state.counters["empty_room_ms"] = empty_ms;
    state.counters["paint_ms"] = full_ms;
    state.counters["vs_empty_room"] = full_ms / empty_ms;
}
BENCHMARK (BM_PaintVisibleSources)
    ->Args ({ 0, 256 })
    ->Args ({ 1, 256 })
    ->Args ({ 0, 0 })
    ->Args ({ 1, 0 })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);

// The 16 ms poll of a scene where nothing changes: one copy and compare of every source,
// and no repaint ("repaints" must stay 0).
void BM_IdlePoll (benchmark::State& state)
{
    Bench_view bench (static_cast<int> (state.range (0)), true);
    const auto before = bench.view.repaint_requests();
    for (auto _ : state)
        bench.view.timerCallback();
    state.counters["repaints"] = bench.view.repaint_requests() - before;
}
BENCHMARK (BM_IdlePoll)->Arg (256)->Unit (benchmark::kMicrosecond);

// One pointer move over 256 sources: the hover test projects every source.
void BM_HoverMove (benchmark::State& state)
{
    Bench_view bench (static_cast<int> (state.range (0)), true);
    const SceneEditor::Pointer mouse { 0, false };
    const auto now = juce::Time::getCurrentTime();
    const auto event_at = [&] (juce::Point<float> p)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                 p,
                                 {},
                                 1.0f,
                                 0.0f,
                                 0.0f,
                                 0.0f,
                                 0.0f,
                                 &bench.view,
                                 &bench.view,
                                 now,
                                 p,
                                 now,
                                 1,
                                 false);
    };
    const auto a = event_at ({ 600.0f, 500.0f });
    const auto b = event_at ({ 300.0f, 700.0f });
    bool flip = false;
    for (auto _ : state)
    {
        bench.view.pointer_moved (flip ? a : b, mouse);
        flip = ! flip;
    }
}
BENCHMARK (BM_HoverMove)->Arg (256)->Unit (benchmark::kMicrosecond);
} // namespace
