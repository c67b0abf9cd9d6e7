#include "HeapPeak.h"
#include "Model/AppProperties.h"
#include "Model/SettingsFile.h"
#include "Support/InflatingSettingsFile.h"
#include "Support/SettingsFiles.h"

#include <benchmark/benchmark.h>

// What the first instance's start pays for the settings file, in the forms and at the bounds
// that cost the most: a file that inflates about a thousand times its size after its pairs,
// the longest values each form holds, and a small file as the plug-in writes it.
namespace
{
using kx::model::settings_file::max_file_size;
using kx::model::settings_file::max_pairs_size;
using zorv::test::Pairs;
using zorv::test::SettingsForm;

const Pairs user_values { { "default_renderer_ip", "127.0.0.3" },
                          { "SceneEditor.zoom", "0.75" },
                          { "SceneEditor.rx", "33" } };

// The count, the key and two NULs, and the note fill the pairs' bound.
constexpr std::size_t longest_binary_note = max_pairs_size - 4 - std::string_view ("SceneEditor.note").size() - 2;

std::string settings_file (int which)
{
    switch (which)
    {
        case 0:
            return zorv::test::juce_written (SettingsForm::compressed, user_values);
        case 1:
            return zorv::test::compressed_file_inflating_past_the_pairs (user_values, max_file_size).bytes;
        case 2:
            // U+1F3B5, which JUCE writes in XML as nine bytes.
            return zorv::test::juce_written (
                SettingsForm::xml,
                { { "SceneEditor.note", zorv::test::repeated ("\xf0\x9f\x8e\xb5", (max_file_size - 200) / 9) } });
        case 3:
            return zorv::test::juce_written (SettingsForm::binary,
                                             { { "SceneEditor.note", std::string (longest_binary_note, 'x') } });
        default:
            return zorv::test::juce_written (SettingsForm::compressed,
                                             { { "SceneEditor.note", std::string (longest_binary_note, 'x') } });
    }
}

const char* const file_names[] = {
    "small_compressed",         "compressed_inflating_far_past_the_pairs", "xml_longest_value", "binary_longest_value",
    "compressed_longest_value",
};

void BM_ReadSettingsFile (benchmark::State& state)
{
    const auto bytes = settings_file (static_cast<int> (state.range (0)));
    std::size_t peak = 0;
    for (auto _ : state)
    {
        const auto before = zorv::bench::heap_in_use();
        zorv::bench::take_heap_peak();
        auto contents = kx::model::settings_file::read (bytes);
        benchmark::DoNotOptimize (contents);
        peak = std::max (peak, zorv::bench::take_heap_peak() - before);
    }
    state.SetLabel (file_names[state.range (0)]);
    state.counters["file_MB"] = static_cast<double> (bytes.size()) / 1.0e6;
    state.counters["peak_heap_MB"] = static_cast<double> (peak) / 1.0e6;
}
BENCHMARK (BM_ReadSettingsFile)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);

// The whole preparation of a whole file in a binary form, which stays as it is: reading it
// from disk under the folder's lock, and checking it.
void BM_PrepareWholeSettingsFile (benchmark::State& state)
{
    const juce::TemporaryFile file;
    const auto bytes = settings_file (static_cast<int> (state.range (0)));
    zorv::test::write_file (file.getFile(), bytes);
    const auto options = kx::AppProperties::make_options();
    std::size_t peak = 0;
    for (auto _ : state)
    {
        const auto before = zorv::bench::heap_in_use();
        zorv::bench::take_heap_peak();
        auto prepared = kx::model::settings_file::prepare (file.getFile(), options);
        benchmark::DoNotOptimize (prepared);
        peak = std::max (peak, zorv::bench::take_heap_peak() - before);
    }
    state.SetLabel (file_names[state.range (0)]);
    state.counters["peak_heap_MB"] = static_cast<double> (peak) / 1.0e6;
}
BENCHMARK (BM_PrepareWholeSettingsFile)->Arg (0)->Arg (3)->Arg (4)->Unit (benchmark::kMillisecond);
} // namespace
